#!/usr/bin/env bash
# DIA extraction benchmark: a simulated run (default 40 windows, 1 h gradient, 100,000
# transitions) is written by the run simulator, then extracted and scored with 1, 2, 4 threads.
# usage: bench/run_extraction_bench.sh [build dir] [work dir] [transitions] [RT window s] [max threads]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
n="${3:-100000}"
window="${4:-600}"
threads="${5:-4}"
cmake --build "$build" --target dia_extraction DiaRunSimulator >/dev/null
bench="$build/bench-bin/dia_extraction"
mkdir -p "$work"
run="$work/run_$n.mzML"
if [ ! -f "$run" ]; then
  "$build/test-bin/DiaRunSimulator" -out_mzml "$run" -out_tsv "$work/library_$n.tsv" -out_truth "$work/truth_$n.tsv" \
    -windows 40 -gradient 3600 -transitions "$n" >/dev/null
fi
# The simulated RT relation (same for every row of the truth table).
read -r slope intercept < <(awk -F'\t' 'NR == 2 { print $8, $9 }' "$work/truth_$n.tsv")
echo "file: $run ($(( $(stat -c %s "$run") / 1048576 )) MB); RT = $intercept + $slope x library RT"
nice -n 10 "$bench" "$run" "$work/library_$n.tsv" "$slope" "$intercept" "$window" "$threads"
