"""Compares the written areas of two GRZ files of the same run with Python's sqlite3.

Usage: compare_written_areas.py BASE.grz OTHER.grz {differ|same|below}
Peak groups are matched by precursor and apex RT, transitions by peak group and transition.
- differ: some peak-group area and some transition area differ (relative 1e-6);
- same: every matched area is the same;
- below: every matched area of OTHER is at most BASE's, and some is smaller (background taken off).
Prints the counts; exits 1 when the expectation fails or nothing matched.
"""
import sqlite3
import sys


def areas(path):
    con = sqlite3.connect(path)
    groups = {(p, round(rt, 3)): a for p, rt, a in con.execute(
        "SELECT f.PRECURSOR_ID, f.EXP_RT, m.AREA_INTENSITY FROM FEATURE f JOIN FEATURE_MS2 m ON m.FEATURE_ID = f.ID")}
    transitions = {(p, round(rt, 3), t): a for p, rt, t, a in con.execute(
        "SELECT f.PRECURSOR_ID, f.EXP_RT, t.TRANSITION_ID, t.AREA_INTENSITY FROM FEATURE f "
        "JOIN FEATURE_TRANSITION t ON t.FEATURE_ID = f.ID")}
    return groups, transitions


def main(argv):
    base, other, expect = areas(argv[1]), areas(argv[2]), argv[3]
    ok = True
    for name, x, y in (("peak-group", base[0], other[0]), ("transition", base[1], other[1])):
        keys = set(x) & set(y)
        differ = [k for k in keys if abs(x[k] - y[k]) > 1e-6 * max(1.0, abs(x[k]))]
        above = [k for k in keys if y[k] > x[k] * (1 + 1e-9) + 1e-9]
        print(f"{name} areas: {len(keys)} matched, {len(differ)} differ, {len(above)} above the base")
        if not keys:
            ok = False
        elif expect == "differ":
            ok = ok and bool(differ)
        elif expect == "same":
            ok = ok and not differ
        elif expect == "below":
            ok = ok and bool(differ) and not above
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
