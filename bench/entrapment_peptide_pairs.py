"""How the entrapment peptides at the tool's 1% peptide cut met their own decoys: per run folder of the entrapment
benchmark (the working file of its default mzML run), the entrapment peptides at or above the lowest score of an
accepted target peptide that beat their decoy peptide, that have a decoy without any peak group, and that have no decoy
(none made), against the decoys of entrapment peptides at or above that score that beat their target or whose target
has no peak group. A peptide's score is the best of its precursors' best peak groups. Summed over the folders given.

usage: entrapment_peptide_pairs.py RUN_FOLDER [RUN_FOLDER ...]
    (e.g. build/entrapment-bench/proteome/seed_39; the run folder holds ours_default_mzML/work/workflow.grz)
"""
import sqlite3
import sys
from collections import Counter

DECOY_TAG = "DECOY_"


def peptide_pairs(grz):
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    precursors = {pid: (name, decoy) for pid, name, decoy in db.execute("SELECT ID, TRAML_ID, DECOY FROM PRECURSOR")}
    peptide_of = dict(db.execute("SELECT PRECURSOR_ID, PEPTIDE_ID FROM PRECURSOR_PEPTIDE_MAPPING"))
    decoy_peptide = dict(db.execute("SELECT ID, DECOY FROM PEPTIDE"))
    entrapment = {peptide for peptide, accession in db.execute(
        "SELECT m.PEPTIDE_ID, p.PROTEIN_ACCESSION FROM PEPTIDE_PROTEIN_MAPPING m JOIN PROTEIN p ON p.ID = m.PROTEIN_ID")
        if accession.startswith("ENTRAP")}
    score = {}
    for precursor, value in db.execute("SELECT f.PRECURSOR_ID, s.SCORE FROM SCORE_MS2 s JOIN FEATURE f "
                                       "ON f.ID = s.FEATURE_ID WHERE s.RANK = 1"):
        peptide = peptide_of.get(precursor)
        if peptide is not None:
            score[peptide] = max(score.get(peptide, float("-inf")), value)
    accepted = [score[p] for p, in db.execute("SELECT PEPTIDE_ID FROM SCORE_PEPTIDE WHERE CONTEXT = 'global' AND "
                                              "QVALUE <= 0.01") if p in score and not decoy_peptide[p]]
    cut = min(accepted) if accepted else float("inf")
    by_name = {name: pid for pid, (name, _) in precursors.items()}
    decoy_of = {}
    for pid, (name, decoy) in precursors.items():
        target = by_name.get(name[len(DECOY_TAG):]) if decoy and name.startswith(DECOY_TAG) else None
        if target is not None and pid in peptide_of and target in peptide_of:
            decoy_of.setdefault(peptide_of[target], peptide_of[pid])

    counts = Counter()
    for peptide in entrapment:
        if decoy_peptide.get(peptide, 1):
            continue
        target, decoy = score.get(peptide), score.get(decoy_of.get(peptide))
        if peptide not in decoy_of:
            counts["entrapment without a decoy"] += target is not None and target >= cut
        elif target is not None and decoy is None:
            counts["entrapment, decoy without peak group"] += target >= cut
        elif target is None and decoy is not None:
            counts["decoy, entrapment without peak group"] += decoy >= cut
        elif target is not None:
            if target > decoy:
                counts["entrapment beats its decoy"] += target >= cut
            else:
                counts["decoy beats its entrapment"] += decoy >= cut
    return counts


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    total = Counter()
    for folder in sys.argv[1:]:
        counts = peptide_pairs(f"{folder}/ours_default_mzML/work/workflow.grz")
        total.update(counts)
        print(f"{folder}: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    print("all: " + ", ".join(f"{k} {v}" for k, v in sorted(total.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
