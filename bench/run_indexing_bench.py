"""Peptide-to-protein indexing (default 20,000 proteins plus reversed decoys, 200,000 peptide hits):
ours with exact matching and with the default ambiguity setting, at one thread and at all threads,
against the scripted approach with pyteomics (digest into a dictionary, then look up; one thread).
Checked before figures: ours gives the same matches and evidences at every thread count; ours (exact)
and pyteomics agree on matched hits and evidences within 0.01% (pyteomics only knows the peptides its
own cleavage rule produces). Floor: cat of both input files.

usage: bench/run_indexing_bench.py [--build DIR] [--proteins N] [--peptides N] [--repeats N]
"""
import re
import subprocess
import tempfile
from pathlib import Path

import harness

args = harness.arguments(__doc__, proteins=20_000, peptides=200_000)
program = str(args.bench_bin / "peptide_indexing")


def found(out):
    return tuple(int(x) for x in re.search(r"matched (\d+) evidences (\d+)", out).groups())


with tempfile.TemporaryDirectory() as work:
    subprocess.run([program, "generate", work, str(args.proteins), str(args.peptides)], check=True, stdout=subprocess.DEVNULL)
    proteome, peptides = str(Path(work) / "proteome.fasta"), str(Path(work) / "peptides.txt")
    print(f"peptide indexing, {args.proteins:,} proteins + decoys, {args.peptides:,} hits; {harness.machine_line()}")
    sides = [
        harness.Side("zelvor exact, 1 thread", [program, "index", work, "exact", "1"], threads="1", result=found,
                     units=args.peptides, unit_name="hits"),
        harness.Side("zelvor default (aaa_max 3), 1 thread", [program, "index", work, "default", "1"], threads="1",
                     result=found, units=args.peptides, unit_name="hits"),
        harness.Side(f"zelvor default (aaa_max 3), {harness.CORES} threads", [program, "index", work, "default", harness.CORES],
                     threads=harness.CORES, result=found, units=args.peptides, unit_name="hits"),
        harness.Side("pyteomics digest + dictionary", [harness.PYTHON, str(harness.BENCH / "indexing_pyteomics.py"), proteome, peptides],
                     threads="1", result=found, units=args.peptides, unit_name="hits", timeout=900),
        harness.cat_floor([proteome, peptides]),
    ]
    runs = harness.measure(sides, repeats=args.repeats)
    harness.check_outputs(sides[1:3], runs, sides[1].label, "matched hits and evidences, any thread count")
    ours, peer = found(runs[sides[0].label][-1].out), found(runs[sides[3].label][-1].out)
    if any(abs(a - b) > 1e-4 * max(a, b) for a, b in zip(ours, peer)):
        harness.fail(f"MISMATCH beyond 0.01%: ours (exact) {ours}, pyteomics {peer}")
    print(f"check (ours exact vs pyteomics within 0.01%): ours {ours}, pyteomics {peer}")
    harness.report(sides, runs, "wall and CPU seconds, peak memory per process")
    print(f"  pyteomics / zelvor exact (both 1 thread): wall {harness.ratio(runs, sides[3].label, sides[0].label):.1f}")
