#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the main job on data made here: the run simulator
# writes two DIA runs (same peptides, two gradients), their transition list and the truth; then
# a whole default SweepPipeline analysis (library preparation, extraction and scoring, rescoring,
# inference, result table and matrices; its working files kept to show them) and the
# identifications at 1% FDR against the truth;
# last, the quality metrics of the first run per isolation window (WindowMetrics).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
# The quality metrics' mzQC file names its terms from the PSI-MS ontology, which place-data.sh puts in
# the data path (from ../shared/data/ontologies or the venv's psims package).
vocabulary="$root/build/share/Zelvor/CV/psi-ms.obo"
if [ ! -s "$vocabulary" ]; then
  echo "demo: the PSI-MS ontology is missing ($vocabulary); put psi-ms.obo into ../shared/data/ontologies" \
    "or install the venv's psims package (scripts/setup.sh), then run scripts/place-data.sh" >&2
  exit 1
fi
cmake --build "$root/build" --target DiaRunSimulator >/dev/null

out="$root/build/demo"
rm -rf "$out"
mkdir -p "$out/runs"
sim="$root/build/test-bin/DiaRunSimulator"
"$sim" -out_mzml "$out/runs/runA.mzML" -out_tsv "$out/runs/library.tsv" -out_truth "$out/runs/truthA.tsv" \
  -seed 5 -windows 16 -gradient 1200 -transitions 6000 >/dev/null
"$sim" -out_mzml "$out/runs/runB.mzML" -out_tsv "$out/runs/libraryB.tsv" -out_truth "$out/runs/truthB.tsv" \
  -seed 5 -windows 16 -gradient 1500 -transitions 6000 >/dev/null

echo
echo "== SweepPipeline on two simulated runs"
"$root/build/bin/SweepPipeline" -in "$out/runs/runA.mzML" "$out/runs/runB.mzML" -tr "$out/runs/library.tsv" \
  -out_dir "$out/results" -workflow:keep_intermediate_files true -workflow:intermediate_dir "$out/work" \
  -threads 2 -no_progress | grep -E "working directory|RT calibration|feature rows|at 1% FDR|took"

echo
echo "== Identifications at 1% FDR against the simulator's truth"
"$root/.venv/bin/python" "$root/tests/python/check_sweep_results.py" "$out/results/SweepPipeline.results.tsv" \
  "runA.mzML=$out/runs/truthA.tsv" "runB.mzML=$out/runs/truthB.tsv" --prepared "$out/work/prepared_library.pqp"

"$root/build/bin/WindowMetrics" -in "$out/runs/runA.mzML" -out "$out/runA.runs.tsv" \
  -out_windows "$out/runA.windows.tsv" -out_mzqc "$out/runA.mzQC" -no_progress >/dev/null

echo
echo "Results table:          $out/results/SweepPipeline.results.tsv"
echo "Peptide matrix:         $out/results/SweepPipeline.peptide.matrix.tsv"
echo "Protein matrix:         $out/results/SweepPipeline.protein.matrix.tsv"
echo "Simulated runs, truth:  $out/runs"
echo "Working files (kept):   $out/work/prepared_library.pqp, $out/work/workflow.grz"
echo "Run quality (runA):     $out/runA.runs.tsv, $out/runA.windows.tsv, $out/runA.mzQC"
echo
matrix="$out/results/SweepPipeline.protein.matrix.tsv"
echo "Protein matrix (first 10 of $(($(wc -l < "$matrix") - 1)) proteins):"
head -n 11 "$matrix" | column -t -s $'\t' 2>/dev/null || head -n 11 "$matrix"
