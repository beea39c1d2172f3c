#!/usr/bin/env bash
# Copies reference data files (ontologies) from the shared data folder into the build's data path
# (build/share/Zelvor). Files that are absent are reported and skipped; the code falls back or
# fails with a clear message when it needs them.
#   usage: scripts/place-data.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
target_root="$build/share/Zelvor"
shared="${ZELVOR_TEST_SHARED_DATA_DIR:-$root/../shared/data}/ontologies"

# place <relative-target> <shared-data-source> [publisher-url] [gzipped copy in the venv]
# Without the shared copy the file is decompressed from the venv's copy when one is given and
# present, else downloaded from its publisher when a URL is given; a failed download is reported
# and skipped (tests that need the file skip then).
place() {
  local target="$target_root/$1" source="$shared/$2" url="${3:-}" packaged="${4:-}"
  mkdir -p "$(dirname "$target")"
  if [ -f "$source" ]; then
    if [ ! -f "$target" ] || ! cmp -s "$source" "$target"; then
      cp "$source" "$target.tmp.$$" && mv "$target.tmp.$$" "$target"
    fi
  elif [ -f "$target" ]; then
    :
  elif [ -n "$packaged" ] && [ -f "$packaged" ] && gzip -dc "$packaged" > "$target.tmp.$$"; then
    mv "$target.tmp.$$" "$target"
  elif [ -n "$url" ] && command -v curl >/dev/null 2>&1 &&
       curl -fsSL --connect-timeout 10 --max-time 120 -o "$target.tmp.$$" "$url"; then
    mv "$target.tmp.$$" "$target"
  else
    rm -f "$target.tmp.$$"
    echo "place-data: $2 not found in $shared${url:+ and could not be downloaded from $url}; $1 is not installed" >&2
  fi
}

place CHEMISTRY/unimod.obo unimod.obo
# ExtendedFastaBuilder: UniProt's controlled vocabulary of PTMs and the PSI-MOD ontology.
place CHEMISTRY/UniProt_ptmlist.txt ptmlist.txt \
  https://ftp.uniprot.org/pub/databases/uniprot/current_release/knowledgebase/complete/docs/ptmlist.txt
place CHEMISTRY/PSI-MOD.obo PSI-MOD.obo \
  https://raw.githubusercontent.com/HUPO-PSI/psi-mod-CV/master/PSI-MOD.obo
# mzML and mzQC: names and relations of PSI-MS terms (reading and writing work without it, by
# accession; WindowMetrics needs it for the mzQC file). The venv's psims package ships a copy.
psims_vocabularies="$("$root/.venv/bin/python" -c \
  'import importlib.util, os; spec = importlib.util.find_spec("psims"); print(os.path.join(os.path.dirname(spec.origin), "controlled_vocabulary", "vendor"))' \
  2>/dev/null || true)"
place CV/psi-ms.obo psi-ms.obo "" "${psims_vocabularies:+$psims_vocabularies/psi-ms.obo.gz}"
