#!/usr/bin/env bash
# Installs, builds and runs every test: the host tests, then the Windows
# tests under one warm Wine server.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

bash "$repo/scripts/build.sh"

# shellcheck source=wine-env.sh
source "$repo/scripts/wine-env.sh"
start_warm_wine
trap stop_warm_wine EXIT

status=0
ctest --test-dir "$build/host" --output-on-failure -j"$(nproc)" </dev/null || status=1
ctest --test-dir "$build/win" --output-on-failure -j"$(nproc)" </dev/null || status=1
exit $status
