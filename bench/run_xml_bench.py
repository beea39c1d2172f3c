"""Bare XML parse throughput on a synthetic mzML-like document (default 200 MB: many small elements
with attributes, long base64 text), plain and gzipped: our XML engine against Python's expat (a C
parser), both counting elements and characters, one thread each. Checked before figures: both count
the same elements and characters. Floor: cat of the file.

usage: bench/run_xml_bench.py [--build DIR] [--megabytes N] [--repeats N]
"""
import re
import subprocess
import tempfile
from pathlib import Path

import harness

args = harness.arguments(__doc__, megabytes=200)
sax = str(args.bench_bin / "XmlSaxParse")


def counts(out):
    return tuple(int(x) for x in re.search(r"elements (\d+) characters (\d+)", out).groups())


with tempfile.TemporaryDirectory() as work:
    plain = Path(work) / "synthetic.mzML"
    subprocess.run([sax, "generate", str(plain), str(args.megabytes)], check=True)
    packed = harness.gzipped(plain)
    mb = plain.stat().st_size / 2**20
    print(f"bare XML parse, {mb:.0f} MB document ({packed.stat().st_size / 2**20:.0f} MB gzipped); {harness.machine_line()}")
    for path in (plain, packed):
        sides = [
            harness.Side("zelvor XML engine", [sax, "parse", str(path)], threads="1", result=counts, units=mb, unit_name="MB"),
            harness.Side("expat (Python)", [harness.PYTHON, str(harness.BENCH / "xml_expat_count.py"), str(path)], threads="1", result=counts,
                         units=mb, unit_name="MB"),
            harness.cat_floor([path]),
        ]
        runs = harness.compare(sides, sides[0].label, "elements and characters",
                               f"{path.name}: wall and CPU seconds, peak memory per process (rate: MB of XML)", args.repeats)
        print(f"  expat / zelvor: wall {harness.ratio(runs, sides[1].label, sides[0].label):.2f}")
