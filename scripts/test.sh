#!/usr/bin/env bash
# Sets up a fresh Debian machine if needed, builds everything and runs the whole test suite:
# the Linux build (preset "default"), the Windows cross-build (preset "windows"), whose suites and
# window run under wine, the whole suite again under the sanitizers (preset "sanitize"), and the
# fuzz targets (preset "fuzz").
#
# Builds and suites overlap. While one tree's suite runs in the foreground, the next tree is built
# in the background at the lowest CPU priority (nice 19): it gets the processor time the suite
# leaves idle (the Windows window's suite mostly waits on wine) and almost none that a test wants,
# so the tests keep their timing. A background build writes to its tree's build.log, shown when it
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default

# --- Background builds -----------------------------------------------------------------------
build_pid=
build_name=

# start_build NAME COMMAND...: runs COMMAND in the background, its output in build-NAME.log.
start_build() {
  build_name=$1
  shift
  echo "test.sh: building \"$build_name\" in the background (log: $root/build-$build_name.log)"
  "$@" >"$root/build-$build_name.log" 2>&1 &
  build_pid=$!
}

# Waits for the background build; ends the script, with the log's end, when it failed.
finish_build() {
  local status=0
  wait "$build_pid" || status=$?
  build_pid=
  if ((status != 0)); then
    echo "test.sh: the \"$build_name\" build failed (exit $status); the end of build-$build_name.log:" >&2
    tail -n 80 "$root/build-$build_name.log" >&2
    exit "$status"
  fi
  echo "test.sh: \"$build_name\" built"
}

niced_build() {
  cmake --preset "$1" && nice -n 19 cmake --build --preset "$1"
}

# --- Windows helpers -------------------------------------------------------------------------
# One wine prefix in the build tree, created once; its server is kept up for the whole build and
# test run, so that every program starts in a fraction of a second. The window's tests need an X
# server: a private Xvfb, given to the Windows commands only (the Linux suites must not see it).
prefix=$root/build-windows/wine
wineserver=/usr/lib/wine/wineserver
xvfb_pid=

stop_helpers() {
  if [[ -n $build_pid ]]; then
    kill -- "-$build_pid" 2>/dev/null || kill "$build_pid" 2>/dev/null || true
    wait "$build_pid" 2>/dev/null || true
  fi
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap stop_helpers EXIT
# Each background build is a process group of its own, so that stopping the script stops it whole.
set -m

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $display_file ]] && break
  sleep 0.1
done
[[ -s $display_file ]] || { echo "test.sh: Xvfb did not start" >&2; exit 1; }
windows_display=":$(head -n1 "$display_file")"
rm -f "$display_file"

# The first program makes the prefix; once its server has ended, a persistent one takes over
# (a server that is still running refuses -p). The second program starts wine's desktop and
# device services, which keep the display they find and live as long as the server: started by
# a test instead, they would hold its output open and ctest would wait for them. The server runs
# at normal priority, whatever builds beside it.
prepare_wine() {
  export DISPLAY=$windows_display
  scripts/wine-run.sh "$prefix" cmd /c exit
  WINEPREFIX=$prefix "$wineserver" -w
  WINEPREFIX=$prefix "$wineserver" -p
  scripts/wine-run.sh "$prefix" cmd /c exit
}

windows_build() {
  prepare_wine && DISPLAY=$windows_display niced_build windows
}

# --- The suites ------------------------------------------------------------------------------
start_build windows windows_build
ctest --preset default
finish_build

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/,
# built at -O1 with line tables only, the tests' own code at -Og): any report fails its test,
# child processes included (exit code 99). The sanitizer options and the leak suppressions come
# from the test preset; the tests labelled no_sanitize (the Debian package, the real-kernel
# guests) run in the default suite only.
start_build sanitize niced_build sanitize
DISPLAY=$windows_display ctest --preset windows
# The Windows release archive, as scripts/build-windows-release.sh makes it; its program must
# carry no firmware release beside the pass-through library.
DISPLAY=$windows_display cmake --build --preset windows --target windows-release
scripts/check-windows-release.sh build/bin/mavrek-pack build-windows/release build-windows/demo/mavrek.exe
finish_build

# A bounded run of each fuzz target (build-fuzz/), built with clang when clang is there.
have_clang=false
command -v clang++ >/dev/null && have_clang=true
if $have_clang; then
  start_build fuzz niced_build fuzz
fi
ctest --preset sanitize
if $have_clang; then
  finish_build
  ctest --preset fuzz
else
  echo "clang++ not found: the fuzz targets are left out (scripts/setup-debian.sh installs clang)"
fi
