"""Best peak groups whose signal a better peak group of another peptide could explain. Per run folder of the
entrapment benchmark (the working file of its default run, the mzML
one where there are two forms), each precursor's best peak group is compared with
the best peak groups of the other precursors of its isolation window (the benchmark's 24 windows of 25 m/z from
400) that score higher, belong to another stripped sequence (I and L taken alike: charge states, site isomers and
peptidoforms never count) and have their apex within the peak's own borders. k is the largest number of the
precursor's detecting library fragments that lie within the extraction tolerance (+-25 ppm) of a detecting fragment
of one such peak group; "rule" marks the groups with k at least half their fragments and fewer than two unshared
fragments with a peak of their own (area above 0) in the group. Counted for yeast (sample), entrapment and decoy
precursors, among the accepted ones (best target peak groups at q <= 1%; decoys at or above the lowest accepted
score) and among all best peak groups.

usage: entrapment_shared_fragments.py RUN_FOLDER [RUN_FOLDER ...]
"""
import bisect
import os
import sqlite3
from functools import lru_cache
import sys
from collections import Counter, defaultdict

from pyteomics import mass

PPM = 25e-6
WINDOW_LOW, WINDOW_WIDTH = 400.0, 25.0
KINDS = ("sample", "entrapment", "decoy")
SOURCES = ("library", "ions")
CLASSES = ("k>=1", "k>=2", "k>=3", "k>=half", "rule")


def shared_fragments(fragments, other):
    """The fragments (id, m/z) of one precursor that match one of the sorted m/z values of another."""
    shared = set()
    for tid, mz in fragments:
        k = bisect.bisect_left(other, mz * (1 - PPM))
        if k < len(other) and other[k] <= mz * (1 + PPM):
            shared.add(tid)
    return shared


def working_file(folder):
    """The working file of the run folder's default analysis (its mzML form where there are two)."""
    for run in ("ours_default_mzML", "ours_default"):
        path = f"{folder}/{run}/work/workflow.grz"
        if os.path.exists(path):
            return path
    raise SystemExit(f"{folder}: no default analysis (ours_default_mzML or ours_default) with a working file")


@lru_cache(maxsize=None)
def ion_series(sequence):
    """Sorted m/z of the singly charged b and y ions of an unmodified sequence."""
    ions = [mass.fast_mass(sequence[:i], ion_type="b", charge=1) for i in range(1, len(sequence))]
    ions += [mass.fast_mass(sequence[i:], ion_type="y", charge=1) for i in range(1, len(sequence))]
    return sorted(ions)


def load(grz):
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    sequence = {pid: seq.replace("I", "L") for pid, seq in db.execute(
        "SELECT m.PRECURSOR_ID, p.UNMODIFIED_SEQUENCE FROM PRECURSOR_PEPTIDE_MAPPING m JOIN PEPTIDE p ON p.ID = m.PEPTIDE_ID")}
    precursors = {}
    for pid, name, mz, decoy in db.execute("SELECT ID, TRAML_ID, PRECURSOR_MZ, DECOY FROM PRECURSOR"):
        if "iRT" in name:
            continue
        kind = "decoy" if decoy else "entrapment" if name.startswith(("ENTA_", "ENTS_")) else "sample"
        precursors[pid] = (kind, int((mz - WINDOW_LOW) // WINDOW_WIDTH), sequence.get(pid, name))
    fragments = defaultdict(list)
    for pid, tid, mz in db.execute("SELECT m.PRECURSOR_ID, t.ID, t.PRODUCT_MZ FROM TRANSITION_PRECURSOR_MAPPING m "
                                   "JOIN TRANSITION t ON t.ID = m.TRANSITION_ID WHERE t.DETECTING = 1"):
        fragments[pid].append((tid, mz))
    best = [row for row in db.execute(
        "SELECT f.ID, f.PRECURSOR_ID, f.EXP_RT, f.LEFT_WIDTH, f.RIGHT_WIDTH, s.SCORE, s.QVALUE FROM SCORE_MS2 s "
        "JOIN FEATURE f ON f.ID = s.FEATURE_ID WHERE s.RANK = 1") if row[1] in precursors]
    with_peak = defaultdict(set)
    for fid, tid in db.execute("SELECT FEATURE_ID, TRANSITION_ID FROM FEATURE_TRANSITION WHERE AREA_INTENSITY > 0"):
        with_peak[fid].add(tid)
    db.close()
    return precursors, fragments, best, with_peak


def sharing(own, with_peak, candidates, others_mz):
    """(k, unshared fragments with a peak) against the candidate sharing the most fragments."""
    k, unshared_with_peak = 0, len(own)
    for other in candidates:
        shared = shared_fragments(own, others_mz(other))
        if len(shared) > k:
            k = len(shared)
            unshared_with_peak = sum(tid in with_peak for tid, _ in own if tid not in shared)
    return [k >= 1, k >= 2, k >= 3, k > 0 and 2 * k >= len(own), k > 0 and 2 * k >= len(own) and unshared_with_peak < 2]


def classify(grz):
    precursors, fragments, best, with_peak = load(grz)
    accepted = [score for _, pid, _, _, _, score, q in best if precursors[pid][0] != "decoy" and q <= 0.01]
    threshold = min(accepted) if accepted else float("inf")
    by_window = defaultdict(list)
    for row in best:
        by_window[precursors[row[1]][1]].append(row)
    library_mz = {pid: sorted(mz for _, mz in fragments[pid]) for pid in fragments}
    others_mz = {"library": lambda other: library_mz.get(other, []), "ions": lambda other: ion_series(precursors[other][2])}
    counts = Counter()
    for rows in by_window.values():
        rows.sort(key=lambda r: r[5], reverse=True)
        for i, (fid, pid, _, left, right, score, _) in enumerate(rows):
            kind, _, seq = precursors[pid]
            candidates = [other for _, other, other_rt, _, _, _, _ in rows[:i]
                          if precursors[other][2] != seq and left <= other_rt <= right]
            for source in SOURCES:
                flags = sharing(fragments[pid], with_peak[fid], candidates, others_mz[source])
                for scope in ("all", "accepted") if score >= threshold else ("all",):
                    counts[(scope, kind, source, "n")] += 1
                    for name, flag in zip(CLASSES, flags):
                        counts[(scope, kind, source, name)] += flag
    return counts


def line(counts, scope, source):
    return "; ".join(f"{kind} {counts[(scope, kind, source, 'n')]}: " +
                     " ".join(f"{name} {counts[(scope, kind, source, name)]}" for name in CLASSES) for kind in KINDS)


def report(label, counts):
    print(label)
    for source in SOURCES:
        for scope in ("accepted", "all"):
            print(f"  {source}, {scope}: {line(counts, scope, source)}")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    total = Counter()
    for folder in sys.argv[1:]:
        counts = classify(working_file(folder))
        total.update(counts)
        report(folder, counts)
    if len(sys.argv) > 2:
        report("all runs", total)
    return 0


if __name__ == "__main__":
    sys.exit(main())
