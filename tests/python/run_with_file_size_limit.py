#!/usr/bin/env python3
"""Runs a program with a cap on the size of every file it writes, as on a full disk.

usage: run_with_file_size_limit.py [--default-sigxfsz] BYTES PROGRAM [ARGS...]

Writes beyond the cap fail with EFBIG (SIGXFSZ is ignored, so the program sees the error
instead of being killed). With --default-sigxfsz the signal keeps its default action (the
program is killed unless it ignores the signal itself). The program replaces this process;
its exit code is returned.
"""
import os
import resource
import signal
import sys

args = sys.argv[1:]
default_signal = bool(args) and args[0] == "--default-sigxfsz"
if default_signal:
    args = args[1:]
if len(args) < 2:
    print(__doc__)
    sys.exit(2)
limit = int(args[0])
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
signal.signal(signal.SIGXFSZ, signal.SIG_DFL if default_signal else signal.SIG_IGN)
os.execv(args[1], args[1:])
