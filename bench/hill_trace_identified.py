"""Identified peptides of a DDA run found among detected features (pyteomics reads the mzIdentML).

usage: hill_trace_identified.py RUN.mzML RUN.mzid FEATURES.tsv LABEL
A PSM is found when a feature of its charge lies within 10 ppm of its experimental precursor m/z and
the feature's retention-time range (minutes, widened by 0.5) holds the spectrum's retention time.
"""
import csv
import sys

from pyteomics import mzid, mzml


def main():
    run, ids_path, features_path, label = sys.argv[1:5]
    rt_of = {s["id"]: float(s["scanList"]["scan"][0]["scan start time"]) for s in mzml.read(run)}
    psms = []
    for result in mzid.read(ids_path):
        item = result["SpectrumIdentificationItem"][0]
        psms.append((float(item["experimentalMassToCharge"]), int(item["chargeState"]), rt_of[result["spectrumID"]]))
    with open(features_path, newline="") as f:
        features = [(float(r["mz"]), int(r["charge"]), float(r["rtStart"]), float(r["rtEnd"])) for r in csv.DictReader(f, delimiter="\t")]
    found = sum(
        any(c == z and abs(m - mz) / mz * 1e6 <= 10 and lo - 0.5 <= rt <= hi + 0.5 for m, c, lo, hi in features)
        for mz, z, rt in psms
    )
    print(f"{label:<22} {len(features):8d} features, {found} of {len(psms)} identified PSMs found")


if __name__ == "__main__":
    sys.exit(main())
