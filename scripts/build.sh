#!/usr/bin/env bash
# Installs what is missing, then builds everything: libzstd, zlib and
# libpng for Windows, libzstd for Linux, the prebuilt launchers and the --exec main module
# (Windows), the tavrin program that carries them and the fixture tools
# (host), then the rest of the Windows side (example application, the
# Windows build of tavrin, tests and fixture launchers, written by tavrin,
# the release archives and npm packages of the tests). Node.js for Windows
# is fetched for the test of the npm package under Wine.
# Output in build/.
# With --demo, only what packing the example application needs: tavrin
# for Linux and its libraries, the prebuilt launchers and the example
# application; not the Windows tavrin.exe (nor the threaded libzstd, zlib
# and libpng for Windows that only it links), no tests. With --release, only the two
# programs scripts/release.sh ships: tavrin for Linux and tavrin.exe.
set -euo pipefail
host_targets=()
win_targets=()
demo=false
case "${1:-}" in
  --demo)
    demo=true
    host_targets=(--target tavrin)
    win_targets=(--target tavrin_exec example_app example_greeting example_app_files) ;;
  --release)
    host_targets=(--target tavrin)
    win_targets=(--target tavrin) ;;
esac
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
jobs=$(nproc)

bash "$repo/scripts/install-deps.sh"
if $demo; then
  bash "$repo/scripts/build-zstd-windows.sh" "$build" --launcher-only
else
  bash "$repo/scripts/build-zstd-windows.sh" "$build"
  bash "$repo/scripts/build-libpng-windows.sh" "$build"
fi
bash "$repo/scripts/build-zstd-linux.sh" "$build"
if [ -z "${1:-}" ]; then
  bash "$repo/scripts/fetch-node-windows.sh" "$build"
fi

cmake -S "$repo" -B "$build/win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build/win" -j"$jobs" --target tavrin_stubs

cmake -S "$repo" -B "$build/host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/host" -j"$jobs" "${host_targets[@]}"

cmake --build "$build/win" -j"$jobs" "${win_targets[@]}"
