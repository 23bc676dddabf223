#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent:
# when every package is present it only checks and returns.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix   # cross compiler for the Windows programs
  wine wine64                  # runs the Windows programs and tests
  cmake make g++ pkg-config    # host build
  libzstd-dev zstd             # host tools (packer) and reference compressor
  googletest                   # GoogleTest sources, built for host and Windows
  dpkg-dev                     # apt-get source unpacks with dpkg-source
  python3                      # the build commands' tests and the benchmarks (not needed to pack)
  libpng-dev zlib1g-dev        # icon tool (host)
  osslsigncode openssl         # Authenticode signing; throw-away test certificates
  zip unzip                    # the Windows release archive (scripts/release.sh) and its test
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm: the release's npm packages (scripts/release.sh) and
# their tests. Debian's packages where the machine has none; a Node.js
# installed otherwise (with its own npm) is kept.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
