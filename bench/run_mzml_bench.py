"""mzML I/O on one generated file (default 300 MB, made from the real DDA runs of the shared data):
  read:      our streaming read and full load against pymzml's streaming read (every spectrum's
             arrays decoded);
  transform: our streaming mzML-to-mzML transform against msconvert, plain and with zlib arrays,
             ours with all cores and pinned to one core, msconvert as it runs (one core);
  floors:    cat of the file, a bare SAX parse of that very file by our XML engine and by expat.
Checked before figures: read sides count the same spectra and peaks; every transform output decodes to
the same arrays as the input (SHA-1 over every decoded array as float64). All paths are absolute
(msconvert's memory depends on it).

usage: bench/run_mzml_bench.py [--build DIR] [--work DIR] [--megabytes N] [--repeats N]
"""
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import harness

args = harness.arguments(__doc__, work="", megabytes=300)
mzml_io, sax = str(args.bench_bin / "mzml_io"), str(args.bench_bin / "XmlSaxParse")
data = harness.SHARED_DATA
msconvert = shutil.which("msconvert") or harness.fail("msconvert not found")

work = Path(args.work).resolve() if args.work else Path(tempfile.mkdtemp(prefix="mzml-bench-"))
work.mkdir(parents=True, exist_ok=True)
big = work / "big.mzML"
if not big.exists():
    subprocess.run([mzml_io, "generate", str(big), str(args.megabytes), str(data / "dda_yeast/SmallCalibratible_Yeast.mzML"),
                    str(data / "silac/SilacTest.mzML"), str(data / "tmt/ms3_tmt11_mouse/MS3_TMT11_Mouse_snip.mzML")],
                   check=True, stdout=subprocess.DEVNULL)
mb = big.stat().st_size / 2**20
print(f"mzML I/O on {big} ({mb:.0f} MB); {harness.machine_line()}")


def counts(out):
    return tuple(int(x) for x in re.search(r"spectra (\d+) peaks (\d+)", out).groups())


def elements(out):
    return int(re.search(r"elements (\d+)", out).group(1))


def digest(path):
    out = subprocess.run([mzml_io, "digest", str(path)], check=True, capture_output=True, text=True).stdout
    return re.search(r"spectra \d+ peaks \d+ sha1 \w+", out).group(0)


# Reading.
sides = [
    harness.Side("zelvor streaming read", [mzml_io, "read", str(big)], threads="1", result=counts, units=mb, unit_name="MB"),
    harness.Side("zelvor full load (in memory)", [mzml_io, "load", str(big)], threads="1", result=counts, units=mb,
                 unit_name="MB"),
    harness.Side("pymzml streaming read", [harness.PYTHON, str(harness.BENCH / "pymzml_read.py"), str(big)], threads="1", result=counts,
                 units=mb, unit_name="MB"),
    harness.Side("floor: bare SAX parse (our XML engine)", [sax, "parse", str(big)], threads="1", result=elements,
                 units=mb, unit_name="MB"),
    harness.Side("floor: bare parse (expat)", [harness.PYTHON, str(harness.BENCH / "xml_expat_count.py"), str(big)], threads="1",
                 result=elements, units=mb, unit_name="MB"),
    harness.cat_floor([big]),
]
sides[-1].units, sides[-1].unit_name = mb, "MB"
runs = harness.measure(sides, repeats=args.repeats)
harness.check_outputs(sides[:3], runs, sides[0].label, "spectra and peaks decoded")
harness.check_outputs(sides[3:5], runs, sides[3].label, "elements of the bare parse")
harness.report(sides, runs, "read: wall and CPU seconds, peak memory per process")
print(f"  pymzml / zelvor streaming read: wall {harness.ratio(runs, sides[2].label, sides[0].label):.2f}")

# Transforming, plain and zlib.
expected = digest(big)
print(f"\ninput arrays: {expected}")
for zlib in (False, True):
    name = "zlib" if zlib else "plain"
    ours, pinned, peer = work / f"ours_{name}.mzML", work / f"ours1_{name}.mzML", work / f"msconvert_{name}.mzML"
    extra = ["zlib"] if zlib else []
    sides = [
        harness.Side(f"zelvor transform ({name})", [mzml_io, "transform", str(big), str(ours)] + extra, threads=harness.CORES,
                     units=mb, unit_name="MB"),
        harness.Side(f"zelvor transform ({name}), one core", ["taskset", "-c", "0", mzml_io, "transform", str(big), str(pinned)]
                     + extra, threads="1 core", units=mb, unit_name="MB"),
        harness.Side(f"msconvert ({name})", [msconvert, str(big), "--mzML"] + (["-z"] if zlib else []) +
                     ["-o", str(work), "--outfile", peer.name], threads="1", units=mb, unit_name="MB"),
    ]
    runs = harness.measure(sides, repeats=args.repeats)
    for path in (ours, pinned, peer):
        got = digest(path)
        if got != expected:
            harness.fail(f"MISMATCH: {path.name} decodes to {got}, the input to {expected}")
    print(f"check (decoded arrays of each output equal the input's): same for {ours.name}, {pinned.name}, {peer.name}")
    harness.report(sides, runs, f"transform {name}: wall and CPU seconds, peak memory per process")
    for side in sides[:2]:
        print(f"  msconvert / {side.label}: wall {harness.ratio(runs, sides[2].label, side.label):.2f}, "
              f"cpu {harness.ratio(runs, sides[2].label, side.label, 'cpu'):.2f}")
    for path in (ours, pinned, peer):
        path.unlink()
if not args.work:
    shutil.rmtree(work)
