#!/usr/bin/env bash
# Installs what is missing, builds what the example needs (not the tests),
# packs the example application (examples/) into one executable with
# bin/tavrin pack and runs it under Wine with a few arguments, showing
# its output and exit code.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

bash "$repo/scripts/build.sh" --demo

app="$build/win/examples/app"
exe="$build/example.exe"
"$repo/bin/tavrin" pack --product "Tavrin Example" "$app" example_app.dll "$exe"
echo "Packed $app into $exe ($(stat -c %s "$exe") bytes)."

# shellcheck source=wine-env.sh
source "$repo/scripts/wine-env.sh"
start_warm_wine
trap stop_warm_wine EXIT

echo "Running: example.exe hello \"two words\" --exit 3"
set +e
wine "$exe" hello "two words" --exit 3 </dev/null
status=$?
set -e
echo "Exit code: $status"
