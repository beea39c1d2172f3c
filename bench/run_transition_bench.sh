#!/usr/bin/env bash
# Transition list benchmark: a synthetic TSV of N transitions (default 1,000,000) is read into
# the light transition list and converted to a PQP library (time and peak memory), beside
# pyarrow.csv reading the same file in the same run (the parse floor).
# usage: bench/run_transition_bench.sh [build dir] [work dir] [transitions]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
n="${3:-1000000}"
python="$root/.venv/bin/python"
cmake --build "$build" --target transition_list_io >/dev/null
bench="$build/bench-bin/transition_list_io"
mkdir -p "$work"
tsv="$work/transitions_$n.tsv"
[ -f "$tsv" ] || "$bench" generate "$tsv" "$n"
echo "file: $tsv ($(( $(stat -c %s "$tsv") / 1048576 )) MB, $n transitions)"
measure() { # label, command...
  local label="$1"; shift
  /usr/bin/time -f "%e %M" "$@" > "$work/out.txt" 2> "$work/time.txt" || { echo "$label failed"; tail -3 "$work/time.txt"; return; }
  read -r secs kb < <(tail -1 "$work/time.txt")
  awk -v l="$label" -v s="$secs" -v k="$kb" 'BEGIN { printf "%-34s %8.2f s  peak %8.1f MB\n", l, s, k / 1024 }'
}
rm -f "$work/lib.pqp"
measure "zelvor TSV -> light list" "$bench" load "$tsv"
measure "zelvor TSV -> light list -> PQP" "$bench" pqp "$tsv" "$work/lib.pqp"
measure "pyarrow.csv read_csv (parse floor)" "$python" -c "import sys, pyarrow.csv as c; t = c.read_csv(sys.argv[1], parse_options=c.ParseOptions(delimiter='\t')); print(t.num_rows)" "$tsv"
