"""What "one signal, one identification" would do to the precursor level, on the scores a run already has. Per run
folder of the entrapment benchmark (the working file of its default run, the mzML one where there
are two forms), the peak groups of each isolation
window are taken in order of score; a peak group is suppressed when at least half of its precursor's detecting
library fragments lie within +-25 ppm of the b or y ions of a precursor of another stripped sequence (I and L alike)
whose best peak group was taken before it with its apex within this group's borders, and fewer than two of its
unshared fragments have a peak in the group. The first peak group of a precursor that is not suppressed is its best
(targets and decoys alike); a precursor whose groups are all suppressed has none. Q-values are the counted ones
(decoys over targets at or above a score, monotone), with and without the rule, on the same scores; the combined
FDP is N_e (1 + 1/r) / (N_t + N_e), r the library's entrapment-to-sample precursor ratio
(truth.tsv, calibrants left out). Also the
identifications at a combined FDP of at most 1% chosen with the labels (as entrapment_equal_fdp.py), and the
entrapment and sample precursors that the rule removes from the accepted list.

usage: entrapment_one_signal.py [--pool-windows] RUN_FOLDER [RUN_FOLDER ...]
    --pool-windows: any co-eluting better peak group counts, whatever its isolation window
"""
import csv
import sqlite3
import sys
from collections import defaultdict

from entrapment_shared_fragments import PPM, ion_series, load, shared_fragments, working_file

MAX_FDR = 0.01


def explained(own, with_peak, other_ions):
    shared = shared_fragments(own, other_ions)
    unshared_with_peak = sum(tid in with_peak for tid, _ in own if tid not in shared)
    return 2 * len(shared) >= len(own) > 0 and unshared_with_peak < 2


def all_groups(grz, precursors):
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    rows = [row for row in db.execute(
        "SELECT f.ID, f.PRECURSOR_ID, f.EXP_RT, f.LEFT_WIDTH, f.RIGHT_WIDTH, s.SCORE FROM SCORE_MS2 s "
        "JOIN FEATURE f ON f.ID = s.FEATURE_ID") if row[1] in precursors]
    db.close()
    return rows


def best_groups(grz, one_signal, pool_windows=False):
    """{precursor: score} of each precursor's best peak group, with or without the rule."""
    precursors, fragments, _, with_peak = load(grz)
    by_window = defaultdict(list)
    for row in all_groups(grz, precursors):
        by_window[0 if pool_windows else precursors[row[1]][1]].append(row)
    best = {}
    for rows in by_window.values():
        taken = []
        for fid, pid, rt, left, right, score in sorted(rows, key=lambda r: -r[5]):
            if pid in best:
                continue
            seq = precursors[pid][2]
            if one_signal and any(other_seq != seq and left <= other_rt <= right and
                                  explained(fragments[pid], with_peak[fid], ion_series(other_seq))
                                  for other_seq, other_rt in taken):
                continue
            best[pid] = score
            taken.append((seq, rt))
    return precursors, best


def counted_accepted(precursors, best):
    """Target precursors at counted q <= MAX_FDR, and the score-ordered targets (for the equal-FDP cut)."""
    ordered = sorted(((score, precursors[pid][0] == "decoy", pid) for pid, score in best.items()), reverse=True)
    fdr, decoys, targets = [], 0, 0
    for _, decoy, _ in ordered:
        decoys += decoy
        targets += not decoy
        fdr.append(decoys / max(targets, 1))
    q = fdr[:]
    for i in range(len(q) - 2, -1, -1):
        q[i] = min(q[i], q[i + 1])
    accepted = {pid for (_, decoy, pid), qi in zip(ordered, q) if not decoy and qi <= MAX_FDR}
    return accepted, [pid for _, decoy, pid in ordered if not decoy]


def equal_fdp(precursors, ordered_targets):
    nt = ne = 0
    cut = (0, 0)
    for pid in ordered_targets:
        entrapment = precursors[pid][0] == "entrapment"
        ne += entrapment
        nt += not entrapment
        if 2 * ne / (nt + ne) <= MAX_FDR:
            cut = (nt, ne)
    return cut


def library_ratio(folder):
    with open(f"{folder}/truth.tsv", newline="") as handle:
        groups = [row["TransitionGroupId"] for row in csv.DictReader(handle, delimiter="\t")
                  if row["InLibrary"] == "1" and row["IsIRT"] == "0"]
    entrapment = sum(g.startswith(("ENTA_", "ENTS_")) for g in groups)
    return entrapment / max(len(groups) - entrapment, 1)


def summary(folder, one_signal, pool_windows=False):
    precursors, best = best_groups(working_file(folder), one_signal, pool_windows)
    accepted, ordered = counted_accepted(precursors, best)
    ne = sum(precursors[pid][0] == "entrapment" for pid in accepted)
    nt = len(accepted) - ne
    r = library_ratio(folder)
    return {"nt": nt, "ne": ne, "combined": ne * (1 + 1 / r) / max(nt + ne, 1), "equal": equal_fdp(precursors, ordered),
            "accepted": accepted, "names": precursors}


def main():
    pool_windows = "--pool-windows" in sys.argv[1:]
    folders = [arg for arg in sys.argv[1:] if arg != "--pool-windows"]
    if not folders:
        print(__doc__)
        return 2
    print("run | before N_t / N_e, combined | after N_t / N_e, combined | at 1% combined before / after | "
          f"removed entrapment / sample (tolerance {PPM * 1e6:.0f} ppm)")
    for folder in folders:
        before, after = summary(folder, False), summary(folder, True, pool_windows)
        lost = before["accepted"] - after["accepted"]
        kinds = [before["names"][pid][0] for pid in lost]
        print(f"{folder} | {before['nt']} / {before['ne']}, {100 * before['combined']:.2f}% | {after['nt']} / "
              f"{after['ne']}, {100 * after['combined']:.2f}% | {before['equal'][0]} / {after['equal'][0]} | "
              f"{kinds.count('entrapment')} / {kinds.count('sample')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
