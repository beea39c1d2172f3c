#!/usr/bin/env bash
# Builds one libFuzzer target with clang into build-clang/ and runs it over its seeds once, so the
# library keeps building with the compiler scripts/fuzz.sh uses. Without optimisation and
# sanitizers: it checks that the code compiles and links, not what fuzzing finds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-clang"
target=TransitionTSVFuzz
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="-O0 -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-O0 -fsanitize=fuzzer-no-link" \
  -DBUILD_TESTING=OFF -DZELVOR_FUZZ=ON >/dev/null
cmake --build "$build" -j "${ZELVOR_BUILD_JOBS:-$(nproc)}" --target "$target"
"$build/fuzz/$target" -runs=0 "$root/tests/fuzz/seeds/$target"
