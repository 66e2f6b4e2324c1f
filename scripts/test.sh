#!/usr/bin/env bash
# Sets up a fresh Debian machine if needed, builds everything and runs the whole test suite:
# the Linux build (preset "default"), then the Windows cross-build (preset "windows"), whose
# suites and window run under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default
ctest --preset default

# --- Windows -------------------------------------------------------------------------------
# One wine prefix in the build tree, created once; its server is kept up for the whole build
# and test run, so that every program starts in a fraction of a second. The window's tests
# need an X server: a private Xvfb.
prefix=$root/build-windows/wine
wineserver=/usr/lib/wine/wineserver
xvfb_pid=

stop_windows_helpers() {
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap stop_windows_helpers EXIT

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $display_file ]] && break
  sleep 0.1
done
[[ -s $display_file ]] || { echo "test.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"

# Wine's desktop process starts with the first program and keeps the display it found.
scripts/wine-run.sh "$prefix" cmd /c exit
WINEPREFIX=$prefix "$wineserver" -p

cmake --preset windows
cmake --build --preset windows
ctest --preset windows
