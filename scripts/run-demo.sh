#!/usr/bin/env bash
# Runs the demo: mavrek from build/demo, beside the drive emulator library, so that it finds
# emulated drives instead of real ones. Builds first (CMake preset "default") when needed.
#
# With a display ($DISPLAY set) the program simply runs on it. Without one, the script starts
# a private Xvfb server, runs the program there, saves screenshots under build/screenshots/
# and ends the program and the server cleanly.
#
# MAVREK_BUILD_DIR=<dir> runs an already built tree instead (no build step).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

die() {
  echo "run-demo: $*" >&2
  exit 1
}

if [[ -x scripts/setup-debian.sh ]]; then
  scripts/setup-debian.sh
fi

if [[ -n ${MAVREK_BUILD_DIR:-} ]]; then
  build_dir=$(cd "$MAVREK_BUILD_DIR" && pwd)
else
  build_dir=$root/build
  [[ -f $build_dir/build.ninja ]] || cmake --preset default
  cmake --build --preset default
fi

program=$build_dir/demo/mavrek
[[ -x $program ]] || die "no program at $program (did the build succeed?)"
[[ -f $build_dir/demo/wnaspi32.so ]] || echo "run-demo: note: no drive library in $build_dir/demo; the program will find no drives" >&2

if [[ -n ${DISPLAY:-} ]]; then
  exec "$program"
fi

# --- Headless run on Xvfb ----------------------------------------------------------------

shot_tool=$build_dir/tools/screenshot/mavrek-screenshot
[[ -x $shot_tool ]] || die "no screenshot tool at $shot_tool"
command -v Xvfb >/dev/null || die "Xvfb is missing (package xvfb)"

# The titles of the program's windows: the main window, its questions and information, and
# its error boxes, which have no caption of their own.
readonly main_caption=" Tolvane v2.9"
readonly question_caption="Tolvane"
readonly error_caption="Error"
readonly all_captions=("$main_caption" "$question_caption" "$error_caption")

shots_dir=$build_dir/screenshots
work=$(mktemp -d "${TMPDIR:-/tmp}/mavrek-demo.XXXXXX")
xvfb_pid=
program_pid=

cleanup() {
  if [[ -n $program_pid ]] && kill -0 "$program_pid" 2>/dev/null; then
    kill -KILL "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  if [[ -n $xvfb_pid ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it to the given descriptor.
start_display() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if [[ -s $work/display ]]; then
      DISPLAY=":$(head -n1 "$work/display")"
      export DISPLAY
      echo "Xvfb runs on display $DISPLAY"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/xvfb.log" >&2
  die "Xvfb did not start"
}

# The program gets runtime and temporary folders of its own, so that a copy running on the
# desktop does not take this run for a second start.
start_program() {
  mkdir -m 700 "$work/runtime"
  XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/runtime QT_QPA_PLATFORM=xcb \
    "$program" >"$work/program.log" 2>&1 &
  program_pid=$!
  echo "started $program (pid $program_pid)"
}

# screenshot NAME TITLE...: waits until a window with one of the titles shows, then saves
# the whole screen as build/screenshots/NAME.png.
screenshot() {
  local name=$1
  shift
  local waits=()
  for title in "$@"; do waits+=(--wait-for "$title"); done
  mkdir -p "$shots_dir"
  if ! "$shot_tool" "${waits[@]}" --timeout 30 "$shots_dir/$name.png" >/dev/null; then
    echo "run-demo: windows on screen:" >&2
    "$shot_tool" --list >&2 || true
    die "no screenshot $name"
  fi
  echo "screenshot: $shots_dir/$name.png"
}

# Ends the program as a user would: close every box and window it shows (a closed question
# answers No, a closed main window ends the program) until it has ended.
stop_program() {
  for _ in $(seq 40); do
    kill -0 "$program_pid" 2>/dev/null || break
    "$shot_tool" --close "${all_captions[@]}" >/dev/null || true
    sleep 0.25
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    echo "run-demo: the program did not close; terminating it" >&2
    kill -TERM "$program_pid" 2>/dev/null || true
    sleep 2
  fi
  local status=0
  wait "$program_pid" || status=$?
  program_pid=
  echo "program ended with exit code $status"
  [[ $status -eq 0 ]] || { cat "$work/program.log" >&2; return 1; }
}

stop_display() {
  kill -TERM "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}

start_display
start_program

# The steps of the run. The first window on screen is the administrator prompt when drives
# answer, otherwise the main window or its error box.
screenshot 01-window "${all_captions[@]}"

stop_program
stop_display
