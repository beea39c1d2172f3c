#!/usr/bin/env bash
# Installs dependencies (scripts/setup.sh), configures and builds into build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs="${ZELVOR_BUILD_JOBS:-$(nproc)}"
# Compiler-cache entries that do not depend on where the checkout lies, so a fresh clone reuses them.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
bash "$root/scripts/place-data.sh" "$root/build"
cmake --build "$root/build" -j "$jobs"
