#!/usr/bin/env python3
"""Runs a program with a cap on the size of every file it writes, as on a full disk.

usage: run_with_file_size_limit.py BYTES PROGRAM [ARGS...]

Writes beyond the cap fail with EFBIG (SIGXFSZ is ignored, so the program sees the error
instead of being killed). The program replaces this process; its exit code is returned.
"""
import os
import resource
import signal
import sys

if len(sys.argv) < 3:
    print(__doc__)
    sys.exit(2)
limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
os.execv(sys.argv[2], sys.argv[2:])
