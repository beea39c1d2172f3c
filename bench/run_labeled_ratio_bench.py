"""Channel-ratio accuracy of HeavyLightQuant on generated labelled runs: SILAC duplex and triplex at exact
centroids and at centroids merged within 8 ppm, dimethyl duplex and triplex with deuterium retention-time
shifts of 0, 1.5 and 3 s at both resolutions. Each set: 60 random peptides in two runs (SilacRunGenerator,
seed 7 unless --seed), quantified by HeavyLightQuant. Then dense dimethyl triplex sets at the three shifts and
8 ppm: 600 peptides, 100 of them identified in the first run only, match between runs on. Each consensusXML is
checked against the truth table by tests/python/check_generated_ratios.py (an ElementTree reader of its own).
Prints per set the ratios within 10 % of the truth, the median and largest |log2 error| and the elutions
reported twice; with --worst N the N worst ratios of each set; with --interference 1 the ratios and misses of each set
split by interference (labeled_ratio_interference.py: another peptide's isotope within 12 ppm and 15 s of the
ratio's channels).

usage: bench/run_labeled_ratio_bench.py [--build DIR] [--seed N] [--worst N] [--only TEXT] [--interference 1]
"""
import re
import subprocess
import tempfile
from pathlib import Path

import harness
import labeled_ratio_interference

args = harness.arguments(__doc__, seed=7, worst=0, only="", interference=0)
generator = str(Path(args.build).resolve() / "test-bin" / "SilacRunGenerator")
tool = str(args.bin / "HeavyLightQuant")
checker = str(harness.ROOT / "tests" / "python" / "check_generated_ratios.py")

SILAC = {"2": "[][Lys8,Arg10]", "3": "[][Lys4,Arg6][Lys8,Arg10]"}
DIMETHYL = {"2": "[Dimethyl0][Dimethyl4]", "3": "[Dimethyl0][Dimethyl4][Dimethyl8]"}
SETS = [("SILAC", plex, "0", ppm) for plex in ("2", "3") for ppm in ("0", "8")]
SETS += [("dimethyl", plex, shift, ppm) for plex in ("2", "3") for shift in ("0", "1.5", "3") for ppm in ("0", "8")]
SETS = [(*s, False) for s in SETS] + [("dimethyl", "3", shift, "8", True) for shift in ("0", "1.5", "3")]


def run(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        harness.fail(f"{' '.join(argv)}: exit {done.returncode}\n{done.stderr}")
    return done.stdout


print(f"set, ratios within 10 %, median / max |log2 error|; seed {args.seed}; {harness.machine_line()}")
totals = [0, 0]
for kind, plex, shift, ppm, dense in SETS:
    name = f"{kind} {plex}-plex shift {shift} s, {ppm} ppm" + (", dense" if dense else "")
    if args.only and args.only not in name:
        continue
    with tempfile.TemporaryDirectory() as work:
        generate = [generator, work, plex, "2", str(args.seed), "0", "--peptides", "600" if dense else "60", "--deuterium-shift", shift,
                    "--resolution", ppm] + (["--transfers", "100"] if dense else [])
        if kind == "dimethyl":
            generate.append("--dimethyl")
        run(generate)
        labels = (DIMETHYL if kind == "dimethyl" else SILAC)[plex]
        out = str(Path(work) / "out.consensusXML")
        run([tool, "-in", f"{work}/run1.mzML", f"{work}/run2.mzML", "-ids", f"{work}/run1.idXML", f"{work}/run2.idXML", "-labels", labels,
             "-out_cxml", out, "-no_progress", "-threads", "1"] + (["-match_between_runs", "true"] if dense else []))
        check = subprocess.run([harness.PYTHON, checker, work, out, "0", "0.1375"], capture_output=True, text=True).stdout
        interference = labeled_ratio_interference.split(work, out) if args.interference else None
    figures = re.search(r"ratios: (\d+), median \|log2 error\| ([\d.na]+), max ([\d.na]+), within 10%: (\d+)", check)
    ratios, median, largest, within = int(figures.group(1)), figures.group(2), figures.group(3), int(figures.group(4))
    twice = check.count("elution reported twice")
    print(f"  {name:43s} {within:4d} / {ratios:4d} ({100.0 * within / max(1, ratios):5.1f} %), median {median}, max {largest}"
          + (f", {twice} elution(s) reported twice" if twice else ""))
    if interference:
        (n_in, miss_in), (n_out, miss_out) = interference
        print(f"      interfered: {miss_in} of {n_in} miss ({100.0 * miss_in / max(1, n_in):.1f} %); others: {miss_out} of {n_out} "
              f"({100.0 * miss_out / max(1, n_out):.1f} %)")
    if args.worst > 0:
        misses = [line for line in check.splitlines() if "true" in line and "ratio" in line]
        misses.sort(key=lambda line: -abs(float(re.search(r"ratio ([\d.e+-]+)", line).group(1)) /
                                          float(re.search(r"true ([\d.e+-]+)", line).group(1)) - 1.0))
        for line in misses[:args.worst]:
            print("      " + line)
    if not dense:
        totals[0] += within
        totals[1] += ratios
if totals[1]:
    print(f"  all sets but the dense ones: {totals[0]} / {totals[1]} within 10 %")
