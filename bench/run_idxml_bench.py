"""idXML store and load of synthesised PSMs (default 300,000): ours against a plain-Python
ElementTree reader of our own on the same file (run with a time bound, at a size where it finishes).
Checked before figures: both read the same PSMs (count and SHA-1 over the hit sequences in file
order). Floors: cat of the file and a bare SAX parse of that very file by our XML engine.

usage: bench/run_idxml_bench.py [--build DIR] [--psms N] [--repeats N] [--timeout S]
"""
import re
import tempfile
from pathlib import Path

import harness

args = harness.arguments(__doc__, psms=300_000, timeout=300.0)
idxml_io, sax = str(args.bench_bin / "idxml_io"), str(args.bench_bin / "XmlSaxParse")


def psms(out):
    return re.search(r"psms \d+ sha1 \w+", out).group(0)


with tempfile.TemporaryDirectory() as work:
    path = str(Path(work) / "bench.idXML")
    store = harness.Side("zelvor store", [idxml_io, "generate", path, str(args.psms)], threads="1")
    runs = harness.measure([store], repeats=args.repeats)
    mb = Path(path).stat().st_size / 2**20
    print(f"idXML, {args.psms:,} PSMs, {mb:.0f} MB; {harness.machine_line()}")
    harness.report([store], runs, "store (PSMs built and written): wall and CPU seconds, peak memory")
    sides = [
        harness.Side("zelvor load", [idxml_io, "load", path], threads="1", result=psms, units=args.psms, unit_name="PSMs"),
        harness.Side("ElementTree iterparse (Python)", [harness.PYTHON, str(harness.BENCH / "idxml_read_etree.py"), path], threads="1",
                     result=psms, units=args.psms, unit_name="PSMs", timeout=args.timeout),
        harness.Side("floor: bare SAX parse (our XML engine)", [sax, "parse", path], threads="1", units=mb, unit_name="MB"),
        harness.cat_floor([path]),
    ]
    runs = harness.compare(sides, sides[0].label, "PSM count and SHA-1 of the hit sequences",
                           "load: wall and CPU seconds, peak memory per process", args.repeats)
    print(f"  ElementTree / zelvor load: wall {harness.ratio(runs, sides[1].label, sides[0].label):.2f}")
