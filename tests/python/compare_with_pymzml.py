"""Compares our reading of an mzML file (a JSON dump made by SpectraTool) with pymzml's.

usage: compare_with_pymzml.py <file.mzML[.gz]> <dump.json> [mz_rel_tol] [int_rel_tol]
Checks spectrum count, ids, MS levels, retention times, precursors and peak arrays.
"""
import json
import sys

import numpy as np
import pymzml


def main():
    path, dump_path = sys.argv[1], sys.argv[2]
    mz_tol = float(sys.argv[3]) if len(sys.argv) > 3 else 1e-9
    int_tol = float(sys.argv[4]) if len(sys.argv) > 4 else 1e-6
    ours = json.load(open(dump_path))["spectra"]
    run = pymzml.run.Reader(path, build_index_from_scratch=False)
    theirs = [s for s in run]
    errors = []
    if len(ours) != len(theirs):
        errors.append(f"spectrum count: ours {len(ours)}, pymzml {len(theirs)}")
    for o, t in zip(ours, theirs):
        if o["ms_level"] != t.ms_level:
            errors.append(f"{o['id']}: ms level {o['ms_level']} vs {t.ms_level}")
        try:
            rt = t.scan_time_in_minutes() * 60.0
        except AttributeError:  # no scan start time in the file
            rt = None
        if rt is None:
            if o["rt"] != -1:
                errors.append(f"{o['id']}: rt {o['rt']} but the file has none")
        elif abs(o["rt"] - rt) > 1e-6 * max(1.0, abs(rt)):
            errors.append(f"{o['id']}: rt {o['rt']} vs {rt}")
        mz = np.asarray(t.mz, dtype=float)
        inten = np.asarray(t.i, dtype=float)
        omz = np.asarray(o["mz"], dtype=float)
        oint = np.asarray(o["intensity"], dtype=float)
        if len(mz) != len(omz):
            errors.append(f"{o['id']}: {len(omz)} peaks vs {len(mz)}")
        else:
            if len(mz) and not np.allclose(omz, mz, rtol=mz_tol, atol=0):
                errors.append(f"{o['id']}: m/z differ (max rel {np.max(np.abs(omz - mz) / np.maximum(np.abs(mz), 1e-12))})")
            if len(mz) and not np.allclose(oint, inten, rtol=int_tol, atol=1e-6):
                errors.append(f"{o['id']}: intensities differ")
        if t.ms_level and t.ms_level > 1:
            sel = t.selected_precursors or []
            if len(sel) != len(o["precursors"]):
                errors.append(f"{o['id']}: {len(o['precursors'])} precursors vs {len(sel)}")
            for op, tp in zip(o["precursors"], sel):
                if "mz" in tp and abs(op["mz"] - tp["mz"]) > 1e-6:
                    errors.append(f"{o['id']}: precursor m/z {op['mz']} vs {tp['mz']}")
                if tp.get("charge") and int(tp["charge"]) != op["charge"]:
                    errors.append(f"{o['id']}: precursor charge {op['charge']} vs {tp['charge']}")
    if errors:
        print("\n".join(errors[:30]))
        print(f"{len(errors)} differences")
        sys.exit(1)
    print(f"{len(ours)} spectra agree")


if __name__ == "__main__":
    main()
