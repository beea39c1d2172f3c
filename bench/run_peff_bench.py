"""ExtendedFastaBuilder on generated UniProtKB XML (default 32 MB and 128 MB, plain and gzipped),
every entry a varied copy of the real entries of the shared data (own accession, name and sequence
tail of its own length): the tool, the UniProt reader alone, and the floors on that very file (cat;
a bare SAX pass through the same XML engine). Two sizes show whether peak memory grows with the
input. Checked before figures: the parse, the reader and the generator count the same entries, and
the PEFF holds the entries of every copy (its header lines: those of one copy of each real entry
times the copies).

usage: bench/run_peff_bench.py [--build DIR] [--sizes MB,MB] [--repeats N]
"""
import re
import subprocess
import tempfile
from pathlib import Path

import harness

args = harness.arguments(__doc__, sizes="32,128")
bench_program, tool = str(args.bench_bin / "peff_convert"), str(args.bin / "ExtendedFastaBuilder")
data = str(harness.SHARED_DATA / "uniprot")


def entries(out):
    return int(re.search(r"entries (\d+)", out).group(1))


def peff_headers(path):
    with open(path, "rb") as f:
        return sum(1 for line in f if line.startswith(b">"))


def convert(source, target):
    subprocess.run([tool, "-in", str(source), "-out", str(target), "-no_progress", "-threads", "1"], check=True,
                   stdout=subprocess.DEVNULL)


with tempfile.TemporaryDirectory() as work:
    work = Path(work)
    # Whole rounds of the real entries: PEFF entries per XML entry.
    one = work / "one.xml"
    subprocess.run([bench_program, "generate", str(one), "1", data], check=True, stdout=subprocess.DEVNULL)
    per_copy = entries(subprocess.run([bench_program, "read", str(one)], check=True, capture_output=True, text=True).stdout)
    convert(one, work / "one.peff")
    headers_per_copy = peff_headers(work / "one.peff")
    print(f"ExtendedFastaBuilder; {headers_per_copy} PEFF entries per {per_copy} XML entries; {harness.machine_line()}")
    for size in (int(s) for s in args.sizes.split(",")):
        plain = work / f"uniprot_{size}mb.xml"
        generated = entries(subprocess.run([bench_program, "generate", str(plain), str(size), data], check=True,
                                           capture_output=True, text=True).stdout)
        packed = harness.gzipped(plain)
        mb = plain.stat().st_size / 2**20
        print(f"\n{size} MB target: {mb:.0f} MB XML ({packed.stat().st_size / 2**20:.0f} MB gzipped), {generated:,} entries")
        for source in (plain, packed):
            out = work / "bench.peff"
            sides = [
                harness.Side("ExtendedFastaBuilder", [tool, "-in", str(source), "-out", str(out), "-no_progress", "-threads", "1"],
                             threads="1", units=mb, unit_name="MB"),
                harness.Side("UniProt reader alone", [bench_program, "read", str(source)], threads="1", result=entries,
                             units=mb, unit_name="MB"),
                harness.Side("floor: bare SAX parse (same engine)", [bench_program, "parse", str(source)], threads="1",
                             result=entries, units=mb, unit_name="MB"),
                harness.cat_floor([source]),
            ]
            runs = harness.compare(sides, sides[1].label, "entries read",
                                   f"{source.name}: wall and CPU seconds, peak memory per process", args.repeats)
            if entries(runs[sides[1].label][-1].out) != generated:
                harness.fail(f"MISMATCH: the reader counts {entries(runs[sides[1].label][-1].out)}, the generator wrote {generated}")
            headers = peff_headers(out)
            if headers != headers_per_copy * generated // per_copy:
                harness.fail(f"MISMATCH: the PEFF holds {headers} entries, expected {headers_per_copy * generated // per_copy}")
            print(f"check (PEFF entries = {headers_per_copy} per {per_copy} XML entries x {generated // per_copy}): {headers} entries")
            print(f"  tool / bare parse: wall {harness.ratio(runs, sides[0].label, sides[2].label):.2f}, "
                  f"cpu {harness.ratio(runs, sides[0].label, sides[2].label, 'cpu'):.2f}")
