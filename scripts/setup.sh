#!/usr/bin/env bash
# Installs every build and test dependency on a fresh Debian machine. Safe to run again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debian_packages=(
  build-essential cmake ninja-build ccache pkg-config
  libsqlite3-dev libssl-dev libxerces-c-dev zlib1g-dev libdeflate-dev libzstd-dev libzip-dev libmsnumpress-dev
  nlohmann-json3-dev libeigen3-dev libxgboost-dev libomp-dev libgtest-dev libgmock-dev
  python3-venv libpwiz-tools
)
# cwltool evaluates the JavaScript expressions of CWL tool descriptions with node.
debian_packages+=(nodejs)
# The test run builds one fuzz target with clang (scripts/fuzz-build-check.sh).
debian_packages+=(clang)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for pkg in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Python venv: pyarrow carries the Arrow/Parquet C++ headers and libraries; the rest are test-only readers.
venv="$root/.venv"
requirements="$root/scripts/requirements.txt"
requirements_nodeps="$root/scripts/requirements-nodeps.txt"
stamp="$venv/.requirements.sha256"
want="$(cat "$requirements" "$requirements_nodeps" | sha256sum | cut -d' ' -f1)"
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
fi
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "setup: installing Python packages into .venv"
  "$venv/bin/pip" install -q --disable-pip-version-check -r "$requirements"
  "$venv/bin/pip" install -q --disable-pip-version-check --no-deps -r "$requirements_nodeps"
  # The wheel ships versioned libraries only; create the unversioned links the linker needs.
  "$venv/bin/python" -c "import pyarrow; pyarrow.create_library_symlinks()"
  echo "$want" > "$stamp"
fi
