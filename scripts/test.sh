#!/usr/bin/env bash
# Sets up a fresh Debian machine if needed, builds everything and runs the whole test suite:
# the Linux build (preset "default"), the Windows cross-build (preset "windows"), whose suites and
# window run under wine, the whole suite again under the sanitizers (preset "sanitize"), and the
# fuzz targets (preset "fuzz").
#
# Builds and suites overlap. Once the default tree is built, one background job builds the other
# trees one after another at the lowest CPU priority (nice 19), while the suites of the trees
# already built run in the foreground: the builds get the processor time the suites leave idle
# (the real-kernel guests and the Windows window's suite mostly wait) and almost none that a test
# wants, so the tests keep their timing. Each background build writes build-<tree>.log, whose end
# is shown when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default

# The time since the start, for the lines that say where the run is.
elapsed() { printf '%d min %02d s' $((SECONDS / 60)) $((SECONDS % 60)); }

# --- Background builds -----------------------------------------------------------------------
# One background job builds the other trees one after another, each as soon as the one before is
# built, and leaves each tree's exit status in $build_state/<tree>.
build_state=$(mktemp -d)
build_pid=

build_tree() {
  case $1 in
    windows) prepare_wine && DISPLAY=$windows_display niced_build windows ;;
    *) niced_build "$1" ;;
  esac
}

niced_build() {
  cmake --preset "$1" && nice -n 19 cmake --build --preset "$1"
}

build_in_background() {
  local tree status
  for tree in "$@"; do
    echo "test.sh: $(elapsed): building \"$tree\" in the background (log: $root/build-$tree.log)"
    status=0
    build_tree "$tree" >"$root/build-$tree.log" 2>&1 || status=$?
    echo "$status" >"$build_state/$tree"
    ((status == 0)) || return "$status"
  done
}

# Waits until the background job has built TREE; ends the script, with the log's end, when the
# build failed or the job ended without building it.
wait_for_tree() {
  local tree=$1 status
  while [[ ! -e $build_state/$tree ]]; do
    if ! kill -0 "$build_pid" 2>/dev/null && [[ ! -e $build_state/$tree ]]; then
      echo "test.sh: the background builds ended before \"$tree\" was built" >&2
      exit 1
    fi
    sleep 1
  done
  status=$(<"$build_state/$tree")
  if ((status != 0)); then
    echo "test.sh: the \"$tree\" build failed (exit $status); the end of build-$tree.log:" >&2
    tail -n 80 "$root/build-$tree.log" >&2
    exit "$status"
  fi
  echo "test.sh: $(elapsed): \"$tree\" built"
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
  rm -rf "$build_state"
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
# (Run where errexit does not hold, so each step is chained.)
prepare_wine() {
  export DISPLAY=$windows_display
  scripts/wine-run.sh "$prefix" cmd /c exit &&
    WINEPREFIX=$prefix "$wineserver" -w &&
    WINEPREFIX=$prefix "$wineserver" -p &&
    scripts/wine-run.sh "$prefix" cmd /c exit
}

# --- The suites ------------------------------------------------------------------------------
have_clang=false
command -v clang++ >/dev/null && have_clang=true
trees=(windows sanitize)
$have_clang && trees+=(fuzz)
build_in_background "${trees[@]}" &
build_pid=$!

ctest --preset default

# The Windows suites under wine, the window's on the private X server.
wait_for_tree windows
DISPLAY=$windows_display ctest --preset windows
# The Windows release archive, as scripts/build-windows-release.sh makes it; its program must
# carry no firmware release beside the pass-through library.
DISPLAY=$windows_display cmake --build --preset windows --target windows-release
scripts/check-windows-release.sh build/bin/mavrek-pack build-windows/release build-windows/demo/mavrek.exe

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/,
# built at -O1 with line tables only, the tests' own code at -Og): any report fails its test,
# child processes included (exit code 99). The sanitizer options and the leak suppressions come
# from the test preset; the tests labelled no_sanitize (the Debian package, the real-kernel
# guests) run in the default suite only.
wait_for_tree sanitize
ctest --preset sanitize

# A bounded run of each fuzz target (build-fuzz/), built with clang when clang is there.
if $have_clang; then
  wait_for_tree fuzz
  ctest --preset fuzz
else
  echo "clang++ not found: the fuzz targets are left out (scripts/setup-debian.sh installs clang)"
fi
echo "test.sh: $(elapsed): every suite passed"
