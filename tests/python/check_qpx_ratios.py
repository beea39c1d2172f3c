"""Checks the channel ratios of a QPX protein-group table against known ratios.

usage: check_qpx_ratios.py PG_TABLE CHANNEL TOLERANCE ACCESSION=RATIO...
Every row of a listed anchor protein must carry, for CHANNEL, an additional intensity "ratio" within the
relative TOLERANCE of its ratio, and "ratio_count" >= 1.
"""
import sys

import pyarrow.parquet as pq

path, channel, tolerance = sys.argv[1], sys.argv[2], float(sys.argv[3])
truth = dict((a, float(r)) for a, r in (x.split("=") for x in sys.argv[4:]))
problems = []
seen = set()
for row in pq.read_table(path).to_pylist():
    anchor = row["anchor_protein"]
    if anchor not in truth:
        continue
    entries = [e for e in (row["additional_intensities"] or []) if e["channel"] == channel]
    if len(entries) != 1:
        problems.append("%s %s: %d entries of channel %s" % (anchor, row["reference_file_name"], len(entries), channel))
        continue
    values = {v["intensity_name"]: v["intensity_value"] for v in entries[0]["additional_intensity"]}
    if abs(values.get("ratio", float("nan")) / truth[anchor] - 1.0) > tolerance:
        problems.append("%s %s: ratio %r, truth %r" % (anchor, row["reference_file_name"], values.get("ratio"), truth[anchor]))
    if values.get("ratio_count", 0) < 1:
        problems.append("%s: no ratio_count" % anchor)
    seen.add(anchor)
problems += ["%s: no row" % a for a in truth if a not in seen]
print("\n".join(problems) if problems else "ok")
sys.exit(1 if problems else 0)
