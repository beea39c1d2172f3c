#!/usr/bin/env bash
# Frames per second and peak memory of the timsTOF reader under each setting, on the shared real
# diaPASEF folder (and its zip archive, made in a temporary folder).
# usage: bench/run_tims_reader_bench.sh [build] [repeats]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
repeats="${2:-40}"
run="$root/../shared/data/timstof/diaPASEF.d"
cmake --build "$build" --target tims_reader >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$run/.." && "$root/.venv/bin/python" -c "import shutil, sys; shutil.make_archive(sys.argv[1], 'zip', '.', 'diaPASEF.d')" "$work/diaPASEF.d")
printf 'setting\tframes/s\tpeaks\tpeak memory (MB)\n'
for setting in as-read ms1-hillbased ms2-hillbased greedy2d dia-sum-1 dia-sum-2 dia-centroid prefilter calibrate; do
  line="$(/usr/bin/time -f "%M" -o "$work/mem" "$build/bench-bin/tims_reader" "$run" "$setting" "$repeats" | tail -n 1)"
  printf '%s\t%d\n' "$line" "$(( $(cat "$work/mem") / 1024 ))" | sed 's/ frames\/s//; s/ peaks//'
done
line="$(/usr/bin/time -f "%M" -o "$work/mem" "$build/bench-bin/tims_reader" "$work/diaPASEF.d.zip" as-read "$repeats" | tail -n 1)"
printf '%s\t%d\n' "${line/as-read/as-read (.d.zip)}" "$(( $(cat "$work/mem") / 1024 ))" | sed 's/ frames\/s//; s/ peaks//'
