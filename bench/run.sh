#!/usr/bin/env bash
# The launcher's benchmark in one command: installs what the payloads and
# the peer need, builds the packer and the launcher kit, then bench/bench.py
# builds its programs, makes the payloads, packs, and runs everything
# interleaved under one warm Wine server and prints one table.
#
#   bash bench/run.sh [--reps N] [--warmup N] [--out DIR]
#
# Outputs below build/bench (the table also in build/bench/table.txt).
# TAVRIN_BUILD_DIR points at another build tree (default build/).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${TAVRIN_BUILD_DIR:-$repo/build}")
export TAVRIN_BUILD_DIR="$build"

bash "$repo/scripts/install-deps.sh"

# Payload and peer packages: the Python standard library's test suite
# (PSMALL) and npm (the peer's stub comes from its npm package).
missing=()
for p in libpython3.11-testsuite; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

zstd_dir="${TAVRIN_ZSTD_DIR:-$build/zstd-windows}"
[ -f "$zstd_dir/lib/libzstd.a" ] || bash "$repo/scripts/build-zstd-windows.sh" "$(dirname "$zstd_dir")"

# Only what the benchmark needs: the packer and icon tool on the host, the
# launcher kit (libraries, entry, resources, the --exec main module) for
# Windows.
cmake -S "$repo" -B "$build/host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/host" -j2 --target tavrin-pack tavrin-icon
cmake -S "$repo" -B "$build/win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DTAVRIN_ZSTD_DIR="$zstd_dir" >/dev/null
kit_targets=$(sed -n 's/^\(tavrin_[a-z_]*\)$/\1/p' "$build/win/sdk/kit-libraries.txt")
# shellcheck disable=SC2086
cmake --build "$build/win" -j2 --target tavrin_entry tavrin_resources tavrin_exec $kit_targets

# shellcheck source=../scripts/wine-env.sh
source "$repo/scripts/wine-env.sh"
start_warm_wine
trap stop_warm_wine EXIT
TAVRIN_ZSTD_DIR="$zstd_dir" python3 "$repo/bench/bench.py" --build-dir "$build" "$@"
