"""Bare XML parse throughput on a synthetic mzML-like document (default 200 MB: many small elements
with attributes, long base64 text), plain and gzipped: our XML engine against Python's expat (a C
parser), both counting elements and characters, one thread each. Checked before figures: both count
the same elements and characters. Floor: cat of the file.

usage: bench/run_xml_bench.py [--build DIR] [--megabytes N] [--repeats N]
"""
import argparse
import gzip
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

root = Path(__file__).resolve().parent.parent
parser = argparse.ArgumentParser()
parser.add_argument("--build", default=str(root / "build"))
parser.add_argument("--megabytes", type=int, default=200)
parser.add_argument("--repeats", type=int, default=3)
args = parser.parse_args()
sax = str(Path(args.build).resolve() / "bin" / "XmlSaxParse")
python = str(root / ".venv" / "bin" / "python")
bench = Path(__file__).resolve().parent


def counts(out):
    return tuple(int(x) for x in re.search(r"elements (\d+) characters (\d+)", out).groups())


with tempfile.TemporaryDirectory() as work:
    plain = Path(work) / "synthetic.mzML"
    subprocess.run([sax, "generate", str(plain), str(args.megabytes)], check=True)
    packed = Path(str(plain) + ".gz")
    with open(plain, "rb") as source, gzip.open(packed, "wb", compresslevel=1) as target:
        shutil.copyfileobj(source, target, 1 << 20)
    mb = plain.stat().st_size / 2**20
    print(f"bare XML parse, {mb:.0f} MB document ({packed.stat().st_size / 2**20:.0f} MB gzipped); {harness.machine_line()}")
    for path in (plain, packed):
        sides = [
            harness.Side("zelvor XML engine", [sax, "parse", str(path)], threads="1", result=counts, units=mb, unit_name="MB"),
            harness.Side("expat (Python)", [python, str(bench / "xml_expat_count.py"), str(path)], threads="1", result=counts,
                         units=mb, unit_name="MB"),
            harness.cat_floor([path]),
        ]
        runs = harness.measure(sides, repeats=args.repeats)
        harness.check_outputs(sides, runs, sides[0].label, "elements and characters")
        harness.report(sides, runs, f"{path.name}: wall and CPU seconds, peak memory per process (rate: MB of XML)")
        print(f"  expat / zelvor: wall {harness.ratio(runs, sides[1].label, sides[0].label):.2f}")
