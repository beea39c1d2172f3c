"""Checks the extracted features of a GRZ working file against the simulator's truth tables.

Usage: check_extraction.py WORKFLOW.grz RUN_FILE TRUTH.tsv [RUN_FILE TRUTH.tsv ...]
Per run (matched by RUN.FILENAME): the best peak group of a precursor is the one with the
highest shape + library agreement; at least 90 % of the present target peptides must have
their best peak group within 5 s of the simulated apex, and at most 20 % of the absent ones may
have a strong peak group (quality above 1.5). Run identifiers must lie in [1, 2^63 - 1].
Exits 1 on a failed check.
"""
import csv
import sqlite3
import sys


def main(argv):
    con = sqlite3.connect(argv[1])
    failures = []
    runs = dict((name, rid) for rid, name in con.execute("SELECT ID, FILENAME FROM RUN"))
    for rid in runs.values():
        if not (1 <= rid <= 2**63 - 1):
            failures.append(f"run identifier {rid} out of range")
    for name, truth_path in zip(argv[2::2], argv[3::2]):
        if name not in runs:
            failures.append(f"run {name} missing: {sorted(runs)}")
            continue
        truth = {r["TransitionGroupId"]: r for r in csv.DictReader(open(truth_path), delimiter="\t")}
        best = {}
        for traml_id, rt, quality in con.execute(
            "SELECT p.TRAML_ID, f.EXP_RT, m.VAR_XCORR_SHAPE_WEIGHTED + m.VAR_LIBRARY_DOTPROD "
            "- 0.2 * m.VAR_XCORR_COELUTION_WEIGHTED FROM FEATURE f JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID "
            "JOIN FEATURE_MS2 m ON m.FEATURE_ID = f.ID WHERE f.RUN_ID = ? AND p.DECOY = 0",
            (runs[name],),
        ):
            if traml_id not in best or quality > best[traml_id][1]:
                best[traml_id] = (rt, quality)
        targets = [t for t, in con.execute("SELECT TRAML_ID FROM PRECURSOR WHERE DECOY = 0")]
        present = [t for t in targets if truth.get(t, {}).get("Present") == "1"]
        absent = [t for t in targets if truth.get(t, {}).get("Present") == "0"]
        close = sum(1 for t in present if t in best and abs(best[t][0] - float(truth[t]["RunRT"])) <= 5.0)
        strong_absent = sum(1 for t in absent if t in best and best[t][1] > 1.5)
        print(f"{name}: {close} of {len(present)} present within 5 s; {strong_absent} of {len(absent)} absent strong")
        if not present or close < 0.9 * len(present):
            failures.append(f"{name}: only {close} of {len(present)} present peptides found at their apex")
        if absent and strong_absent > 0.2 * len(absent):
            failures.append(f"{name}: {strong_absent} of {len(absent)} absent peptides have a strong peak group")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
