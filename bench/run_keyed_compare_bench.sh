#!/usr/bin/env bash
# Keyed comparison of two 5-million-row Parquet tables: KeyedTableCompare (or, before the program is
# built, the core comparison in build/bin/keyed_compare) against the same comparison in pyarrow.
# Prints time and peak memory of both, from one run.
# usage: bench/run_keyed_compare_bench.sh [BUILD_DIR] [ROWS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rows="${2:-5000000}"
python="$root/.venv/bin/python"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target keyed_compare -j4 >/dev/null
cmake --build "$build" --target KeyedTableCompare -j4 >/dev/null 2>&1 || true
"$python" "$root/bench/keyed_compare_data.py" "$work" "$rows"

measure() { # label, command...
  local label="$1"; shift
  /usr/bin/time -v "$@" >"$work/out" 2>"$work/time" || true
  local wall peak
  wall=$(grep "Elapsed (wall clock)" "$work/time" | awk '{print $NF}')
  peak=$(grep "Maximum resident set size" "$work/time" | awk '{print $NF}')
  printf '%-34s wall %8s  peak %7.1f MiB   %s\n' "$label" "$wall" "$(echo "$peak / 1024" | bc -l)" "$(grep -E 'differences|further|RESULT' "$work/out" | tr '\n' ' ')"
}

tool="$build/bin/KeyedTableCompare"
for threads in 1 4 8; do
  if [[ -x "$tool" ]]; then
    measure "KeyedTableCompare -threads $threads" "$tool" -in1 "$work/first.parquet" -in2 "$work/second.parquet" -pk id \
      -threads "$threads" -max_reported 5 -verbose 2
  else
    measure "keyed_compare (threads $threads)" "$build/bin/keyed_compare" "$work/first.parquet" "$work/second.parquet" id "$threads"
  fi
done
measure "pyarrow join + compare" "$python" "$root/bench/keyed_compare_pyarrow.py" "$work/first.parquet" "$work/second.parquet" id
