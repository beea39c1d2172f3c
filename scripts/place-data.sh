#!/usr/bin/env bash
# Copies reference data files (ontologies) from the shared data folder into the build's data path
# (build/share/Zelvor). Files that are absent are reported and skipped; the code falls back or
# fails with a clear message when it needs them.
#   usage: scripts/place-data.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
target_root="$build/share/Zelvor"
shared="$root/../shared/data/ontologies"

# place <relative-target> <shared-data-source>
place() {
  local target="$target_root/$1" source="$shared/$2"
  if [ -f "$source" ]; then
    mkdir -p "$(dirname "$target")"
    if [ ! -f "$target" ] || ! cmp -s "$source" "$target"; then
      cp "$source" "$target.tmp.$$" && mv "$target.tmp.$$" "$target"
    fi
  else
    echo "place-data: $2 not found in $shared; $1 is not installed" >&2
  fi
}

place CHEMISTRY/unimod.obo unimod.obo
place CV/psi-ms.obo psi-ms.obo
