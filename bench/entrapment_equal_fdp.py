"""Precursors at an equal error: per run folder of the entrapment benchmark, the largest cut of the best peak groups
by score (the working file of its default mzML run) whose combined entrapment FDP, 2 N_e / (N_t + N_e), is at most 1%,
chosen with the entrapment labels; prints N_t and N_e per run and summed. Compares decoy rules or learners by the
identifications they give at the same error, whatever their own q-values say.

usage: entrapment_equal_fdp.py RUN_FOLDER [RUN_FOLDER ...]
    (e.g. build/entrapment-bench/proteome/seed_39; the run folder holds ours_default_mzML/work/workflow.grz)
"""
import sqlite3
import sys

MAX_COMBINED_FDP = 0.01


def at_equal_fdp(grz):
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    rows = db.execute("SELECT p.TRAML_ID, s.SCORE FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID "
                      "JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE s.RANK = 1 AND p.DECOY = 0").fetchall()
    nt = ne = 0
    best = (0, 0)
    for group, _ in sorted(rows, key=lambda r: -r[1]):
        if group.startswith("iRT"):
            continue
        if group.startswith(("ENTA_", "ENTS_")):
            ne += 1
        else:
            nt += 1
        if 2 * ne / (nt + ne) <= MAX_COMBINED_FDP:
            best = (nt, ne)
    return best


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    total = [0, 0]
    for folder in sys.argv[1:]:
        nt, ne = at_equal_fdp(f"{folder}/ours_default_mzML/work/workflow.grz")
        total[0] += nt
        total[1] += ne
        print(f"{folder}: {nt} targets, {ne} entrapment at combined FDP <= 1%")
    print(f"all: {total[0]} targets, {total[1]} entrapment")
    return 0


if __name__ == "__main__":
    sys.exit(main())
