#!/usr/bin/env bash
# Places data files that are not kept in the repository into the build's data path
# (build/share/Zelvor). Add further files below. Safe to run again.
#   CV/psi-ms.obo   the PSI-MS ontology (names and relations of mzML CV terms)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data_dir="${1:-$root/build}/share/Zelvor"
shared="$root/../shared/data"

place() { # relative target, source file, how to get it when missing
  local target="$data_dir/$1" source="$2" hint="$3"
  mkdir -p "$(dirname "$target")"
  if [ -f "$source" ]; then
    if ! cmp -s "$source" "$target" 2>/dev/null; then
      cp "$source" "$target.tmp.$$" && mv "$target.tmp.$$" "$target"
    fi
  elif [ ! -f "$target" ]; then
    echo "place-data: $1 is not available ($source missing); $hint" >&2
  fi
}

place "CV/psi-ms.obo" "$shared/ontologies/psi-ms.obo" \
  "mzML files still read and write, but CV term names and relations are unknown. Get psi-ms.obo from the PSI-MS release (HUPO-PSI/psi-ms-CV) and copy it to $data_dir/CV/."
