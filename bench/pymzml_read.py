"""Streaming read with pymzml: every spectrum's m/z and intensity arrays decoded. Prints the counts
that mzml_io read prints. usage: pymzml_read.py FILE"""
import sys

import pymzml

spectra = peaks = 0
for spectrum in pymzml.run.Reader(sys.argv[1]):
    if not isinstance(spectrum, pymzml.spec.Spectrum):
        continue  # chromatograms
    mz = spectrum.mz
    intensity = spectrum.i
    spectra += 1
    peaks += len(mz)
    assert len(intensity) == len(mz)
print(f"spectra {spectra} peaks {peaks}")
