"""Accepted precursors whose signal a better accepted precursor could explain: per run folder of the entrapment
benchmark (the working file of its default mzML run), each target precursor accepted at 1% by its own q-value (best
peak group) gets the largest share of its detecting library fragments that lie within 20 ppm of a fragment of a
better-scoring accepted precursor within 25 m/z of it whose peak overlaps its own (either apex inside the other's
peak); counted for entrapment and sample precursors as none, some, or at least half shared.

usage: entrapment_shared_fragments.py RUN_FOLDER [RUN_FOLDER ...]
"""
import bisect
import sqlite3
import sys
from collections import Counter, defaultdict

PPM = 20e-6
NEAR_MZ = 25.0


def shared_share(fragments, other):
    shared = 0
    for mz in fragments:
        k = bisect.bisect_left(other, mz * (1 - PPM))
        shared += k < len(other) and other[k] <= mz * (1 + PPM)
    return shared / max(len(fragments), 1)


def shared_fragments(grz):
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    precursors = {pid: (name, mz, decoy) for pid, name, mz, decoy in
                  db.execute("SELECT ID, TRAML_ID, PRECURSOR_MZ, DECOY FROM PRECURSOR")}
    fragments = defaultdict(list)
    for pid, mz in db.execute("SELECT m.PRECURSOR_ID, t.PRODUCT_MZ FROM TRANSITION_PRECURSOR_MAPPING m JOIN TRANSITION "
                              "t ON t.ID = m.TRANSITION_ID WHERE t.DETECTING = 1"):
        fragments[pid].append(mz)
    accepted = sorted(((score, pid, rt, left, right) for pid, rt, left, right, score, q in db.execute(
        "SELECT f.PRECURSOR_ID, f.EXP_RT, f.LEFT_WIDTH, f.RIGHT_WIDTH, s.SCORE, s.QVALUE FROM SCORE_MS2 s "
        "JOIN FEATURE f ON f.ID = s.FEATURE_ID WHERE s.RANK = 1")
        if q <= 0.01 and not precursors[pid][2] and not precursors[pid][0].startswith("iRT")), reverse=True)
    counts = Counter()
    for i, (_, pid, rt, left, right) in enumerate(accepted):
        name, mz, _ = precursors[pid]
        share = 0.0
        for _, other, other_rt, other_left, other_right in accepted[:i]:
            if abs(precursors[other][1] - mz) > NEAR_MZ:
                continue
            if left <= other_rt <= right or other_left <= rt <= other_right:
                share = max(share, shared_share(fragments[pid], sorted(fragments[other])))
        kind = "entrapment" if name.startswith(("ENTA_", "ENTS_")) else "sample"
        counts[(kind, "at least half" if share >= 0.5 else "some" if share > 0 else "none")] += 1
    return counts


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    for folder in sys.argv[1:]:
        counts = shared_fragments(f"{folder}/ours_default_mzML/work/workflow.grz")
        print(f"{folder}: " + ", ".join(f"{kind} {share} {n}" for (kind, share), n in sorted(counts.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
