#!/usr/bin/env bash
# The launcher's benchmark in one command: installs what the payloads and
# the peer need, builds the packer and the launcher kit, then bench/bench.py
# builds its programs, makes the payloads, packs, and runs everything
# interleaved under one warm Wine server and prints one table.
#
#   bash bench/run.sh [--reps N] [--warmup N] [--out DIR]
#   bash bench/run.sh --exe-only [--reps N] [--reference-exe CMD --reference-build DIR]
#
# --exe-only runs only the rows of writing a launcher (bench/bench_exe.py):
# tavrin exe against cp, and the start latency of written launchers (with
# an earlier, linking tavrin-exe as the reference when given); it needs no
# peer and no stand-ins.
# Outputs below build/bench (the table also in build/bench/table.txt).
# TAVRIN_BUILD_DIR points at another build tree (default build/).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${TAVRIN_BUILD_DIR:-$repo/build}")
export TAVRIN_BUILD_DIR="$build"

bash "$repo/scripts/install-deps.sh"

exe_only=false
if [ "${1:-}" = --exe-only ]; then
  exe_only=true
  shift
fi

# Payload and peer packages: the Python standard library's test suite
# (PSMALL) and npm (the peer's stub comes from its npm package).
missing=()
for p in libpython3.11-testsuite; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
$exe_only || command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

zstd_dir="${TAVRIN_ZSTD_DIR:-$build/zstd-windows}"
[ -f "$zstd_dir/lib/libzstd.a" ] || bash "$repo/scripts/build-zstd-windows.sh" "$(dirname "$zstd_dir")"
# The host tavrin links a threaded libzstd built from Debian's source.
bash "$repo/scripts/build-zstd-linux.sh" "$build"

# Only what the benchmark needs: the prebuilt launchers, the --exec main
# module and the launcher's libraries (the stand-ins link them) for
# Windows, then the tavrin program that carries them; and the benchmark's
# own launchers (scanner stand-in, serial unpack) with the host program
# that writes launchers from them (bench/CMakeLists.txt).
cmake -S "$repo" -B "$build/win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DTAVRIN_ZSTD_DIR="$zstd_dir" >/dev/null
cmake --build "$build/win" -j2 --target tavrin_stubs tavrin_launcher
$exe_only || cmake --build "$build/win" -j2 --target tavrin_bench_stubs
cmake -S "$repo" -B "$build/host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/host" -j2 --target tavrin
$exe_only || cmake --build "$build/host" -j2 --target bench_launcher_writer
# node.exe for Windows, for the Node.js application's rows.
$exe_only || bash "$repo/scripts/fetch-node-windows.sh" "$build"

# shellcheck source=../scripts/wine-env.sh
source "$repo/scripts/wine-env.sh"
start_warm_wine
trap stop_warm_wine EXIT
if $exe_only; then
  python3 "$repo/bench/bench_exe.py" --build-dir "$build" --zstd-dir "$zstd_dir" "$@"
else
  TAVRIN_ZSTD_DIR="$zstd_dir" python3 "$repo/bench/bench.py" --build-dir "$build" "$@"
fi
