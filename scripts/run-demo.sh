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

# --- Driving the update ------------------------------------------------------------------

command -v xdotool >/dev/null || die "xdotool is missing (package xdotool)"

# The id of the visible window titled exactly $1, or nothing.
window_id() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}

# The title of the message box on screen, or nothing.
box_on_screen() {
  local title
  for title in "$question_caption" "$error_caption"; do
    if [[ -n $(window_id "$title") ]]; then
      echo "$title"
      return
    fi
  done
}

# Presses the default button of the box titled $1: Yes for a question, OK otherwise.
answer_box() {
  local id
  id=$(window_id "$1")
  [[ -n $id ]] || return 0
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key --clearmodifiers Return
}

# Clicks the Update button of the main window (bbFlash at 16,72 inside it, 105 x 30).
press_update() {
  local id
  id=$(window_id "$main_caption")
  [[ -n $id ]] || die "the main window is not on screen"
  xdotool mousemove --window "$id" 68 87 click 1
}

# What the emulated drives keep, for the summary: "id revision" per drive.
drive_revisions() {
  local scenario=$build_dir/demo/scenario.json
  local id file revision
  for id in $(grep -o '"id": *"[^"]*"' "$scenario" | sed 's/.*"\([^"]*\)"$/\1/'); do
    file=$build_dir/demo/state/$id.json
    revision=
    [[ -f $file ]] && revision=$(grep -o '"revision": *"[^"]*"' "$file" | sed 's/.*"\([^"]*\)"$/\1/')
    if [[ -z $revision ]]; then
      revision=$(grep -A3 "\"id\": *\"$id\"" "$scenario" | grep -o '"revision": *"[^"]*"' | sed 's/.*"\([^"]*\)"$/\1/')
    fi
    echo "$id ${revision:-unknown}"
  done
}

# Per drive of the request log: how many image chunks it received and its completing command.
summarise_requests() {
  local log=$work/requests.jsonl
  [[ -f $log ]] || return 0
  local address
  for address in $(grep -o '"adapter":[0-9]*,"target":[0-9]*' "$log" | sort -u); do
    local adapter=${address#*adapter\":}
    adapter=${adapter%%,*}
    local target=${address##*:}
    local lines chunks commit
    lines=$(grep -F "$address" "$log")
    chunks=$(grep -c '"cdb":"F3 0F 82' <<<"$lines" || true)
    commit=$(grep -o '"cdb":"F3 0F 8[03][^"]*"' <<<"$lines" | tail -n1 | sed 's/"cdb":"\(.*\)"/\1/')
    echo "  adapter $adapter target $target: $chunks image chunks written${commit:+, completed with CDB $commit}"
  done
}

before=$(drive_revisions)
export MAVREK_EMU_LOG=$work/requests.jsonl

start_display
start_program

step=1
shot() {
  local name
  name=$(printf '%02d-%s' "$step" "$1")
  shift
  screenshot "$name" "$@"
  step=$((step + 1))
}

# The administrator prompt comes while the window is being built; Yes goes on.
shot administrator-prompt "$question_caption" "$error_caption" "$main_caption"
box=$(box_on_screen)
if [[ $box == "$question_caption" ]]; then
  answer_box "$box"
fi

# The window, ready to update (or showing why it is not, after an error box).
for _ in $(seq 50); do
  box=$(box_on_screen)
  [[ -z $box ]] || break
  [[ -n $(window_id "$main_caption") ]] && break
  sleep 0.1
done
if [[ -n $(box_on_screen) ]]; then
  shot error "$error_caption" "$question_caption"
  stop_program
  stop_display
  die "the program stopped before its window was ready (see $shots_dir)"
fi
shot window "$main_caption"

press_update
updating_shot_taken=no
# Every box of the update is answered with its default button (Yes, or OK) until the
# program ends: a question about the version, then the final report.
while kill -0 "$program_pid" 2>/dev/null; do
  box=$(box_on_screen)
  if [[ -z $box ]]; then
    if [[ $updating_shot_taken == no ]]; then
      sleep 2
      shot updating "$main_caption"
      updating_shot_taken=yes
    fi
    sleep 0.2
    continue
  fi
  if [[ $box == "$question_caption" ]]; then
    shot message "$question_caption"
  else
    shot error "$error_caption"
  fi
  answer_box "$box"
  sleep 0.5
done

status=0
wait "$program_pid" || status=$?
program_pid=
stop_display

echo
echo "The program ended with exit code $status. The demo drives:"
after=$(drive_revisions)
while read -r id revision; do
  now=$(awk -v id="$id" '$1 == id { print $2 }' <<<"$after")
  if [[ $revision == "$now" ]]; then
    echo "  $id: firmware revision $now (unchanged)"
  else
    echo "  $id: firmware revision $revision -> $now"
  fi
done <<<"$before"
summarise_requests
echo "Screenshots are in $shots_dir. To start again from the drives' original firmware: rm -rf $build_dir/demo/state"
[[ $status -eq 0 ]]
