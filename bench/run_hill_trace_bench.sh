#!/usr/bin/env bash
# Hill-based MS1 feature detection: HillTraceDetector against biosaur2 on the same synthetic run
# of (default) 2400 MS1 spectra with known peptides, and on the real yeast DDA run with its
# identifications: wall time, peak resident memory, features, peptides (or PSMs) found.
# usage: bench/run_hill_trace_bench.sh [build dir] [work dir] [spectra] [peptides]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
spectra="${3:-2400}"
peptides="${4:-15000}"
python="$root/.venv/bin/python"
biosaur2="$root/.venv/bin/biosaur2"
cmake --build "$build" --target hill_trace_data HillTraceDetector >/dev/null
generator="$build/bench-bin/hill_trace_data"
mkdir -p "$work"
run="$work/synthetic_ms1.mzML"
if [ ! -f "$run" ]; then
  "$generator" "$run" "$work/truth.tsv" "$spectra" "$peptides"
fi
measure() { # label, command...: wall seconds and peak resident memory
  local label="$1"; shift
  /usr/bin/time -f "%e %M" "$@" > "$work/$label.log" 2> "$work/$label.time" || { echo "$label failed"; tail -5 "$work/$label.time"; exit 1; }
  read -r secs kb < <(tail -1 "$work/$label.time")
  awk -v l="$label" -v s="$secs" -v k="$kb" 'BEGIN { printf "%-22s %8.2f s  peak %8.1f MB\n", l, s, k / 1024 }'
  echo "$secs" > "$work/$label.secs"
}
echo "run: $run ($spectra MS1 spectra, $peptides peptides)"
measure HillTraceDetector "$build/bin/HillTraceDetector" -in "$run" -out "$work/ours.featureXML" -out_tsv "$work/ours.tsv" -no_progress -threads 1
measure biosaur2 "$biosaur2" "$run" -o "$work/peer.tsv" -nprocs 1
"$python" "$root/bench/hill_trace_truth.py" "$work/truth.tsv" "$work/ours.tsv" HillTraceDetector
"$python" "$root/bench/hill_trace_truth.py" "$work/truth.tsv" "$work/peer.tsv" biosaur2 s
awk -v a="$(cat "$work/HillTraceDetector.secs")" -v b="$(cat "$work/biosaur2.secs")" 'BEGIN { printf "speed-up: %.1fx\n", b / a }'
# The real yeast DDA run (24 MS1 spectra) and its identifications: PSMs with a feature.
yeast="$root/../shared/data/dda_yeast"
if [ -f "$yeast/SmallCalibratible_Yeast.mzML" ]; then
  cp "$yeast/SmallCalibratible_Yeast.mzML" "$work/yeast.mzML"
  "$build/bin/HillTraceDetector" -in "$work/yeast.mzML" -out "$work/yeast.featureXML" -out_tsv "$work/yeast.ours.tsv" -no_progress >/dev/null
  "$biosaur2" "$work/yeast.mzML" -o "$work/yeast.peer.tsv" >/dev/null 2>&1
  "$python" "$root/bench/hill_trace_identified.py" "$work/yeast.mzML" "$yeast/SmallCalibratible_Yeast.mzID" "$work/yeast.ours.tsv" HillTraceDetector
  "$python" "$root/bench/hill_trace_identified.py" "$work/yeast.mzML" "$yeast/SmallCalibratible_Yeast.mzID" "$work/yeast.peer.tsv" biosaur2
fi
