#!/usr/bin/env bash
# Runs the demo: Mavrek from build/demo, beside the drive emulator library, so that it finds
# emulated drives instead of real ones. Installs what the demo needs and builds its targets first
# (CMake preset "default", target "demo") when needed.
#
# With a display ($DISPLAY set) the program simply opens its window there. Without one,
# mavrek-demo-walkthrough runs the same window in its own process on Qt's offscreen platform,
# answers its boxes, presses Update, saves a picture of each step under build/screenshots/
# (the window's also as docs/mavrek-window.png, the README's picture) and prints what happened
# to each drive.
#
# MAVREK_BUILD_DIR=<dir> runs an already built tree instead (no build step).
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "run-demo: $*" >&2
  exit 1
}

if [[ -n ${MAVREK_BUILD_DIR:-} ]]; then
  build_dir=$(cd "$MAVREK_BUILD_DIR" && pwd)
else
  # Only what the demo needs is installed and built; the test command (scripts/test.sh) adds the
  # rest to the same tree later, without building anything twice.
  scripts/setup-debian.sh demo
  build_dir=$PWD/build
  if [[ ! -f $build_dir/build.ninja ]]; then
    cmake --preset default -DMAVREK_BUILD_TESTS=OFF -DMAVREK_BUILD_BENCHMARKS=OFF
  fi
  cmake --build --preset default --target demo
fi

demo=$build_dir/demo
[[ -f $demo/wnaspi32.so ]] || echo "run-demo: note: no drive library in $demo; the program will find no drives" >&2

if [[ -n ${DISPLAY:-} ]]; then
  [[ -x $demo/mavrek ]] || die "no program at $demo/mavrek (did the build succeed?)"
  exec "$demo/mavrek"
fi

[[ -x $demo/mavrek-demo-walkthrough ]] || die "no walkthrough at $demo/mavrek-demo-walkthrough (did the build succeed?)"
QT_QPA_PLATFORM=offscreen "$demo/mavrek-demo-walkthrough" --screenshots "$build_dir/screenshots"

# The README's picture of the window is refreshed from this run.
window_picture=$(ls "$build_dir"/screenshots/[0-9][0-9]-window.png 2>/dev/null | head -n1)
if [[ -n $window_picture ]]; then
  cp "$window_picture" docs/mavrek-window.png
  echo "the README's picture: docs/mavrek-window.png (from $window_picture)"
fi
