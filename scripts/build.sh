#!/usr/bin/env bash
# Installs what is missing, then builds everything: libzstd for Windows, the
# host tools (packer, fixture tools), and the Windows side (launcher kit,
# example application, tests and fixture launchers). Output in build/.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
jobs=$(nproc)

bash "$repo/scripts/install-deps.sh"
bash "$repo/scripts/build-zstd-windows.sh" "$build"

cmake -S "$repo" -B "$build/host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/host" -j"$jobs"

cmake -S "$repo" -B "$build/win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build/win" -j"$jobs"
