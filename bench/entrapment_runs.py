"""Shared driver of the scripts that count something per entrapment bench run folder."""

import sys
from collections import Counter


def over_runs(doc, measure, report):
    """Measures each run folder named on the command line, reports each and, for several, their sum."""
    if len(sys.argv) < 2:
        print(doc)
        return 2
    total = Counter()
    for folder in sys.argv[1:]:
        counts = measure(folder)
        total.update(counts)
        report(folder, counts)
    if len(sys.argv) > 2:
        report("all runs", total)
    return 0
