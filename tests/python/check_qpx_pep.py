"""Checks that the PSM table of a QPX folder reports the PEP of every PSM whose score is a PEP.

usage: check_qpx_pep.py PSM_TABLE
Every row whose additional_scores hold a "Posterior Error Probability" score must carry the same value as
posterior_error_probability; at least one such row must exist.
"""
import math
import sys

import pyarrow.parquet as pq

rows = pq.read_table(sys.argv[1]).to_pylist()
problems = []
checked = 0
for number, row in enumerate(rows):
    peps = [s["score_value"] for s in (row["additional_scores"] or []) if s["score_name"] == "Posterior Error Probability"]
    if not peps:
        continue
    checked += 1
    value = row["posterior_error_probability"]
    if value is None or not math.isclose(value, peps[0], rel_tol=1e-6):
        problems.append("row %d: posterior_error_probability %r, PEP score %r" % (number, value, peps[0]))
if checked == 0:
    problems.append("no PSM with a PEP score")
print("\n".join(problems) if problems else "ok")
