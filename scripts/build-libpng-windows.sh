#!/usr/bin/env bash
# Cross-builds static zlib and libpng for Windows x86-64 from Debian's
# source packages, inside the build tree, for the icon code of the Windows
# build of the packer. Usage: build-libpng-windows.sh BUILD_DIR
# Leaves BUILD_DIR/png-windows/{include,lib/libz.a,lib/libpng.a}. Does
# nothing when both libraries are already there.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=debian-source.sh
source "$here/debian-source.sh"

build_dir=$(realpath -m "${1:?usage: build-libpng-windows.sh BUILD_DIR}")
deps="$build_dir/deps"
out="$build_dir/png-windows"
[ -f "$out/lib/libz.a" ] && [ -f "$out/lib/libpng.a" ] && [ -f "$out/include/png.h" ] && exit 0

cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
mkdir -p "$deps" "$out/lib" "$out/include"

ls -d "$deps"/zlib-*/zlib.h >/dev/null 2>&1 || fetch_debian_source "$deps" zlib
ls -d "$deps"/libpng1.6-*/png.h >/dev/null 2>&1 || fetch_debian_source "$deps" libpng1.6
zlib_src=$(dirname "$(ls -d "$deps"/zlib-*/zlib.h | head -n 1)")
png_src=$(dirname "$(ls -d "$deps"/libpng1.6-*/png.h | head -n 1)")

# Both libraries are compiled straight from their sources: Debian's zlib
# source leaves out the makefile for MinGW, and libpng ships a
# configuration header for builds without its configure step.
compile_units() {  # compile_units SRC OBJ_DIR INCLUDE_DIR UNIT...
  local src=$1 obj=$2 include=$3
  shift 3
  rm -rf "$obj"
  mkdir -p "$obj"
  for unit in "$@"; do
    "$cc" -O2 -c "$src/$unit.c" -I"$obj" -I"$include" -o "$obj/$unit.o" &
  done
  wait
}

zlib_obj="$deps/zlib-windows-obj"
compile_units "$zlib_src" "$zlib_obj" "$zlib_src" adler32 compress crc32 deflate gzclose gzlib gzread \
  gzwrite infback inffast inflate inftrees trees uncompr zutil
rm -f "$out/lib/libz.a"
"$ar" rcs "$out/lib/libz.a" "$zlib_obj"/*.o
cp "$zlib_src/zlib.h" "$zlib_src/zconf.h" "$out/include/"

# libpng: the library's sources compiled straight, with the configuration
# header libpng ships for builds without its configure step.
png_obj="$deps/libpng-windows-obj"
cp "$png_src/png.h" "$png_src/pngconf.h" "$out/include/"
cp "$png_src/scripts/pnglibconf.h.prebuilt" "$out/include/pnglibconf.h"
compile_units "$png_src" "$png_obj" "$out/include" png pngerror pngget pngmem pngpread pngread pngrio \
  pngrtran pngrutil pngset pngtrans pngwio pngwrite pngwtran pngwutil
rm -f "$out/lib/libpng.a"
"$ar" rcs "$out/lib/libpng.a" "$png_obj"/*.o
echo "zlib and libpng for Windows built from $(basename "$zlib_src") and $(basename "$png_src")"
