#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ and runs CTest there. Any sanitizer report fails the test that caused it.
#
#   scripts/sanitize.sh [CTEST ARGS...]
#
# Environment: ZELVOR_SANITIZE_JOBS (build and test jobs, default 2). Not part of CI (it runs
# longer than its budget).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-sanitize"
jobs="${ZELVOR_SANITIZE_JOBS:-2}"

bash "$root/scripts/setup.sh"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
bash "$root/scripts/place-data.sh" "$build"
nice -n 19 cmake --build "$build" -j "$jobs"
# Leaks of the third-party libraries (Xerces' and Arrow's process-wide state) are not ours; an
# allocation too large for any machine fails as it would without the sanitizer (the caller sees
# the failure); every other report ends the process with an error.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
nice -n 19 ctest --output-on-failure -j "$jobs" "$@"
