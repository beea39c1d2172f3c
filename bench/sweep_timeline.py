"""Timeline of a command's busy cores: every 0.1 s the CPU time its threads used since the sample
before (from /proc/<pid>/task/*/stat, so cores in use, 1.0 per fully busy thread), the threads it
has and those in state R (running or ready to run), interleaved with the lines it prints, each with
its time since the start. Stretches where a SweepPipeline run keeps fewer cores busy than -threads
show as low counts between its progress lines.

usage: .venv/bin/python bench/sweep_timeline.py COMMAND [ARG ...] > timeline.txt
"""
import os
import subprocess
import sys
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def thread_times(pid):
    """{thread id: (CPU ticks, state)} of the process, or None once it is gone."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    times = {}
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            times[task] = (int(fields[11]) + int(fields[12]), fields[0])
        except (OSError, IndexError):
            pass
    return times


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    start = time.time()
    proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    rows = []

    def read_lines():
        for line in proc.stdout:
            rows.append((time.time() - start, line.rstrip()))

    reader = threading.Thread(target=read_lines)
    reader.start()
    before, last = {}, time.time()
    while proc.poll() is None:
        times = thread_times(proc.pid)
        now = time.time()
        if times is None:
            break
        # A thread seen for the first time counts from this sample on.
        used = sum(ticks - before[task][0] for task, (ticks, _) in times.items() if task in before)
        running = sum(state == "R" for _, state in times.values())
        if before:
            rows.append((now - start, f"cores {used / TICKS / (now - last):4.1f}  threads {len(times):3d}  R {running}"))
        before, last = times, now
        time.sleep(0.1)
    reader.join()
    status = proc.wait()
    for t, text in sorted(rows, key=lambda row: row[0]):
        print(f"{t:8.2f} {text}")
    print(f"{time.time() - start:8.2f} exit {status}")


if __name__ == "__main__":
    main()
