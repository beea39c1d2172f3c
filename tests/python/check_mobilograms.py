"""Checks a mobilogram file (.xim) of a simulated ion-mobility run with pyarrow and sqlite3.

Usage: check_mobilograms.py RUN.mobi.xim RESULT.grz TRUTH.tsv
- the file has the trace columns with an ion_mobility_array axis of the same length as the
  intensities, every native_id a transition of the result's library;
- for the present target peptides, the intensity-weighted ion mobility of their summed
  mobilograms lies within 0.015 1/K0 of the simulated value for at least 80% of them.
Prints one line per failed check; exits 1 on any failure.
"""
import csv
import sqlite3
import sys

import pyarrow.parquet as pq


def main(argv):
    table = pq.read_table(argv[1]).to_pylist()
    con = sqlite3.connect(argv[2])
    with open(argv[3], newline="") as f:
        truth = {r["TransitionGroupId"]: r for r in csv.DictReader(f, delimiter="\t")}
    transitions = {str(r[0]) for r in con.execute("SELECT ID FROM TRANSITION")}
    group_of = {str(r[0]): r[1] for r in con.execute("SELECT ID, TRAML_ID FROM PRECURSOR")}
    failures = []
    if not table:
        failures.append("no mobilograms")
    sums = {}
    for row in table:
        if row["native_id"] not in transitions:
            failures.append(f"unknown transition {row['native_id']}")
        ims, ints = row["ion_mobility_array"], row["intensity_array"]
        if len(ims) != len(ints) or not ims:
            failures.append(f"{row['native_id']}: {len(ims)} ion mobilities, {len(ints)} intensities")
            continue
        if row["retention_time"] is None:
            failures.append(f"{row['native_id']}: no retention time")
        acc = sums.setdefault(group_of.get(row["precursor_id"], ""), [0.0, 0.0])
        acc[0] += sum(i * w for i, w in zip(ims, ints))
        acc[1] += sum(ints)
    checked = close = 0
    for group, (weighted, total) in sums.items():
        t = truth.get(group)
        if t is None or t["Present"] != "1" or total <= 0:
            continue
        checked += 1
        if abs(weighted / total - float(t["IonMobility"])) <= 0.015:
            close += 1
    if checked == 0 or close < 0.8 * checked:
        failures.append(f"only {close} of {checked} present peptides have their mobilogram at the simulated mobility")
    for line in failures[:20]:
        print(line)
    print(f"mobilograms {len(table)}, peptides checked {checked}, at their mobility {close}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
