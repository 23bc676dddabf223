#!/usr/bin/env bash
# Builds a static libzstd with compression threads for the Linux tavrin
# from Debian's source package, inside the build tree: Debian's own
# libzstd.a has no threads (only its shared library does), and tavrin links
# no shared library beyond glibc's. The Windows builds use the same source.
# Usage: build-zstd-linux.sh BUILD_DIR
# Leaves BUILD_DIR/zstd-linux/{include,lib/libzstd-mt.a}; does nothing when
# it is there already.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=debian-source.sh
source "$here/debian-source.sh"

build_dir=$(realpath -m "${1:?usage: build-zstd-linux.sh BUILD_DIR}")
deps="$build_dir/deps"
out="$build_dir/zstd-linux"
[ -f "$out/lib/libzstd-mt.a" ] && [ -f "$out/include/zstd.h" ] && exit 0

mkdir -p "$deps"
cd "$deps"
ls -d libzstd-*/lib >/dev/null 2>&1 || fetch_debian_source "$deps" libzstd

src=$(ls -d libzstd-*/lib | head -n 1)
src=${src%/lib}
mkdir -p "$out/lib" "$out/include"
# The library's objects for each compiler and set of flags land in a folder
# of their own, so this build does not mix with the Windows ones.
rm -f "$src/lib/libzstd.a"
make -C "$src/lib" -j"$(nproc)" libzstd.a CC=gcc AR=ar \
  CFLAGS="-O3 -DZSTD_MULTITHREAD" LDFLAGS=-pthread ZSTD_LEGACY_SUPPORT=0 >/dev/null
cp "$src/lib/libzstd.a" "$out/lib/libzstd-mt.a"
cp "$src/lib/zstd.h" "$src/lib/zstd_errors.h" "$src/lib/zdict.h" "$out/include/"
echo "libzstd for Linux built from $(basename "$src")"
