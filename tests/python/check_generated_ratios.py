"""Checks the channel ratios of a consensusXML against the peptide table of generated runs.

usage: check_generated_ratios.py <dir> <consensusXML> [min_transfers] [max_abs_log2_error] [max_transferred_abs_log2_error]
                                 [min_share_within_10_percent]
Reads the consensusXML with ElementTree. Every consensus element with a peptide hit gives one evidence ratio per
(run, channel) ('MS1Label:evidence_ratio'); each is compared with the table's ratio of that channel to the first.
An evidence of a run that does not identify the peptide (peptides.tsv 'identified_runs') is a transfer.
Prints the counts and errors; fails when fewer transfers than min_transfers are seen, when a transfer names a
peptide the table does not know, or when an evidence ratio lies more than max_abs_log2_error off (a transferred one
more than max_transferred_abs_log2_error), when fewer than min_share_within_10_percent of the ratios lie within 10 % of
the truth, or when a peptide's elution is reported twice (identified consensus elements of one peptide and charge that
hold the same run).
"""
import csv
import math
import os
import statistics
import sys
import xml.etree.ElementTree as ET


def user_params(element):
    return {p.get("name"): p.get("value") for p in element.findall("UserParam")}


def text_list(value):
    return [item.strip() for item in value.strip("[]").split(",") if item.strip()]


def main():
    directory, consensus = sys.argv[1], sys.argv[2]
    min_transfers = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    max_error = float(sys.argv[4]) if len(sys.argv) > 4 else math.inf
    max_transferred_error = float(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5] != "-" else max_error
    min_within_share = float(sys.argv[6]) if len(sys.argv) > 6 else 0.0
    table = {}
    for row in csv.DictReader(open(os.path.join(directory, "peptides.tsv")), delimiter="\t"):
        ratios = [float(r) for r in row["ratios"].split(",")]
        runs = set(row["identified_runs"].split(",")) if row["identified_runs"] else set()
        table[row["sequence"]] = (ratios, runs)

    errors, log_errors, transfers, transferred_errors = [], [], 0, []
    runs_of_peptide = {}
    for element in ET.parse(consensus).getroot().iter("consensusElement"):
        hits = element.findall("PeptideIdentification/PeptideHit")
        params = user_params(element)
        if not hits or "MS1Label:evidence_ratio" not in params:
            continue
        sequence = hits[0].get("sequence")
        # One elution per run: the same run in two elements of a peptide and charge counts its signal twice.
        maps = {int(h.get("map")) for h in element.findall("groupedElementList/element")}
        key = (sequence, element.get("charge"))
        twice = runs_of_peptide.setdefault(key, set()) & maps
        if twice:
            errors.append("%s: elution reported twice (columns %s)" % (sequence, sorted(twice)))
        runs_of_peptide[key] |= maps
        if sequence not in table:
            errors.append("unknown peptide " + sequence)
            continue
        truth, identified_runs = table[sequence]
        runs = text_list(params["MS1Label:evidence_ratio_run"])
        channels = [int(c) for c in text_list(params["MS1Label:evidence_ratio_channel"])]
        values = [float(v) for v in text_list(params["MS1Label:evidence_ratio"])]
        seen_runs = set()
        for run, channel, value in zip(runs, channels, values):
            if channel == 1:
                continue
            error = abs(math.log2(value / (truth[channel - 1] / truth[0])))
            log_errors.append(error)
            run_name = os.path.splitext(run)[0]
            transferred = run_name not in identified_runs
            if transferred:
                transferred_errors.append(error)
                if run_name not in seen_runs:
                    transfers += 1
            seen_runs.add(run_name)
            if error > (max_transferred_error if transferred else max_error):
                errors.append("%s %s channel %d: ratio %.4g, true %.4g" % (sequence, run, channel, value, truth[channel - 1] / truth[0]))

    within = sum(1 for e in log_errors if e <= math.log2(1.1))
    print("ratios: %d, median |log2 error| %.4f, max %.4f, within 10%%: %d" %
          (len(log_errors), statistics.median(log_errors) if log_errors else float("nan"), max(log_errors, default=float("nan")), within))
    print("transfers: %d (ratios %d, median |log2 error| %.4f)" %
          (transfers, len(transferred_errors), statistics.median(transferred_errors) if transferred_errors else float("nan")))
    if within < min_within_share * len(log_errors):
        errors.append("%d of %d ratios within 10%%, expected at least %.1f%%" % (within, len(log_errors), 100.0 * min_within_share))
    if transfers < min_transfers:
        errors.append("%d transfers, expected at least %d" % (transfers, min_transfers))
    if errors:
        print("\n".join(errors))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
