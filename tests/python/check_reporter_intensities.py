"""Recomputes the reporter intensities of every consensus feature from the spectra with pyteomics
and compares them with the consensusXML (isotope correction off): per channel, the most intense
centroid within the tolerance of the reporter m/z in the spectrum named by the feature's scan_id.

usage: check_reporter_intensities.py SPECTRA.mzML RESULT.consensusXML TOLERANCE MZ1 MZ2 ...
"""
import sys
import xml.etree.ElementTree as ET

import numpy as np
from pyteomics import mzml


def main():
    spectra_path, cxml_path, tolerance = sys.argv[1], sys.argv[2], float(sys.argv[3])
    channels = [float(x) for x in sys.argv[4:]]
    spectra = {s["id"]: s for s in mzml.read(spectra_path)}
    problems, checked = [], 0
    for element in ET.parse(cxml_path).getroot().iter("consensusElement"):
        scan = next((p.get("value") for p in element.findall("UserParam") if p.get("name") == "scan_id"), None)
        ours = {int(e.get("map")) % len(channels): float(e.get("it")) for e in element.iter("element")}
        spectrum = spectra[scan]
        mz, intensity = spectrum["m/z array"], spectrum["intensity array"]
        for c, centre in enumerate(channels):
            window = (mz >= centre - tolerance) & (mz <= centre + tolerance)
            expected = float(intensity[window].max()) if window.any() else 0.0
            if abs(ours[c] - expected) > 1e-3 * max(1.0, expected):
                problems.append(f"{scan} channel {c}: {ours[c]} vs {expected}")
        checked += 1
    print(f"{checked} features checked")
    if problems or checked == 0:
        print("\n".join(problems[:20]) or "no feature")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
