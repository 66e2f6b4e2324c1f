#!/usr/bin/env bash
# Runs the demo: Mavrek from build/demo, beside the drive emulator library, so that it finds
# emulated drives instead of real ones. Builds first (CMake preset "default") when needed.
#
# With a display ($DISPLAY set) the program simply opens its window there. Without one,
# mavrek-demo-walkthrough runs the same window in its own process on Qt's offscreen platform,
# answers its boxes, presses Update, saves a picture of each step under build/screenshots/
# and prints what happened to each drive.
#
# MAVREK_BUILD_DIR=<dir> runs an already built tree instead (no build step).
set -euo pipefail
cd "$(dirname "$0")/.."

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
  build_dir=$PWD/build
  [[ -f $build_dir/build.ninja ]] || cmake --preset default
  cmake --build --preset default
fi

demo=$build_dir/demo
[[ -f $demo/wnaspi32.so ]] || echo "run-demo: note: no drive library in $demo; the program will find no drives" >&2

if [[ -n ${DISPLAY:-} ]]; then
  [[ -x $demo/mavrek ]] || die "no program at $demo/mavrek (did the build succeed?)"
  exec "$demo/mavrek"
fi

[[ -x $demo/mavrek-demo-walkthrough ]] || die "no walkthrough at $demo/mavrek-demo-walkthrough (did the build succeed?)"
QT_QPA_PLATFORM=offscreen exec "$demo/mavrek-demo-walkthrough" --screenshots "$build_dir/screenshots"
