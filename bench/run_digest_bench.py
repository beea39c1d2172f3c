"""Tryptic digestion of a synthetic proteome (default 300,000 proteins, about 130 MB of FASTA, so each
side runs for seconds): our streaming read + digest with peptides as string views and as AASequence
objects, against pyteomics (read + icleave) on the same file. All sides single-threaded. Checked
before figures: every side counts the same proteins and peptides. Floor: cat of the file.

usage: bench/run_digest_bench.py [--build DIR] [--proteins N] [--repeats N]
"""
import re
import subprocess
import tempfile
from pathlib import Path

import harness

args = harness.arguments(__doc__, proteins=300_000)
program = str(args.bench_bin / "digest_proteome")


def counts(out):
    return tuple(int(x) for x in re.search(r"proteins (\d+) peptides (\d+)", out).groups())


with tempfile.TemporaryDirectory() as work:
    fasta = str(Path(work) / "proteome.fasta")
    subprocess.run([program, "synthesise", fasta, str(args.proteins)], check=True)
    mb = Path(fasta).stat().st_size / 2**20
    print(f"digestion (trypsin, 2 missed cleavages, 7-40 residues), {args.proteins:,} proteins, {mb:.0f} MB FASTA; "
          f"{harness.machine_line()}")
    sides = [
        harness.Side("zelvor read + digest (string views)", [program, "views", fasta], threads="1", result=counts),
        harness.Side("zelvor read + digest (AASequence objects)", [program, "objects", fasta], threads="1", result=counts),
        harness.Side("pyteomics read + icleave", [harness.PYTHON, str(harness.BENCH / "digest_pyteomics.py"), fasta], threads="1",
                     result=counts, timeout=900),
        harness.cat_floor([fasta]),
    ]
    runs = harness.measure(sides, repeats=args.repeats)
    harness.check_outputs(sides, runs, sides[0].label, "proteins and peptides counted")
    peptides = counts(runs[sides[0].label][-1].out)[1]
    for side in sides[:3]:
        side.units, side.unit_name = peptides, "peptides"
    harness.report(sides, runs, "wall and CPU seconds, peak memory per process")
    for side in sides[:2]:
        print(f"  pyteomics / {side.label}: wall {harness.ratio(runs, sides[2].label, side.label):.1f}")
