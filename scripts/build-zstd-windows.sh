#!/usr/bin/env bash
# Cross-builds a static libzstd for Windows x86-64 from Debian's source
# package, inside the build tree.
# Usage: build-zstd-windows.sh BUILD_DIR [--launcher-only]
# Leaves BUILD_DIR/zstd-windows/{include,lib/libzstd.a,lib/libzstd-mt.a}:
# the single-threaded library that the launcher links (it only decodes),
# and one with compression threads for the Windows packer (not with
# --launcher-only). Does nothing when what is asked for is there already;
# builds only what is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=debian-source.sh
source "$here/debian-source.sh"

build_dir=$(realpath -m "${1:?usage: build-zstd-windows.sh BUILD_DIR}")
deps="$build_dir/deps"
out="$build_dir/zstd-windows"
launcher_only=false
[ "${2:-}" = --launcher-only ] && launcher_only=true
[ -f "$out/lib/libzstd.a" ] && { $launcher_only || [ -f "$out/lib/libzstd-mt.a" ]; } &&
  [ -f "$out/include/zstd.h" ] && exit 0

mkdir -p "$deps"
cd "$deps"
ls -d libzstd-*/lib >/dev/null 2>&1 || fetch_debian_source "$deps" libzstd

src=$(ls -d libzstd-*/lib | head -n 1)
src=${src%/lib}
mkdir -p "$out/lib" "$out/include"
# build_variant NAME EXTRA_CFLAGS: the library's objects for each set of
# flags land in a folder of their own, so the two builds do not mix.
build_variant() {
  [ -f "$out/lib/$1" ] && return 0
  rm -f "$src/lib/libzstd.a"
  make -C "$src/lib" -j"$(nproc)" libzstd.a \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    CFLAGS="-O3 $2" ZSTD_LEGACY_SUPPORT=0 >/dev/null
  cp "$src/lib/libzstd.a" "$out/lib/$1"
}
build_variant libzstd.a ""
$launcher_only || build_variant libzstd-mt.a "-DZSTD_MULTITHREAD"
cp "$src/lib/zstd.h" "$src/lib/zstd_errors.h" "$src/lib/zdict.h" "$out/include/"
echo "libzstd for Windows built from $(basename "$src")"
