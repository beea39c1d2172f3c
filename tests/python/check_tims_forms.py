"""Checks that a diaPASEF .d folder and an mzML hold the same spectra: the frames read with sqlite3
and zstandard, the mzML with pymzml. Each frame and spectrum (in order)
must agree in MS level, RT, isolation window and points (m/z within 1e-4, 1/K0 within 1e-4,
intensity within 1e-6 of it).

usage: check_tims_forms.py RUN.mzML RUN.d
Prints a summary line; exits 1 on the first difference.
"""
import sqlite3
import sys
from pathlib import Path

import numpy as np
import pymzml
import zstandard

IM_ARRAY = "mean inverse reduced ion mobility array"


def decompress(blob):
    return zstandard.ZstdDecompressor().decompress(blob)


class TimsRun:
    def __init__(self, folder):
        db = sqlite3.connect(f"file:{Path(folder) / 'analysis.tdf'}?mode=ro", uri=True)
        meta = dict(db.execute("SELECT Key, Value FROM GlobalMetadata"))
        self.mz_lower, self.mz_upper = float(meta["MzAcqRangeLower"]), float(meta["MzAcqRangeUpper"])
        self.samples = float(meta["DigitizerNumSamples"])
        self.im_lower, self.im_upper = float(meta["OneOverK0AcqRangeLower"]), float(meta["OneOverK0AcqRangeUpper"])
        self.frames = db.execute("SELECT Id, Time, MsMsType, TimsId, NumScans, NumPeaks FROM Frames ORDER BY Id").fetchall()
        self.group = dict(db.execute("SELECT Frame, WindowGroup FROM DiaFrameMsMsInfo"))
        self.windows = {g: (mz, width) for g, mz, width in
                        db.execute("SELECT WindowGroup, IsolationMz, IsolationWidth FROM DiaFrameMsMsWindows")}
        self.bin = open(Path(folder) / "analysis.tdf_bin", "rb")

    def points(self, frame):
        """(m/z, 1/K0, intensity) arrays of a frame, sorted by m/z then 1/K0."""
        _, _, _, offset, scans, peaks = frame
        self.bin.seek(offset)
        length = int.from_bytes(self.bin.read(4), "little")
        self.bin.read(4)
        raw = np.frombuffer(decompress(self.bin.read(length - 8)), dtype=np.uint8)
        words = raw.reshape(4, -1).T.copy().view("<u4").ravel()  # byte planes back to words
        counts = (words[1:scans] // 2).astype(np.int64)
        counts = np.append(counts, peaks - counts.sum())
        steps, intensity = words[scans::2].astype(np.int64), words[scans + 1::2]
        scan = np.repeat(np.arange(scans), counts)
        starts = np.concatenate(([True], scan[1:] != scan[:-1])) if len(scan) else np.zeros(0, dtype=bool)
        steps[starts] -= 1  # the first TOF word of a scan is its index plus one, the others steps
        running = np.cumsum(steps)
        before_scan = (running - steps)[starts]
        tof_index = running - before_scan[np.cumsum(starts) - 1]
        slope = (np.sqrt(self.mz_upper) - np.sqrt(self.mz_lower)) / self.samples
        mz = (np.sqrt(self.mz_lower) + slope * tof_index) ** 2
        im = self.im_upper - (self.im_upper - self.im_lower) * scan / max(scans - 1, 1)
        order = np.lexsort((im, mz))
        return mz[order], im[order], intensity[order].astype(float)


def main(mzml, folder):
    run = TimsRun(folder)
    spectra = list(pymzml.run.Reader(mzml))
    if len(spectra) != len(run.frames):
        print(f"{len(spectra)} spectra against {len(run.frames)} frames")
        return 1
    points = 0
    for spectrum, frame in zip(spectra, run.frames):
        frame_id, time, msms_type, *_ = frame
        level = 1 if msms_type == 0 else 2
        where = f"frame {frame_id}"
        if spectrum.ms_level != level or abs(spectrum.scan_time_in_minutes() * 60 - time) > 1e-3:
            print(f"{where}: level or RT differs ({spectrum.ms_level}, {spectrum.scan_time_in_minutes() * 60} s)")
            return 1
        if level == 2:
            target, width = run.windows[run.group[frame_id]]
            if abs(float(spectrum.selected_precursors[0]["mz"]) - target) > 1e-4:
                print(f"{where}: isolation m/z {spectrum.selected_precursors[0]['mz']} against {target} (width {width})")
                return 1
        mz, im, intensity = run.points(frame)
        order = np.lexsort((np.asarray(spectrum.get_array(IM_ARRAY)), spectrum.mz))
        theirs = (np.asarray(spectrum.mz)[order], np.asarray(spectrum.get_array(IM_ARRAY))[order], spectrum.i[order])
        if len(mz) != len(theirs[0]) or not (np.allclose(mz, theirs[0], atol=1e-4, rtol=0) and
                                             np.allclose(im, theirs[1], atol=1e-4, rtol=0) and
                                             np.allclose(intensity, theirs[2], rtol=1e-6, atol=0)):
            print(f"{where}: points differ ({len(mz)} in the frame, {len(theirs[0])} in the spectrum)")
            return 1
        points += len(mz)
    print(f"{len(spectra)} spectra and frames agree ({points} points)")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
