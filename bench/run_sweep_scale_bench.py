"""SweepPipeline at real scale: whole default analyses of simulated dense 2-hour runs (40 windows,
3 s cycle, 1500 noise peaks per spectrum) with large transition lists, per read mode and thread
count, with wall time, CPU time and peak resident memory per stage; the streaming decode of the
same mzML file (mzml_io read) is the floor.

Stages are told apart by the tool's own progress lines (the process runs with progress on); CPU
time is the process's (all threads) between two stage marks, peak memory the largest resident
size sampled every 0.1 s within the stage. With more than one thread the run loads beside the
library preparation, so its loading falls in the stage "library preparation"; "run loading" is
then the prepared library taken for the extraction (read from its file, or from memory where the
tool prepared it), with the wait for the run. One process at a time; one run per case (a case of
2 M transitions takes minutes).

usage: .venv/bin/python bench/run_sweep_scale_bench.py [--transitions 400000,1000000]
       [--threads 1,8] [--modes normal,cache] [--work /tmp/sweep_scale]
"""
import os
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

import harness

# (stage, the line that starts it); the first stage starts with the process.
STAGES = [
    ("library preparation", None),
    ("run loading", re.compile(r"Progress of '(Load PQP file|Take the prepared library from memory)'")),
    ("calibration", re.compile(r"Progress of 'extracting and scoring'")),
    ("extraction + feature rows", re.compile(r"RT calibration of run")),
    ("rescoring", re.compile(r"^Run 1 \(")),
    ("inference + export", re.compile(r"Progress of 'peptide inference")),
]
TICKS = os.sysconf("SC_CLK_TCK")


def user_and_system_seconds(pid):
    """(user s, system s) of the process so far, or None once it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return int(fields[11]) / TICKS, int(fields[12]) / TICKS
    except (OSError, IndexError):
        return None


def cpu_seconds(pid):
    times = user_and_system_seconds(pid)
    return None if times is None else times[0] + times[1]


def rss_mib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def profile(argv, log_path):
    """Runs argv; returns [(stage, wall, cpu, peak MiB)], total wall, total cpu, peak MiB, exit status."""
    start = time.time()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    stage = [0]
    peaks = [0.0] * len(STAGES)
    marks = [(start, 0.0)] + [None] * (len(STAGES) - 1)
    done = threading.Event()

    def sample():
        while not done.is_set():
            rss = rss_mib(proc.pid)
            if rss is not None:
                peaks[stage[0]] = max(peaks[stage[0]], rss)
            time.sleep(0.1)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    last_cpu = 0.0
    with open(log_path, "w") as log:
        for line in proc.stdout:
            now = time.time()
            log.write(f"{now - start:8.2f} {line}")
            cpu = cpu_seconds(proc.pid)
            last_cpu = cpu if cpu is not None else last_cpu
            nxt = stage[0] + 1
            if nxt < len(STAGES) and STAGES[nxt][1].search(line.strip()):
                marks[nxt] = (now, last_cpu)
                stage[0] = nxt
    _, status, usage = os.wait4(proc.pid, 0)
    end = time.time()
    done.set()
    sampler.join()
    total_cpu = usage.ru_utime + usage.ru_stime
    rows = []
    for i, (name, _) in enumerate(STAGES):
        if marks[i] is None:
            continue
        following = next((m for m in marks[i + 1:] if m is not None), (end, total_cpu))
        rows.append((name, following[0] - marks[i][0], following[1] - marks[i][1], peaks[i]))
    return rows, end - start, total_cpu, usage.ru_maxrss / 1024, os.waitstatus_to_exitcode(status)


DENSE_RUN = ["-windows", "40", "-gradient", "7200", "-cycle", "3", "-noise_peaks", "1500"]


def simulate(work, build, transitions, name="dense", shape=DENSE_RUN):
    """The simulated run NAME_<transitions>.mzML of the given simulator options and its library."""
    run = work / f"{name}_{transitions}.mzML"
    library = work / f"lib_{transitions}.tsv"
    if not run.exists():
        simulator = Path(build) / "test-bin" / "DiaRunSimulator"
        subprocess.run([str(simulator), "-out_mzml", str(run), "-out_tsv", str(library), "-out_truth",
                        str(work / f"truth_{transitions}.tsv"), "-transitions", str(transitions)] + shape,
                       check=True, capture_output=True)
    return run, library


def main():
    args = harness.arguments(__doc__, transitions="400000", threads="1,8", modes="normal,cache",
                             work="/tmp/sweep_scale")
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    print(harness.machine_line())
    for transitions in [int(t) for t in args.transitions.split(",")]:
        run, library = simulate(work, args.build, transitions)
        print(f"\nrun {run.name}: {run.stat().st_size / 2**20:.0f} MiB, library {transitions:,} transitions")
        floor = harness.run_measured(harness.Side("floor: streaming decode (mzml_io read)",
                                                  [str(args.bench_bin / "mzml_io"), "read", str(run)], threads="1"))
        print(f"  floor: streaming decode  wall {floor.wall:7.1f} s  cpu {floor.cpu:7.1f} s  "
              f"peak {floor.peak_mib:7.0f} MiB")
        for mode in args.modes.split(","):
            for threads in args.threads.split(","):
                out = work / f"out_{transitions}_{mode}_{threads}"
                subprocess.run(["rm", "-rf", str(out)], check=True)
                argv = [str(args.bin / "SweepPipeline"), "-in", str(run), "-tr", str(library), "-out_dir", str(out),
                        "-threads", threads, "-TargetedDataExtraction:readOptions", mode,
                        "-TargetedDataExtraction:tempDirectory", str(work / "cache")]
                rows, wall, cpu, peak, status = profile(argv, work / f"log_{transitions}_{mode}_{threads}.txt")
                print(f"  SweepPipeline readOptions {mode}, {threads} thread(s): wall {wall:7.1f} s  "
                      f"cpu {cpu:7.1f} s  peak {peak:7.0f} MiB  ({wall / floor.wall:.1f}x the floor)"
                      + ("" if status == 0 else f"  EXIT {status}"))
                for name, stage_wall, stage_cpu, stage_peak in rows:
                    print(f"    {name:28s} wall {stage_wall:7.1f} s  cpu {stage_cpu:7.1f} s  peak {stage_peak:7.0f} MiB")
                subprocess.run(["rm", "-rf", str(out)], check=True)
                if status != 0:
                    sys.exit(1)


if __name__ == "__main__":
    main()
