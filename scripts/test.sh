#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
# The benchmark programs are built too, so a change of the core that breaks one is caught here.
cmake --build "$root/build" -j "${ZELVOR_BUILD_JOBS:-$(nproc)}" --target benchmarks
# So is one fuzz target, with clang, which scripts/fuzz.sh builds them with.
bash "$root/scripts/fuzz-build-check.sh"
cd "$root/build"
ctest --output-on-failure -j "${ZELVOR_TEST_JOBS:-$(nproc)}" "$@"
