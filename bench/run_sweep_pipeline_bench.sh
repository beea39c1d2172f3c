#!/usr/bin/env bash
# A whole default SweepPipeline analysis of one simulated run (default 40 windows, 1 h gradient,
# 100,000 transitions: the size of the extraction benchmark) with 1, 2 and 4 threads: wall time
# and peak memory of the whole run, and per stage. The stages after extraction are measured as
# the companion programs that drive the same core calls (ResultRescorer -level ms1ms2,
# ResultInference, ResultTableExport) on the run's kept working file; extraction is the rest of
# the whole run. Then the rescoring beside mokapot on the same feature table, with the
# identifications at 1% FDR and their false discovery proportion against the simulator's truth.
# usage: bench/run_sweep_pipeline_bench.sh [build dir] [work dir] [transitions] [max threads]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
n="${3:-100000}"
max_threads="${4:-4}"
python="$root/.venv/bin/python"
cmake --build "$build" --target SweepPipeline ResultRescorer ResultInference ResultTableExport DiaRunSimulator \
  >/dev/null
mkdir -p "$work"
run="$work/sim_$n.mzML"
if [ ! -f "$run" ]; then
  "$build/test-bin/DiaRunSimulator" -out_mzml "$run" -out_tsv "$work/library_$n.tsv" -out_truth "$work/truth_$n.tsv" \
    -windows 40 -gradient 3600 -transitions "$n" >/dev/null
fi
echo "run: $run ($(( $(stat -c %s "$run") / 1048576 )) MB), library: $n transitions"

# measure LABEL COMMAND...: prints wall seconds and peak MiB of one process.
measure() {
  local label="$1"; shift
  /usr/bin/time -f "%e %M" -o "$work/time" nice -n 10 "$@" >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
  read -r wall peak <"$work/time"
  printf '  %-34s wall %8.2f s  peak %8.1f MiB\n' "$label" "$wall" "$(echo "$peak / 1024" | bc -l)"
  echo "$wall" >"$work/last_wall"
}

for threads in 1 2 4; do
  [ "$threads" -le "$max_threads" ] || continue
  echo "threads $threads"
  out="$work/out_$threads"
  rm -rf "$out"
  measure "SweepPipeline (whole run)" "$build/bin/SweepPipeline" -in "$run" -tr "$work/library_$n.tsv" -out_dir "$out" \
    -workflow:keep_intermediate_files true -threads "$threads" -no_progress
  total=$(cat "$work/last_wall")
  grep -E "at 1% FDR" "$work/out" | sed 's/^/    /'
  grz="$out/SweepPipeline_intermediates/workflow.grz"
  cp "$grz" "$work/stage.grz"
  measure "  rescoring (ms1ms2)" "$build/bin/ResultRescorer" -in "$work/stage.grz" -level ms1ms2 -threads "$threads" \
    -no_progress
  rescoring=$(cat "$work/last_wall")
  measure "  inference (peptide, protein)" "$build/bin/ResultInference" -in "$work/stage.grz" -threads "$threads" \
    -no_progress
  inference=$(cat "$work/last_wall")
  measure "  export (results, 2 matrices)" "$build/bin/ResultTableExport" -in "$work/stage.grz" -out_dir "$work/export" \
    -results:format tsv -threads "$threads" -no_progress
  export_wall=$(cat "$work/last_wall")
  printf '  %-34s wall %8.2f s  (whole run minus the three stages above)\n' "  library prep + extraction" \
    "$(echo "$total - $rescoring - $inference - $export_wall" | bc -l)"
done

echo "rescoring beside mokapot on the same feature table (threads 1 run's working file)"
grz="$work/out_1/SweepPipeline_intermediates/workflow.grz"
peer="$root/tests/python/compare_sweep_rescoring_with_mokapot.py"
"$python" "$peer" ours "$grz" "$(basename "$run")=$work/truth_$n.tsv"
measure "mokapot 0.10 (brew)" "$python" "$peer" mokapot "$grz" "$(basename "$run")=$work/truth_$n.tsv"
grep -E "at 1% FDR" "$work/out"
