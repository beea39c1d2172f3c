"""Checks ion-mobility peak picking with pymzml: every picked peak lies within the m/z and ion-mobility
range of the raw points around it, and no intensity is lost or made up.

usage: check_mobility_picking.py RAW.mzML PICKED.mzML [WINDOW_PPM]
Spectra are paired by native id. For a raw spectrum with an ion-mobility array, the points within
WINDOW_PPM (default 30: twice the picker's m/z tolerance) of a picked peak must bracket the peak in
m/z and in ion mobility, and the picked intensities must add up to the raw ones. Spectra without
ion mobility must be unchanged. Prints a summary line; exits 1 on the first failure.
"""
import sys

import numpy as np
import pymzml

IM_ARRAY = "mean inverse reduced ion mobility array"


def spectra(path):
    result = {}
    for s in pymzml.run.Reader(path):
        im = None
        try:
            im = s.get_array(IM_ARRAY)
        except Exception:
            im = None
        if im is not None and len(im) != len(s.mz):
            im = None
        result[s.get("id")] = (
            np.asarray(s.mz, dtype=float),
            np.asarray(s.i, dtype=float),
            None if im is None else np.asarray(im, dtype=float),
        )
    return result


def main():
    raw_path, picked_path = sys.argv[1], sys.argv[2]
    window = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    raw = spectra(raw_path)
    picked = spectra(picked_path)
    if list(raw) != list(picked):
        print("FAIL: spectra differ in ids or order")
        return 1
    n_raw = n_picked = n_spectra = 0
    for key, (mz, inten, im) in raw.items():
        pmz, pint, pim = picked[key]
        if im is None:
            if not (np.array_equal(mz, pmz) and np.array_equal(inten, pint)):
                print(f"FAIL: {key}: spectrum without ion mobility was changed")
                return 1
            continue
        if pim is None:
            print(f"FAIL: {key}: picked spectrum lost its ion-mobility array")
            return 1
        keep = inten > 0
        mz, inten, im = mz[keep], inten[keep], im[keep]
        order = np.argsort(mz, kind="stable")
        mz, inten, im = mz[order], inten[order], im[order]
        if len(pmz) > len(mz):
            print(f"FAIL: {key}: {len(pmz)} picked peaks from {len(mz)} raw points")
            return 1
        total, picked_total = inten.sum(), pint.sum()
        if abs(total - picked_total) > 1e-4 * max(total, 1.0):
            print(f"FAIL: {key}: raw intensity {total} but picked {picked_total}")
            return 1
        for p_mz, p_im in zip(pmz, pim):
            delta = p_mz * window * 1e-6
            lo, hi = np.searchsorted(mz, p_mz - delta, "left"), np.searchsorted(mz, p_mz + delta, "right")
            if lo == hi:
                print(f"FAIL: {key}: no raw point near picked peak {p_mz}")
                return 1
            eps = 1e-9 * p_mz
            if not (mz[lo] - eps <= p_mz <= mz[hi - 1] + eps):
                print(f"FAIL: {key}: picked m/z {p_mz} outside [{mz[lo]}, {mz[hi - 1]}]")
                return 1
            near_im = im[lo:hi]
            if not (near_im.min() - 1e-6 <= p_im <= near_im.max() + 1e-6):
                print(f"FAIL: {key}: picked 1/K0 {p_im} at m/z {p_mz} outside [{near_im.min()}, {near_im.max()}]")
                return 1
        n_spectra += 1
        n_raw += len(mz)
        n_picked += len(pmz)
    if n_spectra == 0:
        print("FAIL: no spectrum with ion mobility")
        return 1
    print(f"ok: {n_spectra} spectra with ion mobility, {n_raw} raw points, {n_picked} picked peaks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
