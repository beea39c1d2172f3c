"""Precursor error of learner and q-value settings without a new search: per run folder of the entrapment
benchmark, a copy of the working file of its default mzML run (ours_default_mzML/work/workflow.grz, or
ours_default/work/workflow.grz for a variant of one form) is
rescored by ResultRescorer of --build with the given options (or, with --stored, the file's own scores are
read), and the best peak groups are counted: targets and entrapment at q-value <= 1% with their combined
FDP 2 N_e / (N_t + N_e), and the largest score cut whose combined FDP is at most 1%
(entrapment_equal_fdp.py). --added-decoy counts the q-values again as (decoys + 1) / targets at or above
each score (made monotone; a q-value never below the stored one), the finite-sample form of the counted
ratio. Prints each run and the sums.

usage: entrapment_rescored.py [--build DIR | --stored] [--added-decoy] [--scratch DIR] RUN_FOLDER ...
    [-- RESULTRESCORER OPTIONS]
    (e.g. build/entrapment-bench/proteome/seed_39 ... -- -iteration_fdr 0.1)
"""
import argparse
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from entrapment_equal_fdp import MAX_COMBINED_FDP, at_equal_fdp

ENTRAPMENT = ("ENTA_", "ENTS_")


def best_peak_groups(grz):
    """(name, decoy, score, q-value) of the best peak group of each precursor."""
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    rows = db.execute("SELECT p.TRAML_ID, p.DECOY, s.SCORE, s.QVALUE FROM SCORE_MS2 s JOIN FEATURE f "
                      "ON f.ID = s.FEATURE_ID JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE s.RANK = 1").fetchall()
    return rows


def with_added_decoy(rows):
    """The rows with q = max(q, counted (decoys + 1) / targets), thresholds at every distinct score."""
    ordered = sorted(rows, key=lambda r: -r[2])
    counted = [1.0] * len(ordered)
    targets = decoys = 0
    i = 0
    while i < len(ordered):
        j = i
        while j < len(ordered) and ordered[j][2] == ordered[i][2]:
            decoys += ordered[j][1] != 0
            targets += ordered[j][1] == 0
            j += 1
        counted[i:j] = [min(1.0, (decoys + 1) / max(targets, 1))] * (j - i)
        i = j
    for k in range(len(counted) - 2, -1, -1):
        counted[k] = min(counted[k], counted[k + 1])
    return [(name, decoy, score, max(q, c)) for (name, decoy, score, q), c in zip(ordered, counted)]


def counts(grz, added_decoy):
    rows = best_peak_groups(grz)
    if added_decoy:
        rows = with_added_decoy(rows)
    accepted = [name for name, decoy, _, q in rows if decoy == 0 and q <= 0.01 and not name.startswith("iRT")]
    ne = sum(name.startswith(ENTRAPMENT) for name in accepted)
    return len(accepted) - ne, ne, at_equal_fdp(grz)


def rescored(folder, args, scratch):
    run = Path(folder) / "ours_default_mzML"
    stored = (run if run.exists() else Path(folder) / "ours_default") / "work" / "workflow.grz"
    if args.stored:
        return stored
    copy = Path(scratch) / (Path(folder).parent.name + "_" + Path(folder).name + ".grz")
    shutil.copyfile(stored, copy)
    subprocess.run([str(Path(args.build) / "bin" / "ResultRescorer"), "-in", str(copy), "-threads", "1"] +
                   args.options, check=True, stdout=subprocess.DEVNULL)
    return copy


def main():
    argv = sys.argv[1:]
    options = argv[argv.index("--") + 1:] if "--" in argv else []
    argv = argv[:argv.index("--")] if "--" in argv else argv
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--stored", action="store_true", help="the working files' own scores, not rescored")
    parser.add_argument("--added-decoy", action="store_true", help="q-values counted as (decoys + 1) / targets")
    parser.add_argument("--scratch", help="folder of the rescored copies (default: a temporary one)")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args(argv)
    args.options = options
    scratch = args.scratch or tempfile.mkdtemp(prefix="rescored-")
    Path(scratch).mkdir(parents=True, exist_ok=True)
    with ThreadPoolExecutor(max_workers=3) as pool:
        files = list(pool.map(lambda folder: rescored(folder, args, scratch), args.folders))
    total, above = [0, 0, 0, 0], 0
    for folder, grz in zip(args.folders, files):
        nt, ne, (et, ee) = counts(grz, args.added_decoy)
        combined = 2 * ne / max(nt + ne, 1)
        above += combined > MAX_COMBINED_FDP
        total = [total[0] + nt, total[1] + ne, total[2] + et, total[3] + ee]
        print(f"{folder}: q <= 1% {nt} / {ne} (combined {100 * combined:.2f}%), equal FDP {et} / {ee}")
    print(f"all: q <= 1% {total[0]} / {total[1]} (combined {200 * total[1] / max(total[0] + total[1], 1):.2f}%, "
          f"{above} of {len(files)} runs above 1%), equal FDP {total[2]} / {total[3]}")
    if not args.scratch:
        shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
