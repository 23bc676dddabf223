#!/usr/bin/env bash
# Builds tavrin for Linux and for Windows and writes what a user downloads:
#   DIST/tavrin-VERSION-linux-x86_64.tar.gz   tavrin-VERSION/tavrin
#   DIST/tavrin-VERSION-windows-x86_64.zip    tavrin-VERSION/tavrin.exe
# each with README.md (naming the commit it was built from), LICENSE,
# LAUNCHER-NOTICES.txt (the notices of the third-party code inside every
# launcher), licenses/ (the licence texts of the third-party code inside
# the program) and lib/cmake/Tavrin/ (the CMake package); and the npm
# packages (npm/packages.json names them):
#   DIST/npm/tavrin-VERSION.tgz               the tavrin command
#   DIST/npm/tavrin-linux-x64-VERSION.tgz     the Linux program, as above
#   DIST/npm/tavrin-win32-x64-VERSION.tgz     the Windows program, as above
# VERSION is what the built program's --version prints. The archives and
# packages are byte-reproducible: names sorted, every file's time the last
# commit's (or $SOURCE_DATE_EPOCH), owner 0, fixed modes.
#
# usage: release.sh [--no-build] [--build-dir DIR] [--dist DIR]
#   --no-build      use what DIR/host and DIR/win already hold
#   --build-dir     the build tree (default: build/ of this repository)
#   --dist          where the archives go (default: dist/ of this repository)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
dist="$repo/dist"
run_build=1
while (($#)); do
  case "$1" in
    --no-build) run_build=0 ;;
    --build-dir) build=$(realpath -m "${2:?--build-dir needs a folder}"); shift ;;
    --dist) dist=$(realpath -m "${2:?--dist needs a folder}"); shift ;;
    *) echo "usage: release.sh [--no-build] [--build-dir DIR] [--dist DIR]" >&2; exit 2 ;;
  esac
  shift
done

if ((run_build)); then
  if [ "$build" != "$repo/build" ]; then
    echo "release: --build-dir names a tree built already: give --no-build too" >&2
    exit 2
  fi
  bash "$repo/scripts/build.sh" --release
fi

linux_program="$build/host/packer/tavrin"
windows_program="$build/win/packer/tavrin.exe"
for program in "$linux_program" "$windows_program"; do
  [ -f "$program" ] || { echo "release: no $program; run without --no-build" >&2; exit 1; }
done
version=$("$linux_program" --version)
version=${version#tavrin }
case "$version" in
  [0-9]*.[0-9]*.[0-9]*) ;;
  *) echo "release: $linux_program --version gave '$version'" >&2; exit 1 ;;
esac

# The licence texts come from Debian's copyright files: those of the
# packages whose archives the Linux program links (glibc too: it is linked
# statically), and those of the source
# packages that scripts/build-*.sh built (in DIR/deps: zstd for both
# programs, libpng and zlib for Windows). Both programs carry the prebuilt
# launchers, which link zstd, mingw-w64's runtime and winpthreads and the
# GCC runtime.
gcc_major=$(gcc -dumpversion | cut -d. -f1)
doc=/usr/share/doc
source_copyright() {
  local found
  found=$(ls -d "$build"/deps/"$1"-*/debian/copyright 2>/dev/null | head -n 1) || true
  [ -n "$found" ] || { echo "release: no source package $1 in $build/deps; run scripts/build.sh" >&2; return 1; }
  echo "$found"
}
zstd_copyright=$(source_copyright libzstd)
png_copyright=$(source_copyright libpng1.6)
zlib_copyright=$(source_copyright zlib)
linux_licenses=(
  "zstd.txt=$zstd_copyright"
  "libpng.txt=$doc/libpng-dev/copyright"
  "zlib.txt=$doc/zlib1g-dev/copyright"
  "gcc-runtime-linux.txt=$doc/gcc-$gcc_major-base/copyright"
  "gcc-runtime-windows.txt=$doc/gcc-mingw-w64-base/copyright"
  "mingw-w64.txt=$doc/mingw-w64-x86-64-dev/copyright"
  "GPL-3.txt=/usr/share/common-licenses/GPL-3"
  "glibc.txt=$doc/libc6/copyright"
  "LGPL-2.1.txt=/usr/share/common-licenses/LGPL-2.1"
  "GPL-2.txt=/usr/share/common-licenses/GPL-2"
)
windows_licenses=(
  "zstd.txt=$zstd_copyright"
  "libpng.txt=$png_copyright"
  "zlib.txt=$zlib_copyright"
  "gcc-runtime-windows.txt=$doc/gcc-mingw-w64-base/copyright"
  "mingw-w64.txt=$doc/mingw-w64-x86-64-dev/copyright"
  "GPL-3.txt=/usr/share/common-licenses/GPL-3"
)

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null || stat -c %Y "$repo/CMakeLists.txt")}
top="tavrin-$version"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

# The release's README: the repository's, with a note after its title
# naming the source it was built from, which "Rebuilding the Linux tavrin"
# there builds again (glibc is linked in statically: the LGPL asks that a
# user can relink the program with a changed glibc).
commit=$(git -C "$repo" rev-parse HEAD 2>/dev/null) || commit=""
if [ -z "$commit" ]; then
  source_named="a source tree outside git"
elif [ -n "$(git -C "$repo" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  source_named="commit $commit of Tavrin's source, with changes not committed"
else
  source_named="commit $commit of Tavrin's source"
fi
release_readme="$staging/README.md"
{
  head -n 1 "$repo/README.md"
  printf '\n> This is the README of the tavrin %s release, built from %s.\n' "$version" "$source_named"
  tail -n +2 "$repo/README.md"
} >"$release_readme"

cmake_package=(
  "$repo/cmake/package/TavrinConfig.cmake"
  "$repo/cmake/package/TavrinLauncher.cmake"
  "$build/host/TavrinConfigVersion.cmake"
)
for file in "${cmake_package[@]}"; do
  [ -f "$file" ] || { echo "release: no $file; run without --no-build" >&2; exit 1; }
done

# stage_tree KIND PROGRAM STRIP NAME=SOURCE...: the archive's folder in
# staging/KIND/top, stripped program, fixed modes and times.
stage_tree() {
  local kind=$1 program=$2 strip=$3
  shift 3
  local root="$staging/$kind/$top"
  mkdir -p "$root/licenses"
  # A stripped PE file gets a time stamp: the commit's, not now.
  SOURCE_DATE_EPOCH=$epoch "$strip" -o "$root/$(basename "$program")" "$program"
  cp "$release_readme" "$root/README.md"
  cp "$repo/LICENSE" "$root/LICENSE"
  cp "$repo/resources/launcher_notices.txt" "$root/LAUNCHER-NOTICES.txt"
  mkdir -p "$root/lib/cmake/Tavrin"
  cp "${cmake_package[@]}" "$root/lib/cmake/Tavrin/"
  local entry
  for entry in "$@"; do
    [ -f "${entry#*=}" ] || { echo "release: no licence text ${entry#*=}" >&2; exit 1; }
    cp "${entry#*=}" "$root/licenses/${entry%%=*}"
  done
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  chmod 0755 "$root/$(basename "$program")"
  find "$root" -exec touch -h -d "@$epoch" {} +
}

stage_tree linux "$linux_program" strip "${linux_licenses[@]}"
stage_tree windows "$windows_program" x86_64-w64-mingw32-strip "${windows_licenses[@]}"

# stage_npm_package FOLDER PROGRAM: the npm package's folder in
# staging/npm/FOLDER/package, from the package.json that
# npm/write_manifests.js wrote there. The main package (PROGRAM "-")
# holds the tavrin command; a platform's package holds that platform's
# archive folder but its CMake package.
stage_npm_package() {
  local folder=$1 program=$2
  local root="$staging/npm/$folder/package"
  mkdir -p "$root"
  mv "$staging/npm/$folder/package.json" "$root/package.json"
  case "$program" in
    -)
      mkdir -p "$root/bin"
      cp "$repo/npm/tavrin.js" "$root/bin/tavrin.js"
      cp "$repo/npm/packages.json" "$repo/npm/README.md" "$repo/LICENSE" "$root/" ;;
    tavrin | tavrin.exe)
      local kind=linux
      [ "$program" = tavrin.exe ] && kind=windows
      (cd "$staging/$kind/$top" && cp -R README.md LICENSE LAUNCHER-NOTICES.txt licenses "$program" "$root/") ;;
    *) echo "release: npm/packages.json names a program '$program' that no archive holds" >&2; exit 1 ;;
  esac
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  if [ "$program" = - ]; then
    chmod 0755 "$root/bin/tavrin.js"
  else
    chmod 0755 "$root/$program"
  fi
  find "$root" -exec touch -h -d "@$epoch" {} +
}

npm_packages=$(node "$repo/npm/write_manifests.js" "$version" "$staging/npm")
while IFS=$'\t' read -r folder program tarball; do
  stage_npm_package "$folder" "$program"
done <<<"$npm_packages"

# reproducible_tar_gz FOLDER NAME OUT: NAME below FOLDER as a gzipped tar.
reproducible_tar_gz() {
  (cd "$1" &&
    tar --sort=name --format=gnu --mtime="@$epoch" --owner=0 --group=0 --numeric-owner -cf - "$2" |
    gzip -9 -n >"$3")
}

mkdir -p "$dist" "$dist/npm"
tar_out="$dist/$top-linux-x86_64.tar.gz"
zip_out="$dist/$top-windows-x86_64.zip"
# Written beside the final names and renamed, so that a failed run leaves
# no half-written archive under a release name.
reproducible_tar_gz "$staging/linux" "$top" "$tar_out.tmp"
outputs=("$tar_out" "$zip_out")
while IFS=$'\t' read -r folder program tarball; do
  reproducible_tar_gz "$staging/npm/$folder" package "$dist/npm/$tarball.tmp"
  outputs+=("$dist/npm/$tarball")
done <<<"$npm_packages"
rm -f "$zip_out.tmp"
# zip stores local times: UTC keeps them the same on every machine. -X
# leaves out the owner and the Unix times; -@ takes the sorted names.
(cd "$staging/windows" && find "$top" | LC_ALL=C sort | TZ=UTC zip -q -X -9 -@ "$zip_out.tmp")
for output in "${outputs[@]}"; do
  mv "$output.tmp" "$output"
done
for output in "${outputs[@]}"; do
  echo "$output ($(stat -c %s "$output") bytes)"
done
