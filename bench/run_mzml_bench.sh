#!/usr/bin/env bash
# mzML I/O benchmark: generates a large mzML (default 1200 MB) from the real DDA runs of the
# shared data, then measures on the same file, in the same run:
#   ours: full load, streaming read, streaming mzML->mzML transform (MB/s, peak memory);
#   peers: msconvert mzML->mzML, pymzml streaming read (every spectrum's m/z and intensities).
# usage: bench/run_mzml_bench.sh [build dir] [work dir] [megabytes]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
size="${3:-1200}"
data="$root/../shared/data"
python="$root/.venv/bin/python"
cmake --build "$build" --target mzml_io >/dev/null
bench="$build/bench/mzml_io"
[ -x "$bench" ] || bench="$build/bin/mzml_io"
mkdir -p "$work"
big="$work/big.mzML"
if [ ! -f "$big" ]; then
  "$bench" generate "$big" "$size" "$data/dda_yeast/SmallCalibratible_Yeast.mzML" "$data/silac/SilacTest.mzML" \
    "$data/tmt/ms3_tmt11_mouse/MS3_TMT11_Mouse_snip.mzML"
fi
mb=$(( $(stat -c %s "$big") / 1048576 ))
echo "file: $big ($mb MB)"
measure_once() { # label, command...: seconds, MB/s of the input, peak resident memory
  local label="$1"; shift
  /usr/bin/time -f "%e %M" "$@" > /dev/null 2> "$work/time.txt" || { echo "$label failed"; tail -3 "$work/time.txt"; return; }
  read -r secs kb < <(tail -1 "$work/time.txt")
  awk -v l="$label" -v s="$secs" -v k="$kb" -v m="$mb" 'BEGIN { printf "%-28s %8.2f s %8.1f MB/s  peak %8.1f MB\n", l, s, m / s, k / 1024 }'
}
cat > "$work/pymzml_read.py" <<'PY'
import sys, pymzml
n = 0
for s in pymzml.run.Reader(sys.argv[1]):
    n += len(s.mz) + len(s.i)
print(n)
PY
echo "--- ours"
measure_once "zelvor load (in memory)" "$bench" load "$big"
measure_once "zelvor streaming read" "$bench" read "$big"
measure_once "zelvor transform mzML->mzML" "$bench" transform "$big" "$work/ours.mzML"
measure_once "zelvor transform (zlib)" "$bench" transform "$big" "$work/ours_zlib.mzML" zlib
echo "--- peers"
measure_once "msconvert mzML->mzML" msconvert "$big" --mzML -o "$work" --outfile msconvert.mzML
measure_once "msconvert mzML->mzML (zlib)" msconvert "$big" --mzML -z -o "$work" --outfile msconvert_zlib.mzML
measure_once "pymzml streaming read" "$python" "$work/pymzml_read.py" "$big"
rm -f "$work/ours.mzML" "$work/ours_zlib.mzML" "$work/msconvert.mzML" "$work/msconvert_zlib.mzML"
