#!/usr/bin/env python3
"""Checks the peak-group quality filter of a DIA workflow's output.

Usage: check_peak_quality_filter.py WORKING_GRZ RESULTS_TSV MINIMAL_QUALITY

The error statistics (SCORE_MS2) must have seen decoy peak groups below the minimal quality
(the filter comes after them), and no row of the results table may name a peak group below it.
"""
import csv
import sqlite3
import sys


def main():
    grz, results, minimum = sys.argv[1], sys.argv[2], float(sys.argv[3])
    con = sqlite3.connect(grz)
    quality = dict(con.execute("SELECT FEATURE_ID, VAR_PEAK_QUALITY FROM FEATURE_MS2"))
    scored_low_decoys = con.execute(
        "SELECT COUNT(*) FROM SCORE_MS2 S JOIN FEATURE F ON F.ID = S.FEATURE_ID "
        "JOIN PRECURSOR P ON P.ID = F.PRECURSOR_ID JOIN FEATURE_MS2 M ON M.FEATURE_ID = F.ID "
        "WHERE P.DECOY = 1 AND M.VAR_PEAK_QUALITY < ?", (minimum,)).fetchone()[0]
    with open(results, newline="") as handle:
        rows = list(csv.DictReader(handle, delimiter="\t"))
    exported_low = [r["feature_id"] for r in rows if quality[int(r["feature_id"])] < minimum]
    print(f"scored decoy peak groups below {minimum}: {scored_low_decoys}; exported rows: {len(rows)}; "
          f"exported below the minimum: {len(exported_low)}")
    if scored_low_decoys == 0:
        print("FAIL: the error statistics saw no decoy peak group below the minimal quality")
        return 1
    if not rows:
        print("FAIL: no exported rows")
        return 1
    if exported_low:
        print("FAIL: exported peak groups below the minimal quality: " + ", ".join(exported_low[:5]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
