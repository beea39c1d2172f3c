"""Checks the ion-mobility scores of a GRZ working file against the simulator's truth table.

Usage: check_im_scores.py WORKFLOW.grz TRUTH.tsv (present|absent)
present: FEATURE_MS2 holds VAR_IM_DELTA, VAR_IM_XCORR_SHAPE and VAR_IM_XCORR_COELUTION and
FEATURE_MS1 VAR_IM_MS1_DELTA; at least 90 % of the peak groups of present target peptides within
5 s of their simulated apex have fragments and a precursor within 0.01 1/K0 of the simulated
mobility and a mobility shape of at least 0.8, and the median decoy shape is at least 0.3 lower.
absent: no VAR_IM_ column at all. Exits 1 on a failed check.
"""
import csv
import sqlite3
import statistics
import sys


def columns(con, table):
    return [r[1] for r in con.execute(f"PRAGMA table_info({table})")]


def main(argv):
    con = sqlite3.connect(argv[1])
    truth = {r["TransitionGroupId"]: r for r in csv.DictReader(open(argv[2]), delimiter="\t")}
    expect = argv[3]
    im_columns = [c for t in ("FEATURE_MS2", "FEATURE_MS1") for c in columns(con, t) if c.startswith("VAR_IM_")]
    if expect == "absent":
        print(f"ion-mobility columns: {im_columns}")
        return 1 if im_columns else 0
    failures = []
    for table, names in (("FEATURE_MS2", ["VAR_IM_DELTA", "VAR_IM_XCORR_SHAPE", "VAR_IM_XCORR_COELUTION"]),
                         ("FEATURE_MS1", ["VAR_IM_MS1_DELTA"])):
        missing = [n for n in names if n not in columns(con, table)]
        if missing:
            failures.append(f"{table} lacks {missing}")
    if failures:
        print("\n".join(failures))
        return 1
    apex, decoy_shapes = [], []
    for traml_id, decoy, rt, delta, shape, ms1_delta in con.execute(
        "SELECT p.TRAML_ID, p.DECOY, f.EXP_RT, m.VAR_IM_DELTA, m.VAR_IM_XCORR_SHAPE, m1.VAR_IM_MS1_DELTA FROM FEATURE f "
        "JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID JOIN FEATURE_MS2 m ON m.FEATURE_ID = f.ID "
        "LEFT JOIN FEATURE_MS1 m1 ON m1.FEATURE_ID = f.ID"
    ):
        if decoy:
            decoy_shapes.append(shape)
            continue
        t = truth.get(traml_id)
        if t and t["Present"] == "1" and abs(rt - float(t["RunRT"])) <= 5.0:
            apex.append((delta, shape, ms1_delta))
    good = sum(1 for d, s, d1 in apex if d is not None and d <= 0.01 and s >= 0.8 and d1 is not None and d1 <= 0.01)
    target_median = statistics.median(s for _, s, _ in apex) if apex else 0.0
    decoy_median = statistics.median(decoy_shapes) if decoy_shapes else 0.0
    print(f"{good} of {len(apex)} apex peak groups agree in mobility; median shape {target_median:.3f} "
          f"(decoys {decoy_median:.3f})")
    if not apex or good < 0.9 * len(apex):
        failures.append("too few apex peak groups agree with the simulated mobility")
    if decoy_shapes and decoy_median > target_median - 0.3:
        failures.append("decoy peak groups are as mobility-coherent as true ones")
    print("\n".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
