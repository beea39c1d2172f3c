"""Checks the timsTOF reader's signal settings against a re-implementation of their rules in
numpy, applied to the reader's raw points (read with pymzml) and the run's own tables (sqlite3).

usage: check_tims_signal.py MODE RAW.mzML OUT.mzML RUN.d [ARGS...]
  hills PPM1 MIN_LENGTH1 PPM2 MIN_LENGTH2 VALLEY MAX_GAP
                                              hill centroids of MS1 and MS2 spectra (PPM 0: as read)
  greedy PPM1 IM_PCT1 PPM2 IM_PCT2            greedy box centroids of MS1 and MS2 (PPM 0: as read)
  sum N                                       DIA MS2: each window summed over +-N frames of its group
  denoise MIN_SUPPORT                         DIA MS2: cells with fewer occupied neighbours removed
  gaussian                                    DIA MS2: smoothed-grid maxima (RAW: the denoised grid)
  prefilter TOL_PPM                           MS1 and DIA MS2: points without isotopic partner removed
Spectra are paired by native id; spectra the mode does not touch must be unchanged. Prints a
summary line; exits 1 on the first difference.
"""
import bisect
import math
import re
import sqlite3
import sys

import numpy as np
import pymzml

IM_ARRAY = "mean inverse reduced ion mobility array"
C13 = 1.003355


class Run:
    """Axes of the run from analysis.tdf: scan <-> 1/K0, TOF index <-> m/z, DIA window groups."""

    def __init__(self, folder):
        db = sqlite3.connect(f"file:{folder}/analysis.tdf?mode=ro", uri=True)
        tables = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table'")}
        meta = dict(db.execute("SELECT Key, Value FROM GlobalMetadata"))
        self.upper = float(meta.get("OneOverK0AcqRangeUpper", 1.6))
        self.lower = float(meta.get("OneOverK0AcqRangeLower", 0.6))
        scans = max(r[0] for r in db.execute("SELECT NumScans FROM Frames"))
        self.first, self.last = 0.0, float(max(scans - 1, 1))
        if "TimsCalibration" in tables:
            _, c1, c4 = db.execute("SELECT ModelType, C1, C4 FROM TimsCalibration ORDER BY Id LIMIT 1").fetchone()
            self.first, self.last = c4, c1
        self.mz_cal = None
        if "MzCalibration" in tables:
            self.mz_cal = db.execute(
                "SELECT DigitizerTimebase, DigitizerDelay, T1, T2, dC1, dC2, C0, C1, C2, C4 FROM MzCalibration ORDER BY Id LIMIT 1"
            ).fetchone()
        self.temps = {r[0]: (r[1], r[2]) for r in db.execute("SELECT Id, T1, T2 FROM Frames")} if self.mz_cal else {}
        self.group = {}
        if "DiaFrameMsMsInfo" in tables:
            self.group = dict(db.execute("SELECT Frame, WindowGroup FROM DiaFrameMsMsInfo"))

    def mobility(self, scan):
        return self.upper - (self.upper - self.lower) * (scan - self.first) / (self.last - self.first)

    def scan(self, im):
        return np.rint(self.first + (self.upper - np.asarray(im, dtype=float)) * (self.last - self.first) / (self.upper - self.lower)).astype(int)

    def scale(self, frame):
        timebase, delay, t1, t2, dc1, dc2, *_ = self.mz_cal
        f1, f2 = self.temps[frame]
        return 1.0 - 1e-6 * (dc1 * (f1 - t1) + dc2 * (f2 - t2))

    def tof(self, mz, frame):
        timebase, delay, _, _, _, _, c0, c1, c2, c4 = self.mz_cal
        m = np.asarray(mz) / self.scale(frame)
        t = c0 + np.sqrt(1e12 / c1 * (m + c4)) + c2 * m
        index = (t - delay) / timebase
        assert len(index) == 0 or np.max(np.abs(index - np.rint(index))) < 0.01, "m/z values off the TOF grid"
        return np.rint(index).astype(int)

    def mz_at(self, index, frame):
        """m/z at a fractional TOF index, linear between the m/z of the two indices around it."""
        timebase, delay, _, _, _, _, c0, c1, c2, c4 = self.mz_cal

        def exact(i):
            t = i * timebase + delay
            lo, hi = 1.0, 1e5
            for _ in range(200):  # bisection of the monotonic t(m)
                mid = 0.5 * (lo + hi)
                if c0 + math.sqrt(1e12 / c1 * (mid + c4)) + c2 * mid < t:
                    lo = mid
                else:
                    hi = mid
            return 0.5 * (lo + hi)

        i = math.floor(index)
        a = exact(i)
        return (a + (exact(i + 1) - a) * (index - i)) * self.scale(frame)


def spectra(path):
    out = {}
    for s in pymzml.run.Reader(path):
        mz = np.asarray(s.mz, dtype=float)
        im = np.asarray(s.get_array(IM_ARRAY) if len(mz) else [], dtype=float)
        out[s.element.get("id")] = dict(level=s.ms_level, mz=mz, i=np.asarray(s.i, dtype=float), im=im)
    return out


def frame_of(native_id):
    return int(re.search(r"frame=(\d+)", native_id).group(1))


def window_of(native_id):
    return re.search(r"scanStart=\d+ scanEnd=\d+", native_id).group(0)


def canonical(table):
    """Rows in one order for both sides (1/K0 is stored in single precision)."""
    t = np.asarray(table, dtype=float)
    return t[np.lexsort((t[:, 2], np.round(t[:, 1], 4), np.round(t[:, 0], 8)))]


def compare(key, expected, got, what):
    """expected/got: arrays of (mz, im, intensity) rows, sorted."""
    if len(expected) != len(got):
        raise AssertionError(f"{key}: {what}: {len(got)} peaks, expected {len(expected)}")
    if len(expected) == 0:
        return
    e, g = canonical(expected), canonical(got)
    if not np.allclose(g[:, 0], e[:, 0], rtol=1e-9, atol=0):
        raise AssertionError(f"{key}: {what}: m/z differ (worst {np.max(np.abs(g[:, 0] - e[:, 0]))})")
    if not np.allclose(g[:, 1], e[:, 1], rtol=0, atol=1e-5):
        raise AssertionError(f"{key}: {what}: 1/K0 differ (worst {np.max(np.abs(g[:, 1] - e[:, 1]))})")
    if not np.allclose(g[:, 2], e[:, 2], rtol=1e-6, atol=0):
        raise AssertionError(f"{key}: {what}: intensities differ (worst {np.max(np.abs(g[:, 2] - e[:, 2]))})")


def rows(s):
    order = np.lexsort((s["im"], s["mz"]))
    return np.column_stack([s["mz"][order], s["im"][order], s["i"][order]])


def weighted(members, mz, scan, inten, run):
    w = inten[members]
    return ((w * mz[members]).sum() / w.sum(), (w * np.array([run.mobility(x) for x in scan[members]])).sum() / w.sum(), w.sum())


def hills(run, s, ppm, valley, min_length, max_gap):
    scan = run.scan(s["im"])
    order = np.lexsort((s["mz"], scan))
    mz, inten, scan = s["mz"][order], s["i"][order], scan[order]
    result = []

    def finish(h):
        m = h["members"]
        n = len(m)
        after = [0.0] * (n + 1)
        for k in range(n - 1, -1, -1):
            after[k] = max(after[k + 1], inten[m[k]])
        parts, start, before = [], 0, inten[m[0]]
        for k in range(1, n - 1):
            v = inten[m[k]]
            if v <= inten[m[k - 1]] and v <= inten[m[k + 1]] and min(before, after[k + 1]) > valley * v:
                parts.append((start, k))
                start, before = k, v
                continue
            before = max(before, v)
        parts.append((start, n))
        for a, b in parts:
            if scan[m[b - 1]] - scan[m[a]] + 1 >= min_length:
                result.append(weighted(m[a:b], mz, scan, inten, run))

    open_hills, next_id = [], 0
    tol = ppm * 1e-6
    for sc in np.unique(scan):
        points = np.nonzero(scan == sc)[0]
        keep = []
        for h in open_hills:
            if sc - h["last"] - 1 <= max_gap:
                keep.append(h)
            else:
                finish(h)
        open_hills = keep
        refs = sorted((h["smz"] / h["si"], h["id"], h) for h in open_hills)
        ref_values = [r[0] for r in refs]
        pairs = []
        for p in points:
            k = bisect.bisect_left(ref_values, mz[p] / (1 + tol))
            while k < len(refs) and refs[k][0] <= mz[p] / (1 - tol):
                d = abs(mz[p] - refs[k][0]) / refs[k][0] * 1e6
                if d <= ppm:
                    pairs.append((d, p, refs[k][1], refs[k][2]))
                k += 1
        pairs.sort(key=lambda x: x[:3])
        taken_p, taken_h = set(), set()
        for _, p, hid, h in pairs:
            if p in taken_p or hid in taken_h:
                continue
            taken_p.add(p)
            taken_h.add(hid)
            h["members"].append(p)
            h["si"] += inten[p]
            h["smz"] += inten[p] * mz[p]
            h["last"] = sc
        for p in points:
            if p not in taken_p:
                open_hills.append(dict(members=[p], si=inten[p], smz=inten[p] * mz[p], last=sc, id=next_id))
                next_id += 1
    for h in open_hills:
        finish(h)
    return sorted(result)


def greedy(run, s, ppm, im_pct):
    scan = run.scan(s["im"])
    base = np.lexsort((s["mz"], scan))
    mz, inten, scan = s["mz"][base], s["i"][base], scan[base]
    im = np.array([run.mobility(x) for x in scan])
    by_mz = np.argsort(mz, kind="stable")
    sorted_mz = mz[by_mz]
    by_intensity = by_mz[np.argsort(-inten[by_mz], kind="stable")]
    used = np.zeros(len(mz), dtype=bool)
    result = []
    for seed in by_intensity:
        if used[seed]:
            continue
        dmz = mz[seed] * ppm * 1e-6
        dim = abs(im[seed]) * im_pct * 1e-2
        lo = np.searchsorted(sorted_mz, mz[seed] - dmz, side="left")
        hi = np.searchsorted(sorted_mz, mz[seed] + dmz, side="right")
        cand = by_mz[lo:hi]
        cand = cand[~used[cand] & (np.abs(im[cand] - im[seed]) <= dim)]
        used[cand] = True
        result.append(weighted(cand, mz, scan, inten, run))
    return sorted(result)


def grid(run, key, s):
    frame = frame_of(key)
    return {(int(sc), int(t)): i for sc, t, i in zip(run.scan(s["im"]), run.tof(s["mz"], frame), s["i"])}


def smoothed(cells, sc, t):
    total = 0.0
    for ds in (-1, 0, 1):
        for dt in (-1, 0, 1):
            total += math.exp(-0.5 * (ds * ds + dt * dt)) * cells.get((sc + ds, t + dt), 0.0)
    return total


def gaussian(run, key, s):
    cells = grid(run, key, s)
    result = []
    for (sc, t) in cells:
        around = {(ds, dt): smoothed(cells, sc + ds, t + dt) for ds in (-1, 0, 1) for dt in (-1, 0, 1)}
        centre = around[(0, 0)]
        if any(v > centre or (v == centre and (ds < 0 or (ds == 0 and dt < 0))) for (ds, dt), v in around.items() if (ds, dt) != (0, 0)):
            continue

        def vertex(a, b, c):
            curvature = a - 2 * b + c
            return 0.0 if curvature >= 0 else min(0.5, max(-0.5, 0.5 * (a - c) / curvature))

        fs = sc + vertex(around[(-1, 0)], centre, around[(1, 0)])
        ft = t + vertex(around[(0, -1)], centre, around[(0, 1)])
        total = sum(cells.get((sc + ds, t + dt), 0.0) for ds in (-1, 0, 1) for dt in (-1, 0, 1))
        result.append((run.mz_at(ft, frame_of(key)), run.mobility(fs), total))
    return sorted(result)


def denoise(run, key, s, min_support):
    cells = grid(run, key, s)
    keep = []
    for k, (sc, t) in enumerate(cells):
        support = sum((sc + ds, t + dt) in cells for ds in (-1, 0, 1) for dt in (-1, 0, 1) if ds or dt)
        if support >= min_support:
            keep.append(k)
    return keep


def prefilter(run, s, tol_ppm):
    scan = run.scan(s["im"])
    found = np.zeros(len(scan), dtype=bool)
    by_scan = {sc: np.sort(s["mz"][scan == sc]) for sc in np.unique(scan)}
    for sc in by_scan:
        mine = np.nonzero(scan == sc)[0]
        for other in (sc - 1, sc, sc + 1):
            values = by_scan.get(other)
            if values is None:
                continue
            for q in range(1, 6):
                for sign in (1, -1):
                    target = s["mz"][mine] + sign * C13 / q
                    tol = target * tol_ppm * 1e-6
                    i = np.searchsorted(values, target - tol, side="left")
                    hit = i < len(values)
                    hit[hit] = values[i[hit]] <= (target + tol)[hit]
                    found[mine] |= hit
    return np.nonzero(found)[0]


def subset(s, keep):
    keep = np.asarray(keep, dtype=int)
    return dict(level=s["level"], mz=s["mz"][keep], i=s["i"][keep], im=s["im"][keep])


def main():
    mode, raw_path, out_path, folder = sys.argv[1:5]
    args = [float(a) for a in sys.argv[5:]]
    run = Run(folder)
    raw, out = spectra(raw_path), spectra(out_path)
    if list(raw) != list(out):
        print("FAIL: spectra differ in ids or order")
        return 1
    changed = checked = 0
    is_dia = lambda key: raw[key]["level"] == 2 and frame_of(key) in run.group
    for key, s in raw.items():
        expected = None
        level = s["level"] - 1
        if mode == "hills" and args[2 * level] > 0:
            expected = hills(run, s, args[2 * level], args[4], int(args[2 * level + 1]), int(args[5]))
        elif mode == "greedy" and args[2 * level] > 0:
            expected = greedy(run, s, args[2 * level], args[2 * level + 1])
        elif mode == "sum" and is_dia(key):
            frame, n = frame_of(key), int(args[0])
            same = [k for k in raw if is_dia(k) and window_of(k) == window_of(key) and run.group[frame_of(k)] == run.group[frame]]
            at = same.index(key)
            parts = [raw[k] for k in same[max(0, at - n) : at + n + 1]]
            cells = {}
            for p in parts:
                for m, im, i in zip(p["mz"], p["im"], p["i"]):
                    cells[(m, im)] = cells.get((m, im), 0.0) + i
            expected = sorted((m, im, i) for (m, im), i in cells.items())
        elif mode == "denoise" and is_dia(key):
            expected = rows(subset(s, denoise(run, key, s, int(args[0])))).tolist()
        elif mode == "gaussian" and is_dia(key):
            expected = gaussian(run, key, s)
        elif mode == "prefilter" and (s["level"] == 1 or is_dia(key)):
            expected = rows(subset(s, prefilter(run, s, args[0]))).tolist()
        got = rows(out[key])
        if expected is None:
            expected = rows(s)
        else:
            checked += 1
            changed += len(expected) != len(s["mz"])
        try:
            compare(key, expected, got, mode)
        except AssertionError as e:
            print(f"FAIL: {e}")
            return 1
    if checked == 0:
        print(f"FAIL: {mode}: no spectrum to check")
        return 1
    print(f"{mode}: {checked} spectra match the re-implementation ({changed} changed by it)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
