#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the main job on bundled data.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"

# Until a tool does real work, show the framework's run road with the test-only probe tool.
export ZELVOR_TOOL_REGISTRY_PATH="$root/tests/registry"
probe="$root/build/test-bin/FrameworkProbe"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$probe" --help
"$probe" -write_ini "$out/probe.ini"
echo "Default parameters written to $out/probe.ini; running with them:"
"$probe" -ini "$out/probe.ini" -action read -count 5
