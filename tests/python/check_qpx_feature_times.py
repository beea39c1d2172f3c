"""Checks that every row of a QPX feature table takes its retention time from the spectrum its
scan column names (read with pyteomics), not from another spectrum of the same precursor.

usage: check_qpx_feature_times.py SPECTRA.mzML quantms.feature.parquet
"""
import sys

import pyarrow.parquet as pq
from pyteomics import mzml


def main():
    spectra_path, table_path = sys.argv[1], sys.argv[2]
    seconds = {}
    for spectrum in mzml.read(spectra_path):
        scan = spectrum["id"].rsplit("scan=", 1)[-1]
        start = spectrum["scanList"]["scan"][0]["scan start time"]
        unit = getattr(start, "unit_info", "minute")
        seconds[scan] = float(start) * (60.0 if unit in (None, "minute") else 1.0)
    rows = pq.read_table(table_path, columns=["scan", "rt"]).to_pylist()
    problems = []
    for row in rows:
        expected = seconds.get(str(row["scan"]))
        if expected is None or abs(row["rt"] - expected) > 0.01:
            problems.append(f"scan {row['scan']}: rt {row['rt']} vs {expected}")
    print(f"{len(rows)} feature rows checked")
    if problems or not rows:
        print("\n".join(problems[:20]) or "no row")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
