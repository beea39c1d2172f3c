"""Shared measurement for the benchmarks in bench/.

Every side of a benchmark is a command run as a process of its own. The sides run in turn (A B C A B
C ...) after one warm-up round, so a drift of the machine's speed touches them alike. Per run the
operating system's accounting of that process is read (os.wait4): wall time, CPU time (user +
system) and peak resident memory of exactly that process. A side's output is checked against the
reference side's output with the rule the benchmark states before any figure is printed; a mismatch
ends the benchmark with exit status 1.

Only the Python standard library is used.
"""
import argparse
import gzip
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
PYTHON = str(ROOT / ".venv" / "bin" / "python")
SHARED_DATA = (ROOT / ".." / "shared" / "data").resolve()
CORES = str(os.cpu_count())


def arguments(doc, **options):
    """The options of a driver: --build and --repeats, plus its own (name=default, typed like the
    default). args.bin is the build's tool folder, args.bench_bin its benchmark-program folder."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--repeats", type=int, default=3)
    for name, default in options.items():
        parser.add_argument("--" + name, type=type(default), default=default)
    args = parser.parse_args()
    args.bin = Path(args.build).resolve() / "bin"
    args.bench_bin = Path(args.build).resolve() / "bench-bin"
    return args


def gzipped(path):
    """path + ".gz" at gzip level 1."""
    packed = Path(str(path) + ".gz")
    with open(path, "rb") as source, gzip.open(packed, "wb", compresslevel=1) as target:
        shutil.copyfileobj(source, target, 1 << 20)
    return packed


@dataclass
class Side:
    label: str
    argv: list
    threads: str = "1"                 # stated for every side: "1", "8", "n/a" (I/O only)
    env: dict = field(default_factory=dict)
    # Turns the side's standard output into the value compared with the reference side's (None:
    # not compared, e.g. floors).
    result: Optional[Callable[[str], object]] = None
    timeout: float = 600.0
    units: float = 0.0                 # work per run (e.g. MB, peptides) for a rate column
    unit_name: str = ""
    discard_output: bool = False       # floors that print what they read


@dataclass
class Run:
    wall: float
    cpu: float
    peak_mib: float
    status: int
    out: str


def run_measured(side: Side) -> Run:
    """Runs the side once; figures of exactly this process from wait4."""
    env = dict(os.environ)
    env.update(side.env)
    stdout_path = f"/tmp/bench-harness-{os.getpid()}.out"
    with open(stdout_path, "wb") as sink:
        start = time.perf_counter()
        process = subprocess.Popen(side.argv, stdout=subprocess.DEVNULL if side.discard_output else sink,
                                   stderr=subprocess.STDOUT, env=env)
        deadline = start + side.timeout
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid == process.pid:
                break
            if time.perf_counter() > deadline:
                process.kill()
                os.wait4(process.pid, 0)
                os.unlink(stdout_path)
                raise SystemExit(f"{side.label}: no result within {side.timeout:.0f} s (timeout)")
            time.sleep(0.005)
        wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    with open(stdout_path, "rb") as source:
        out = source.read().decode(errors="replace")
    os.unlink(stdout_path)
    return Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, process.returncode, out)


def measure(sides, repeats=3, warmup=1, accept_status=(0,)):
    """Runs the sides in turn; returns {label: [Run, ...]} of the counted runs. Stops with a message
    when a run fails."""
    runs = {side.label: [] for side in sides}
    for round_index in range(warmup + repeats):
        for side in sides:
            run = run_measured(side)
            if run.status not in accept_status:
                tail = "\n".join(run.out.strip().splitlines()[-5:])
                raise SystemExit(f"{side.label}: exit status {run.status}\n  {shlex.join(side.argv)}\n{tail}")
            if round_index >= warmup:
                runs[side.label].append(run)
    return runs


def check_outputs(sides, runs, reference_label, rule):
    """Compares every side's result (of its last run) with the reference side's; exits 1 on a
    mismatch. `rule` says what is compared, for the report."""
    reference = next(s for s in sides if s.label == reference_label)
    expected = reference.result(runs[reference_label][-1].out)
    print(f"check ({rule}): {reference_label} gives {expected}")
    failed = False
    for side in sides:
        if side.result is None or side.label == reference_label:
            continue
        for run in runs[side.label]:
            got = side.result(run.out)
            if got != expected:
                print(f"  MISMATCH: {side.label} gives {got}")
                failed = True
                break
        else:
            print(f"  same: {side.label}")
    if failed:
        raise SystemExit("outputs differ: no figures")


def report(sides, runs, title):
    print(f"\n{title}")
    print(f"{'side':44} {'threads':>7} {'wall min':>9} {'median':>8} {'cpu med':>8} {'peak MiB':>9} {'rate (median)':>22}")
    for side in sides:
        rs = runs[side.label]
        walls = [r.wall for r in rs]
        median = statistics.median(walls)
        cpu = statistics.median(r.cpu for r in rs)
        peak = statistics.median(r.peak_mib for r in rs)
        rate = f"{side.units / median:,.1f} {side.unit_name}/s" if side.units else ""
        print(f"{side.label:44} {side.threads:>7} {min(walls):9.2f} {median:8.2f} {cpu:8.2f} {peak:9.1f} {rate:>22}")


def compare(sides, reference_label, rule, title, repeats, accept_status=(0,)):
    """Measures the sides, checks their outputs against the reference side's, prints the table."""
    runs = measure(sides, repeats=repeats, accept_status=accept_status)
    check_outputs(sides, runs, reference_label, rule)
    report(sides, runs, title)
    return runs


def ratio(runs, a, b, what="wall"):
    """Median of the pairwise ratios a/b (runs of one round are paired)."""
    pairs = zip(runs[a], runs[b])
    values = [getattr(x, what) / getattr(y, what) for x, y in pairs]
    return statistics.median(values)


def machine_line():
    cores = os.cpu_count()
    load = os.getloadavg()[0]
    return f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {cores} cores (shared machine, load {load:.1f} at start)"


def cat_floor(paths, label="floor: cat to /dev/null"):
    """Reading the files once (page cache warm after the warm-up round)."""
    return Side(label, ["cat"] + [str(p) for p in paths], threads="n/a", discard_output=True)


def fail(message):
    print(message, file=sys.stderr)
    raise SystemExit(1)
