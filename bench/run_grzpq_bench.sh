#!/usr/bin/env bash
# GRZPQ archive against the GRZ file on one synthetic feature table: conversion, opening,
# MS2 rescoring and sizes on disc, with the peak memory of the whole run.
# usage: bench/run_grzpq_bench.sh [BUILD_DIR] [ROWS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rows="${2:-200000}"
python="$root/.venv/bin/python"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target grzpq_archive -j3 >/dev/null
"$python" "$root/bench/rescoring_bench.py" write "$work/features.grz" "$rows"
/usr/bin/time -v "$build/bench-bin/grzpq_archive" "$work/features.grz" "$work" 2>"$work/time"
grep "Maximum resident set size" "$work/time" | awk '{printf "peak memory                        %.1f MiB\n", $NF / 1024}'
