"""Checks peptidoform inference on simulated positional isomers with Python's sqlite3.

Usage: check_peptidoform_inference.py RESULT.grz TRUTH.tsv [--min-confident N]
The truth table lists ISO_A_<k> (present in the run) and ISO_B_<k> (same peptide, phosphate on
another residue, absent). For the best peak group of both precursors of a pair, the present
isomer must have the lowest IPF PEP of all peptidoforms scored for that peak group; in at least
N pairs (default four) it must be confident (PEP < 0.1) while the absent isomer is not (PEP > 0.5).
Prints one line per failed check; exits 1 on any failure.
"""
import csv
import sqlite3
import sys


def main(argv):
    min_confident = 4
    if "--min-confident" in argv:
        at = argv.index("--min-confident")
        min_confident = int(argv[at + 1])
        argv = argv[:at] + argv[at + 2:]
    con = sqlite3.connect(argv[1])
    with open(argv[2], newline="") as f:
        truth = {row["TransitionGroupId"]: row["PeptideSequence"] for row in csv.DictReader(f, delimiter="\t")}
    rows = con.execute(
        "SELECT pr.TRAML_ID, pe.MODIFIED_SEQUENCE, i.PEP FROM SCORE_IPF i "
        "JOIN SCORE_MS2 s ON s.FEATURE_ID = i.FEATURE_ID AND s.RANK = 1 "
        "JOIN FEATURE f ON f.ID = i.FEATURE_ID JOIN PRECURSOR pr ON pr.ID = f.PRECURSOR_ID "
        "JOIN PEPTIDE pe ON pe.ID = i.PEPTIDE_ID WHERE pr.TRAML_ID LIKE 'ISO_%'"
    ).fetchall()
    peps = {}
    for group, form, pep in rows:
        peps.setdefault(group, {})[form] = pep
    failures = []
    confident = 0
    pairs = sorted(g[len("ISO_A_"):] for g in truth if g.startswith("ISO_A_"))
    for k in pairs:
        present, absent = truth["ISO_A_" + k], truth.get("ISO_B_" + k)
        for group in ("ISO_A_" + k, "ISO_B_" + k):
            scored = peps.get(group)
            if not scored:
                continue
            best = min(scored.values())
            if present not in scored or scored[present] > best + 1e-6:
                failures.append(f"{group}: present isomer {present} is not the most probable: {scored}")
        scored = peps.get("ISO_A_" + k, {})
        if scored.get(present, 1.0) < 0.1 and absent is not None and scored.get(absent, 1.0) > 0.5:
            confident += 1
    if not rows:
        failures.append("no peptidoform scored")
    if confident < min_confident:
        failures.append(f"only {confident} of {len(pairs)} isomer pairs confidently resolved")
    for line in failures:
        print(line)
    print(f"isomer pairs {len(pairs)}, confidently resolved {confident}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
