"""Library entries that no acquisition window holds: per run folder of the entrapment benchmark with a .d form,
the share of sample targets, entrapment entries and the decoys of each whose precursor (m/z, library ion
mobility) lies in no diaPASEF window (the .d folder's window table, each window an m/z range and a scan range).
The extraction searches such an entry nowhere; where decoys fall outside more often than absent entries, fewer
decoys compete at the tail than absent entries do.

usage: entrapment_window_cover.py RUN_FOLDER [RUN_FOLDER ...]
    (e.g. build/entrapment-bench/proteome_slanted/seed_39; the run folder holds <variant>.d and
    ours_default_d/work/prepared_library.pqp)
"""
import sqlite3
import sys
from pathlib import Path

KINDS = ("target", "entrapment", "decoy of target", "decoy of entrapment")


def windows(d_folder):
    tdf = sqlite3.connect(f"file:{d_folder / 'analysis.tdf'}?mode=ro", uri=True)
    meta = dict(tdf.execute("SELECT Key, Value FROM GlobalMetadata"))
    low, high = float(meta["OneOverK0AcqRangeLower"]), float(meta["OneOverK0AcqRangeUpper"])
    last = max(tdf.execute("SELECT MAX(NumScans) FROM Frames").fetchone()[0], 2) - 1

    def mobility(scan):  # scan 0 holds the highest mobility
        return high - (high - low) * scan / last

    return [(mz - width / 2, mz + width / 2, mobility(end - 1), mobility(begin))
            for begin, end, mz, width in tdf.execute(
                "SELECT ScanNumBegin, ScanNumEnd, IsolationMz, IsolationWidth FROM DiaFrameMsMsWindows")]


def outside_counts(folder):
    folder = Path(folder)
    boxes = windows(next(folder.glob("*.d")))
    pqp = sqlite3.connect(f"file:{folder / 'ours_default_d' / 'work' / 'prepared_library.pqp'}?mode=ro", uri=True)
    counts = {kind: [0, 0] for kind in KINDS}
    for name, mz, im, decoy in pqp.execute("SELECT TRAML_ID, PRECURSOR_MZ, LIBRARY_DRIFT_TIME, DECOY FROM PRECURSOR"):
        if "iRT" in name:
            continue
        entrapment = name.startswith(("ENTA_", "ENTS_", "DECOY_ENTA_", "DECOY_ENTS_"))
        kind = KINDS[2 * bool(decoy) + entrapment]
        counts[kind][0] += 1
        counts[kind][1] += not any(lo <= mz < hi and im_lo <= im <= im_hi for lo, hi, im_lo, im_hi in boxes)
    return counts


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    total = {kind: [0, 0] for kind in KINDS}
    for folder in sys.argv[1:]:
        counts = outside_counts(folder)
        print(folder + ": " + ", ".join(f"{kind} {out}/{all_} outside" for kind, (all_, out) in counts.items()))
        for kind, (all_, out) in counts.items():
            total[kind][0] += all_
            total[kind][1] += out
    print("all: " + ", ".join(f"{kind} {out}/{all_} ({out / max(all_, 1):.2%}) outside"
                              for kind, (all_, out) in total.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
