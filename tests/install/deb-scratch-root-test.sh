#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked into a scratch root, its file list, the
# installed commands run through their links on the PATH, the template without a release, and
# a bundle made by the installed mavrek-pack whose program updates emulated drives headless.
#
# usage: deb-scratch-root-test.sh PACKAGE.deb DEMO_FIRMWARE_DIR EMULATOR_LIBRARY SCENARIO
set -euo pipefail

deb=$1
firmware=$2
emulator=$3
scenario=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/mavrek-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

dpkg-deb -x "$deb" "$root"
echo "unpacked $deb into $root"

# --- The file list -----------------------------------------------------------------------
expected="./usr/bin/mavrek -> ../lib/mavrek/mavrek
./usr/bin/mavrek-pack -> ../lib/mavrek/mavrek-pack
./usr/lib/mavrek/mavrek
./usr/lib/mavrek/mavrek-pack
./usr/lib/mavrek/wnaspi32.so
./usr/share/applications/org.mavrek.Mavrek.desktop
./usr/share/doc/mavrek/README.md
./usr/share/doc/mavrek/changelog.gz
./usr/share/doc/mavrek/copyright
./usr/share/icons/hicolor/scalable/apps/mavrek.svg
./usr/share/man/man1/mavrek-pack.1.gz
./usr/share/man/man1/mavrek.1.gz
./usr/share/metainfo/org.mavrek.Mavrek.metainfo.xml"
actual=$(cd "$root" && find . -type f -printf '%p\n' -o -type l -printf '%p -> %l\n' | LC_ALL=C sort)
if [[ $actual != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the package's files differ from the list above (< expected, > found)"
fi
modes=$(cd "$root/usr/lib/mavrek" && stat -c '%n %a' mavrek mavrek-pack wnaspi32.so)
[[ $modes == $'mavrek 755\nmavrek-pack 755\nwnaspi32.so 644' ]] || fail "modes in /usr/lib/mavrek: $modes"
echo "file list and modes as expected"

desktop-file-validate "$root/usr/share/applications/org.mavrek.Mavrek.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.mavrek.Mavrek.metainfo.xml" || fail "metainfo"

# Only what dpkg-shlibdeps found: shared libraries, no extra packages. Signatures need
# libsodium, bundle archives libarchive (package names without their ABI suffix).
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libqt6widgets6 libqt6network6 libsodium libarchive; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
echo "Depends: $depends"

# --- The installed commands, through their links on the PATH -------------------------------
export PATH=$root/usr/bin:$PATH
hash -r
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp
mkdir -m 700 "$work/runtime" "$work/tmp"

version=$(mavrek --version) || fail "mavrek --version failed"
echo "mavrek --version: $version"
[[ $version == "mavrek 2.9"$'\n'"firmware release: target version (none)"* ]] ||
  fail "mavrek --version should name version 2.9 and no firmware release"

show=$(mavrek-pack show "$root/usr/lib/mavrek/mavrek") || fail "mavrek-pack show failed"
grep -qx 'target version:   none' <<<"$show" || fail "the installed template carries a release: $show"
echo "the installed template carries no release"

# --- A bundle made by the installed mavrek-pack ---------------------------------------------
cd "$work"
mavrek-pack bundle --raw "$firmware/raw.bin" --framed "$firmware/framed.bin" --version UB12 \
  --output mavrek-UB12.tar.gz
mkdir unpacked
tar -xzf mavrek-UB12.tar.gz -C unpacked
bundle=$work/unpacked/mavrek-UB12
(cd "$bundle" && sha256sum --strict -c SHA256SUMS)
cmp "$bundle/wnaspi32.so" "$root/usr/lib/mavrek/wnaspi32.so" || fail "the bundle's library is not the installed one"
grep -q 'target version:   "UB12"' "$bundle/README.txt" || fail "the README does not show the release"
grep -q 'target version:   none' <<<"$(mavrek-pack show "$root/usr/lib/mavrek/mavrek")" ||
  fail "making the bundle changed the installed template"

# The bundled program on emulated drives: the drive access library swapped for the emulator
# (the only change to the bundle), started through a symbolic link in another folder, so that
# it finds its library through its own real path.
cp "$emulator" "$bundle/wnaspi32.so"
cp "$scenario" "$bundle/scenario.json"
mkdir "$work/links"
ln -s "$bundle/mavrek" "$work/links/mavrek"
status=0
"$work/links/mavrek" --headless --yes >"$work/headless.out" 2>"$work/headless.err" || status=$?
cat "$work/headless.err"
[[ $status -eq 0 ]] || fail "the bundled program ended with exit code $status"
grep -qF "ASPI library: $bundle/wnaspi32.so" "$XDG_STATE_HOME"/mavrek/run-*.log ||
  fail "the run's log does not name the library beside the bundled program"
for drive in demo-a demo-b; do
  revision=$(grep -o '"revision": *"[^"]*"' "$bundle/state/$drive.json" | grep -o '"[^"]*"$' | tr -d '"')
  [[ $revision == UB12 ]] || fail "emulated drive $drive reports $revision after the update, not UB12"
  echo "emulated drive $drive updated to $revision"
done
echo "PASS"
