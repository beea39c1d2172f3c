"""Recall of known peptides among detected features, for the hill-based feature detection benchmark.

usage: hill_trace_truth.py TRUTH.tsv FEATURES.tsv LABEL [RT_UNIT]
RT_UNIT ("min", the default, or "s") is the unit of the features' retention times: biosaur2 reads
the mzML's scan start time without its unit, so on a file stored in seconds its "minutes" are seconds.
A peptide is found when a feature of its charge lies within 10 ppm of its monoisotopic m/z and the
feature's retention-time range holds its apex (3 s of slack). Prints one line.
"""
import bisect
import csv
import sys


def main():
    truth_path, features_path, label = sys.argv[1], sys.argv[2], sys.argv[3]
    scale = 1.0 / 60.0 if len(sys.argv) > 4 and sys.argv[4] == "s" else 1.0
    with open(truth_path, newline="") as f:
        truth = [(float(r["mz"]), int(r["charge"]), float(r["rtApex"])) for r in csv.DictReader(f, delimiter="\t")]
    with open(features_path, newline="") as f:
        features = sorted(
            (float(r["mz"]), int(r["charge"]), float(r["rtStart"]) * scale, float(r["rtEnd"]) * scale)
            for r in csv.DictReader(f, delimiter="\t")
        )
    mzs = [f[0] for f in features]
    found = 0
    for mz, charge, apex in truth:
        tol = mz * 10e-6
        lo, hi = bisect.bisect_left(mzs, mz - tol), bisect.bisect_right(mzs, mz + tol)
        found += any(
            features[i][1] == charge and features[i][2] - 0.05 <= apex <= features[i][3] + 0.05 for i in range(lo, hi)
        )
    print(f"{label:<22} {len(features):8d} features, {found} of {len(truth)} peptides found ({found / len(truth):.1%})")


if __name__ == "__main__":
    sys.exit(main())
