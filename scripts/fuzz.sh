#!/usr/bin/env bash
# Builds one libFuzzer target per reader (tests/fuzz/*Fuzz.cpp) with clang and
# -fsanitize=fuzzer,address,undefined into build-fuzz/, seeds a corpus per target from the shared
# data and the test fixtures, and runs the targets.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Environment: ZELVOR_FUZZ_PARALLEL (targets at a time, default 2), ZELVOR_FUZZ_JOBS (build jobs,
# default 2), ZELVOR_FUZZ_RSS_MB (memory limit per target, default 2048). Crashing inputs land in
# build-fuzz/artifacts/<target>/; the summary (executions, coverage, findings, duration per
# target) in build-fuzz/fuzz-summary.tsv. Not part of CI (it runs far longer than its budget).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build-fuzz"
parallel="${ZELVOR_FUZZ_PARALLEL:-2}"
jobs="${ZELVOR_FUZZ_JOBS:-2}"
rss="${ZELVOR_FUZZ_RSS_MB:-2048}"

bash "$root/scripts/setup.sh"
# clang and its libFuzzer runtime come from Debian (setup.sh installs clang too: the test run builds
# one target with it); llvm adds the symbolizer of the sanitizer reports.
fuzz_packages=(clang llvm)
missing=()
for pkg in "${fuzz_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DBUILD_TESTING=OFF -DZELVOR_FUZZ=ON >/dev/null
bash "$root/scripts/place-data.sh" "$build" >/dev/null

all_targets=()
for src in "$root"/tests/fuzz/*Fuzz.cpp; do all_targets+=("$(basename "$src" .cpp)"); done
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then targets=("${all_targets[@]}"); fi
nice -n 19 cmake --build "$build" -j "$jobs" --target "${targets[@]}"

shared="$root/../shared/data"
# Seeds: small files of the formats a target reads (shared data and committed fixtures).
seed_patterns() {
  case "$1" in
    MzMLFuzz) echo "*.mzML" ;;
    MzXMLFuzz) echo "*.mzXML" ;;
    IdXMLFuzz) echo "*.idXML" ;;
    MzIdentMLFuzz) echo "*.mzid *.mzIdentML" ;;
    FeatureXMLFuzz) echo "*.featureXML" ;;
    ConsensusXMLFuzz) echo "*.consensusXML" ;;
    TrafoXMLFuzz) echo "*.trafoXML" ;;
    ParamXMLFuzz) echo "*.ini *.ctd" ;;
    ParamJSONFuzz) echo "*.json" ;;
    FASTAFuzz) echo "*.fasta *.fa" ;;
    OBOFuzz) echo "*.obo" ;;
    TsvFuzz) echo "*.tsv *.csv" ;;
    ParquetFuzz) echo "*.parquet" ;;
    SqMassFuzz) echo "*.sqMass" ;;
    BrukerTdfFuzz) echo "analysis.tdf" ;;
    UniProtXMLFuzz) echo "*.xml" ;;
    TransitionTSVFuzz) echo "*.tsv" ;;
    TransitionPQPFuzz) echo "*.pqp" ;;
    TraMLFuzz) echo "*.TraML *.traML" ;;
    GRZFuzz) echo "*.grz" ;;
    GRZParquetTableFuzz) echo "*.parquet" ;;
    ExperimentalDesignFuzz) echo "*design*.tsv" ;;
    SwathWindowsFuzz) echo "*windows*.txt *swath*.txt" ;;
  esac
}
max_seed=$((256 * 1024))

run_target() {
  local target="$1" corpus="$build/corpus/$1" seeds="$build/seeds/$1" artifacts="$build/artifacts/$1" log="$build/logs/$1.log"
  mkdir -p "$corpus" "$seeds" "$artifacts" "$(dirname "$log")"
  if [ -d "$root/tests/fuzz/seeds/$target" ]; then cp -f "$root/tests/fuzz/seeds/$target"/* "$seeds/"; fi
  if [ "$target" = ParquetFuzz ] || [ "$target" = GRZParquetTableFuzz ]; then
    "$root/.venv/bin/python" "$root/tests/python/write_parquet_sample.py" "$seeds/sample.parquet" >/dev/null 2>&1 || true
  fi
  for pattern in $(seed_patterns "$target"); do
    find "$shared" "$root/tests" -name "$pattern" -type f -size -"$max_seed"c 2>/dev/null | head -n 40 |
      while read -r f; do cp -f "$f" "$seeds/$(echo "$f" | md5sum | cut -c1-12)-$(basename "$f")"; done
  done
  local env_bin=()
  if [ "$target" = BrukerTdfFuzz ] && [ -f "$shared/timstof/synthetic/dia_test.d/analysis.tdf_bin" ]; then
    env_bin=(env "ZELVOR_FUZZ_TDF_BIN=$shared/timstof/synthetic/dia_test.d/analysis.tdf_bin")
  fi
  local start end
  start=$(date +%s)
  # A huge allocation that fails is an error the code handles (Arrow returns a status), as it is
  # outside the sanitizer; larger allocations than -malloc_limit_mb still count as findings.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1}"
  (cd "$build" && "${env_bin[@]}" nice -n 19 "$build/fuzz/$target" "$corpus" "$seeds" -max_total_time="$seconds" \
    -rss_limit_mb="$rss" -malloc_limit_mb="$rss" -timeout=30 -max_len=1048576 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$log" 2>&1) || true
  end=$(date +%s)
  local execs cov findings
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  findings=$(find "$artifacts" -type f | wc -l)
  printf '%s\t%s\t%s\t%s\t%s\n' "$target" "${execs:-0}" "${cov:-0}" "$findings" "$((end - start))" >>"$build/fuzz-summary.tsv"
}

printf 'target\texecutions\tcoverage\tfindings\tseconds\n' >"$build/fuzz-summary.tsv"
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
column -t -s $'\t' "$build/fuzz-summary.tsv"
