#!/usr/bin/env bash
# Builds and runs the ExtendedFastaBuilder benchmark (bench/peff_convert.cpp): a generated
# UniProtKB XML of at least SIZE_MB (default 1024) MB, plain and gzipped, in a temporary folder.
#   usage: bench/run_peff_bench.sh [SIZE_MB] [SMALL_MB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake --build "$root/build" -j 4 --target ExtendedFastaBuilder peff_convert >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/peff_bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$root/build/bin/peff_convert" --size-mb "${1:-1024}" --small-mb "${2:-128}" --work "$work" \
  --tool "$root/build/bin/ExtendedFastaBuilder" --data "$root/../shared/data/uniprot"
