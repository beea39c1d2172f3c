"""User and system CPU per stage of one SweepPipeline run: the stages as run_sweep_scale_bench.py tells
them apart (the tool's progress lines), the process's user and system CPU read from /proc/<pid>/stat
at each stage's first line, the totals from the operating system's accounting of the process.

usage: .venv/bin/python bench/sweep_stage_cpu.py build/bin/SweepPipeline -in RUN -tr LIST -out_dir OUT -threads N
"""
import os
import subprocess
import sys
import time

from run_sweep_scale_bench import STAGES, user_and_system_seconds


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    start = time.time()
    proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    marks = [(STAGES[0][0], 0.0, 0.0, 0.0)]
    last = (0.0, 0.0)
    for line in proc.stdout:
        last = user_and_system_seconds(proc.pid) or last
        following = len(marks)
        if following < len(STAGES) and STAGES[following][1].search(line.strip()):
            marks.append((STAGES[following][0], time.time() - start, *last))
    _, status, usage = os.wait4(proc.pid, 0)
    marks.append(("end", time.time() - start, usage.ru_utime, usage.ru_stime))
    for (name, wall, user, system), (_, next_wall, next_user, next_system) in zip(marks, marks[1:]):
        cpu = next_user - user + next_system - system
        print(f"{name:28s} wall {next_wall - wall:6.2f} user {next_user - user:6.2f} "
              f"system {next_system - system:5.2f} CPU {cpu:6.2f}")
    end = marks[-1]
    print(f"{'whole run':28s} wall {end[1]:6.2f} user {end[2]:6.2f} system {end[3]:5.2f} CPU {end[2] + end[3]:6.2f}")
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
