"""How often the library ions of entrapment precursors and of decoys meet an ion of a present peptide by chance.

For every run folder of the entrapment benchmark (its truth.tsv and the working file of its default mzML run), each
detecting library fragment of an entrapment precursor, of the decoy of an entrapment precursor and of the decoy of a
sample precursor is matched within 20 ppm against the b and y ions (2 to n-1 residues, charge 1) of the present
peptides of the same isolation window (the simulator's windows: 25 m/z from 400) whose simulated apex lies within
30 s of the precursor's (a decoy's: its target's). Prints, per ion type and length, the fragments and the matches per
fragment of each kind. An absent peptide and its decoy should meet the run's ions alike.

usage: entrapment_ion_coincidence.py RUN_FOLDER [RUN_FOLDER ...]
    (e.g. build/entrapment-bench/proteome/seed_39; the run folder holds ours_default_mzML/work/workflow.grz)
"""
import bisect
import collections
import csv
import sqlite3
import sys

from pyteomics import mass

PPM = 20e-6
RT_TOLERANCE = 30.0
MZ_MIN, WINDOW = 400.0, 25.0
DECOY_TAG = "DECOY_"
KINDS = ("entrapment", "decoy of entrapment", "decoy of sample")


def ions(sequence):
    out = []
    for k in range(2, len(sequence)):
        out.append(mass.fast_mass(sequence[:k], ion_type="b", charge=1))
        out.append(mass.fast_mass(sequence[-k:], ion_type="y", charge=1))
    return sorted(out)


def window(mz):
    return int((mz - MZ_MIN) // WINDOW)


def kind_of(group, decoy):
    base = group[len(DECOY_TAG):] if decoy and group.startswith(DECOY_TAG) else group
    entrapment = base.startswith(("ENTA_", "ENTS_"))
    if not decoy:
        return base, ("entrapment" if entrapment else None)
    return base, ("decoy of entrapment" if entrapment else "decoy of sample")


def count(folder, totals):
    with open(f"{folder}/truth.tsv", newline="") as handle:
        truth = {r["TransitionGroupId"]: r for r in csv.DictReader(handle, delimiter="\t")}
    present = collections.defaultdict(list)
    for r in truth.values():
        if r["Present"] == "1":
            present[window(float(r["PrecursorMz"]))].append((float(r["RunRT"]), ions(r["PeptideSequence"])))
    db = sqlite3.connect(f"file:{folder}/ours_default_mzML/work/workflow.grz?mode=ro", uri=True)
    query = ("SELECT p.TRAML_ID, p.DECOY, p.PRECURSOR_MZ, t.PRODUCT_MZ, t.TYPE, t.ORDINAL FROM TRANSITION t "
             "JOIN TRANSITION_PRECURSOR_MAPPING m ON m.TRANSITION_ID = t.ID JOIN PRECURSOR p ON p.ID = m.PRECURSOR_ID "
             "WHERE t.DETECTING = 1")
    for group, decoy, precursor_mz, mz, ion_type, number in db.execute(query):
        base, kind = kind_of(group, decoy)
        if kind is None or base not in truth:
            continue
        rt = float(truth[base]["RunRT"])
        matches = 0
        for other_rt, other_ions in present[window(precursor_mz)]:
            if abs(other_rt - rt) > RT_TOLERANCE:
                continue
            i = bisect.bisect_left(other_ions, mz * (1 - PPM))
            matches += i < len(other_ions) and other_ions[i] <= mz * (1 + PPM)
        cell = totals[(ion_type, min(number, 7))][kind]
        cell[0] += 1
        cell[1] += matches


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    totals = collections.defaultdict(lambda: {k: [0, 0] for k in KINDS})
    for folder in sys.argv[1:]:
        count(folder, totals)
    print("| ion | " + " | ".join(f"{k}: fragments, matches per fragment" for k in KINDS) + " |")
    print("| --- |" + " --- |" * len(KINDS))
    for (ion_type, number), cells in sorted(totals.items()):
        label = f"{ion_type}{number}" + ("+" if number == 7 else "")
        print(f"| {label} | " + " | ".join(f"{n}, {m / n:.3f}" if n else "0" for n, m in (cells[k] for k in KINDS)) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
