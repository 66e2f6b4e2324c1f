#!/usr/bin/env bash
# Sets up a fresh Debian machine if needed, builds everything and runs the whole test suite:
# the Linux build (preset "default"), its suites under the sanitizers (preset "sanitize"), the
# fuzz targets (preset "fuzz"), then the Windows cross-build (preset "windows"), whose suites and
# window run under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default
ctest --preset default

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/,
# built at -O1 with line tables only: 40% less build time than -O2 -g): any report fails its test,
# child processes included (exit code 99). The sanitizer options and the leak suppressions come
# from the test preset; the tests labelled no_sanitize (the Debian package, the real-kernel
# guests) run in the default suite only.
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize

# A bounded run of each fuzz target (build-fuzz/), built with clang when clang is there.
if command -v clang++ >/dev/null; then
  cmake --preset fuzz
  cmake --build --preset fuzz
  ctest --preset fuzz
else
  echo "clang++ not found: the fuzz targets are left out (scripts/setup-debian.sh installs clang)"
fi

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

# The first program makes the prefix; once its server has ended, a persistent one takes over
# (a server that is still running refuses -p). The second program starts wine's desktop and
# device services, which keep the display they find and live as long as the server: started by
# a test instead, they would hold its output open and ctest would wait for them.
scripts/wine-run.sh "$prefix" cmd /c exit
WINEPREFIX=$prefix "$wineserver" -w
WINEPREFIX=$prefix "$wineserver" -p
scripts/wine-run.sh "$prefix" cmd /c exit

cmake --preset windows
cmake --build --preset windows
ctest --preset windows

# The Windows release archive, as scripts/build-windows-release.sh makes it; its program must
# carry no firmware release beside the pass-through library.
cmake --build --preset windows --target windows-release
scripts/check-windows-release.sh build/bin/mavrek-pack build-windows/release build-windows/demo/mavrek.exe
