"""Checks that every PSM row of a QPX folder carries the retention time of the spectrum it names.

usage: check_qpx_psm_rt.py PSM_TABLE MZML
pyarrow reads the PSM table, pymzml the spectra; a row whose scan is a spectrum of the mzML must hold that spectrum's
scan start time (in seconds); at least one row must be checked.
"""
import sys

import pyarrow.parquet as pq
import pymzml

times = {}
for spectrum in pymzml.run.Reader(sys.argv[2]):
    times[str(spectrum.ID)] = spectrum.scan_time_in_minutes() * 60.0
problems, checked = [], 0
for number, row in enumerate(pq.read_table(sys.argv[1]).to_pylist()):
    if row["scan"] not in times:
        continue
    checked += 1
    expected = times[row["scan"]]
    if row["rt"] is None or abs(row["rt"] - expected) > 1e-3:
        problems.append("row %d (scan %s): rt %r, spectrum at %.4f s" % (number, row["scan"], row["rt"], expected))
if checked == 0:
    problems.append("no PSM names a spectrum of the mzML")
print("\n".join(problems) if problems else "ok")
