# Sourced by the build and test scripts: the Wine settings under which the
# Windows programs and tests run. The prefix lives in the build tree.
: "${TAVRIN_BUILD_DIR:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
export WINEPREFIX="$TAVRIN_BUILD_DIR/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko prompts; a crash ends at once with its exception code.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

# Creates the prefix once per build tree.
ensure_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w
  fi
}

# Starts a persistent server for a run of many programs, and Wine's own
# services with their output on /dev/null: a service that inherited a test's
# output pipe would keep that pipe open, and the test's reader waiting,
# after the test ended. stop_warm_wine ends them.
start_warm_wine() {
  ensure_wine_prefix
  wineserver -p 2>/dev/null || true  # already running: keep it
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

stop_warm_wine() {
  wineserver -k 2>/dev/null || true
}
