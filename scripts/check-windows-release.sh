#!/usr/bin/env bash
# Checks the Windows release archive: its mavrek.exe sits beside the pass-through library that
# reaches real drives, so it must carry no firmware release (the synthetic demo release only
# ever goes beside the emulator library, in the demo folder, which must still carry it); and
# that library offers every entry point the program looks for, the drive claim among them.
# Usage: check-windows-release.sh MAVREK_PACK RELEASE_FOLDER DEMO_PROGRAM
set -euo pipefail
pack=$1 release=$2 demo=$3
fail() { echo "check-windows-release: $*" >&2; exit 1; }

shopt -s nullglob
archives=("$release"/mavrek-*-windows-x64.zip)
((${#archives[@]} > 0)) || fail "no release archive in $release"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for zip in "${archives[@]}"; do
  archive=$(realpath "$zip")
  rm -rf "${unpacked:?}"/*
  (cd "$unpacked" && cmake -E tar xf "$archive") || fail "cannot unpack $zip"
  program=$(find "$unpacked" -name mavrek.exe -print -quit)
  [[ -n $program ]] || fail "$zip holds no mavrek.exe"
  show=$("$pack" show "$program") || fail "mavrek-pack cannot read the mavrek.exe of $zip"
  grep -qx 'target version:   none' <<<"$show" || fail "the mavrek.exe of $zip carries a firmware release: $show"
  library=$(find "$unpacked" -name wnaspi32.dll -print -quit)
  [[ -n $library ]] || fail "$zip holds no wnaspi32.dll"
  exports=$(x86_64-w64-mingw32-objdump -p "$library") || fail "cannot read the exports of the wnaspi32.dll of $zip"
  for entry in GetASPI32SupportInfo SendASPI32Command MavrekAspiExplanations MavrekAspiClaimDrive; do
    grep -qE "^\s+\[ *[0-9]+\] $entry\$" <<<"$exports" || fail "the wnaspi32.dll of $zip does not export $entry"
  done
done

show=$("$pack" show "$demo") || fail "mavrek-pack cannot read $demo"
grep -q '^target version:   "' <<<"$show" || fail "the demo program carries no release: $show"
echo "check-windows-release: the archive's mavrek.exe carries no release, its wnaspi32.dll has every entry point; the demo's mavrek.exe carries the release"
