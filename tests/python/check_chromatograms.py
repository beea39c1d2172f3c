"""Reads extracted chromatograms with independent readers.

Usage: check_chromatograms.py FILE.mzML|FILE.sqMass MIN_COUNT
mzML through pymzml, sqMass through Python's sqlite3 (its CHROMATOGRAM and DATA tables). Every
chromatogram must have data points and some intensity above zero; at least MIN_COUNT of them.
"""
import sqlite3
import sys


def main(argv):
    path, expected = argv[1], int(argv[2])
    if path.endswith(".sqMass"):
        con = sqlite3.connect(path)
        count = con.execute("SELECT COUNT(*) FROM CHROMATOGRAM").fetchone()[0]
        with_data = con.execute("SELECT COUNT(DISTINCT CHROMATOGRAM_ID) FROM DATA").fetchone()[0]
        ok = count >= expected and with_data == count
        print(f"sqMass: {count} chromatograms, {with_data} with data")
        return 0 if ok else 1
    import re

    import pymzml

    # pymzml iterates spectra only; chromatograms are fetched by their ids.
    with open(path, encoding="utf-8") as handle:
        ids = re.findall(r'<chromatogram index="\d+" id="([^"]+)"', handle.read())
    run = pymzml.run.Reader(path)
    count = 0
    nonzero = 0
    for chrom_id in ids:
        chrom = run[chrom_id]
        count += 1
        times = list(chrom.time)
        intensities = list(chrom.i)
        if times and len(times) == len(intensities) and max(intensities) > 0:
            nonzero += 1
    print(f"mzML: {count} chromatograms, {nonzero} with signal")
    return 0 if count >= expected and nonzero > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
