"""Ratio misses of generated labelled runs split by interference: a ratio counts as interfered when its light or its
measured channel has, within 12 ppm of one of its isotopes 0 to 2, an isotope (0 to 7) of a channel of another
peptide whose apex lies within 15 s (by the runs' truth table, truth.tsv and peptides.tsv of SilacRunGenerator).

usage: bench/labeled_ratio_interference.py <dir> <consensusXML>
Prints per group the ratios and how many lie more than 10 % off the truth.
"""
import bisect
import csv
import math
import os
import sys
import xml.etree.ElementTree as ET

NEUTRON = 1.0033548378


def _truth(directory):
    ratios = {r["sequence"]: [float(x) for x in r["ratios"].split(",")]
              for r in csv.DictReader(open(os.path.join(directory, "peptides.tsv")), delimiter="\t")}
    channels = {}  # sequence -> channel -> (m/z, charge, apex in the first run)
    for row in csv.DictReader(open(os.path.join(directory, "truth.tsv")), delimiter="\t"):
        if row["run"] == "run1":
            channels.setdefault(row["sequence"], {})[int(row["channel"])] = (float(row["mz"]), int(row["charge"]), float(row["apex_rt"]))
    return ratios, channels


def split(directory, consensus):
    """((interfered ratios, their misses), (other ratios, their misses))."""
    ratios, channels = _truth(directory)
    peaks = sorted((mz + k * NEUTRON / z, sequence, apex) for sequence, of in channels.items() for c, (mz, z, apex) in of.items()
                   if ratios[sequence][c - 1] > 0 for k in range(8))
    positions = [p[0] for p in peaks]

    def interfered(sequence, channel):
        if channel not in channels.get(sequence, {}):
            return False
        mz, z, apex = channels[sequence][channel]
        for k in range(3):
            x = mz + k * NEUTRON / z
            i = bisect.bisect_left(positions, x - 12e-6 * x)
            while i < len(peaks) and peaks[i][0] <= x + 12e-6 * x:
                if peaks[i][1] != sequence and abs(peaks[i][2] - apex) < 15.0:
                    return True
                i += 1
        return False

    counts = {True: [0, 0], False: [0, 0]}
    for element in ET.parse(consensus).getroot().iter("consensusElement"):
        hits = element.findall("PeptideIdentification/PeptideHit")
        params = {p.get("name"): p.get("value") for p in element.findall("UserParam")}
        if not hits or "MS1Label:evidence_ratio" not in params or hits[0].get("sequence") not in ratios:
            continue
        sequence = hits[0].get("sequence")
        items = lambda value: [v.strip() for v in value.strip("[]").split(",")]
        for channel, value in zip(items(params["MS1Label:evidence_ratio_channel"]), items(params["MS1Label:evidence_ratio"])):
            channel = int(channel)
            if channel == 1:
                continue
            error = abs(math.log2(float(value) / (ratios[sequence][channel - 1] / ratios[sequence][0])))
            group = counts[interfered(sequence, 1) or interfered(sequence, channel)]
            group[0] += 1
            group[1] += 1 if error > math.log2(1.1) else 0
    return tuple(counts[True]), tuple(counts[False])


if __name__ == "__main__":
    (n_in, miss_in), (n_out, miss_out) = split(sys.argv[1], sys.argv[2])
    print("interfered: %d ratios, %d more than 10 %% off; others: %d ratios, %d more than 10 %% off" % (n_in, miss_in, n_out, miss_out))
