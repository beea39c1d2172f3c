#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the main job on bundled data: DIA quality metrics
# of the shared diaPASEF run (per run, per isolation window, and as mzQC).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"

shared="$(cd "$root/.." && pwd)/shared/data/timstof"
run="$shared/diaPASEF.mzML.gz"
[ -f "$run" ] || run="$shared/diaPASEF.d"
if [ ! -e "$run" ]; then
  echo "demo: no diaPASEF run in $shared" >&2
  exit 1
fi
out="$root/build/demo"
mkdir -p "$out"
"$root/build/bin/WindowMetrics" -in "$run" \
  -out "$out/runs.tsv" -out_windows "$out/windows.tsv" -out_mzqc "$out/diaPASEF.mzQC"
echo
echo "Per-run table:       $out/runs.tsv"
echo "Per-window table:    $out/windows.tsv"
echo "mzQC document:       $out/diaPASEF.mzQC"
echo
column -t -s $'\t' "$out/windows.tsv" 2>/dev/null || cat "$out/windows.tsv"
