#!/usr/bin/env bash
# Rescoring of one synthetic feature table (half targets, of which half true, half decoys):
# ResultRescorer at the MS2 level against mokapot on the same table. Prints wall time, peak
# memory and the identifications at 1% FDR with their false discovery proportion, from one run.
# usage: bench/run_rescoring_bench.sh [BUILD_DIR] [ROWS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rows="${2:-200000}"
python="$root/.venv/bin/python"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target ResultRescorer -j3 >/dev/null
"$python" "$root/bench/rescoring_bench.py" write "$work/features.grz" "$rows"

measure() { # label, command...
  local label="$1"; shift
  /usr/bin/time -v "$@" >"$work/out" 2>"$work/time" || true
  local wall peak
  wall=$(grep "Elapsed (wall clock)" "$work/time" | awk '{print $NF}')
  peak=$(grep "Maximum resident set size" "$work/time" | awk '{print $NF}')
  printf '%-30s wall %8s  peak %7.1f MiB   %s\n' "$label" "$wall" "$(echo "$peak / 1024" | bc -l)" \
    "$(grep -E 'rescored|at 1% FDR' "$work/out" | tr '\n' ' ')"
}

echo "feature table: $rows rows"
cp "$work/features.grz" "$work/ours.grz"
for threads in 1 3; do
  cp "$work/features.grz" "$work/ours.grz"
  measure "ResultRescorer -threads $threads" "$build/bin/ResultRescorer" -in "$work/ours.grz" -level ms2 -no_progress \
    -threads "$threads"
done
"$python" - "$work/ours.grz" "$rows" <<'PY'
import sqlite3, sys
path, rows = sys.argv[1], int(sys.argv[2])
targets = rows // 2
present = int(targets * 0.5)
db = sqlite3.connect(path)
n = f = 0
for fid, q in db.execute("SELECT s.FEATURE_ID, s.QVALUE FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID "
                         "JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE p.DECOY = 0 AND s.QVALUE <= 0.01"):
    n += 1
    f += fid > present
print(f"{'ResultRescorer':>30}: {n} targets at 1% FDR, {f} false (FDP {f / max(n, 1):.4f})")
PY
measure "mokapot 0.10 (brew)" "$python" "$root/bench/rescoring_bench.py" mokapot "$work/features.grz" "$rows"
