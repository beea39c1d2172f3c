"""Running threads against -threads: a small whole default SweepPipeline analysis of simulated runs
(20 windows, 20-minute gradient; one run, and three runs in one call) at each thread count, with
the threads of the process in state R (running or ready to run) counted every 5 ms from
/proc/<pid>/task/*/stat.

Per run count and thread count, over --repeats calls: the calls whose count ever went above
-threads plus the documented helper threads (see `-threads` in the README), the largest count
seen, the share of samples above -threads and above -threads plus the helpers, and the largest
count per stage (stages told apart by the tool's progress lines, as run_sweep_scale_bench.py does;
with three runs a stage's line counts from its first run on).

usage: .venv/bin/python bench/run_thread_bound_bench.py [--threads 1,2,4,8] [--runs 1,3]
       [--repeats 3] [--transitions 20000] [--helpers 2] [--work /tmp/thread_bound]
"""
import os
import subprocess
import threading
import time
from pathlib import Path

import harness

from run_sweep_scale_bench import STAGES, simulate  # STAGES: (stage, the progress line that starts it)

SMALL_RUN = ["-windows", "20", "-gradient", "1200"]


def running_threads(pid):
    """Threads of `pid` in state R, or None once the process is gone."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    running = 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "R":
                    running += 1
        except (OSError, IndexError):
            pass
    return running


def sample_run(argv, log_path):
    """Runs argv; returns the samples as (stage, running threads) and the exit status."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    stage = [0]
    samples = []
    done = threading.Event()

    def sample():
        while not done.is_set():
            count = running_threads(proc.pid)
            if count is not None:
                samples.append((stage[0], count))
            time.sleep(0.005)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    with open(log_path, "w") as log:
        for line in proc.stdout:
            log.write(line)
            following = stage[0] + 1
            while following < len(STAGES) and not STAGES[following][1].search(line):
                following += 1
            if following < len(STAGES):
                stage[0] = following
    status = proc.wait()
    done.set()
    sampler.join()
    return samples, status


def main():
    args = harness.arguments(__doc__, threads="1,2,4,8", runs="1,3", transitions=20000, helpers=2,
                             work="/tmp/thread_bound")
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    print(harness.machine_line())
    most_runs = max(int(r) for r in args.runs.split(","))
    runs = []
    for k in range(most_runs):
        run, library = simulate(work, args.build, args.transitions, f"sim{k + 1}", SMALL_RUN)
        runs.append(run)
    print(f"runs {', '.join(r.name for r in runs)}: {runs[0].stat().st_size / 2**20:.0f} MiB each, library "
          f"{args.transitions:,} transitions; helpers counted: {args.helpers}")
    print(f"{'runs':>4} {'threads':>7} {'calls over':>10} {'samples':>8} {'max R':>6} {'> threads':>10} "
          f"{'> +helpers':>11}  max per stage")
    for run_count in [int(r) for r in args.runs.split(",")]:
        for threads in [int(t) for t in args.threads.split(",")]:
            samples = []
            calls_over = 0
            for repeat in range(args.repeats):
                out = work / f"out_{run_count}_{threads}"
                subprocess.run(["rm", "-rf", str(out)], check=True)
                argv = ([str(args.bin / "SweepPipeline"), "-in"] + [str(r) for r in runs[:run_count]] +
                        ["-tr", str(library), "-out_dir", str(out), "-threads", str(threads)])
                log = work / f"log_{run_count}_{threads}_{repeat}.txt"
                call, status = sample_run(argv, log)
                if status != 0:
                    harness.fail(f"SweepPipeline -threads {threads} on {run_count} run(s) exited with {status}; "
                                 f"see {log}")
                calls_over += any(count > threads + args.helpers for _, count in call)
                samples += call
            counts = [count for _, count in samples]
            over = sum(count > threads for count in counts) / max(1, len(counts))
            over_helpers = sum(count > threads + args.helpers for count in counts) / max(1, len(counts))
            per_stage = {}
            for s, count in samples:
                per_stage[s] = max(per_stage.get(s, 0), count)
            stages = ", ".join(f"{STAGES[s][0]} {m}" for s, m in sorted(per_stage.items()))
            print(f"{run_count:>4} {threads:>7} {f'{calls_over}/{args.repeats}':>10} {len(counts):>8} "
                  f"{max(counts, default=0):>6} {over:>10.1%} {over_helpers:>11.1%}  {stages}")

if __name__ == "__main__":
    main()
