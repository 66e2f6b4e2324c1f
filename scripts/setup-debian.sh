#!/usr/bin/env bash
# Installs the Debian packages Mavrek needs, when missing: with "demo" only what the demo needs,
# otherwise everything the whole test command needs as well.
# Quiet and quick when everything is present.
set -euo pipefail

# What the demo needs: the compiler and build tools, Qt, and the libraries the program links.
demo_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev nlohmann-json3-dev libcli11-dev
  libsystemd-dev libsodium-dev libarchive-dev libmount-dev
  help2man fonts-dejavu-core
)
# What the whole test command needs besides: the test and benchmark libraries, the Debian
# package's checks, clang for the fuzz targets, QEMU for the real-kernel runs, Xvfb, the Windows
# cross-build and wine, a private system bus, and minisign to check our signatures.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev googletest
  dpkg-dev lintian appstream desktop-file-utils
  clang libclang-rt-14-dev
  qemu-system-x86 busybox-static
  xvfb xauth jq
  g++-mingw-w64-x86-64-posix wine64
  dbus-daemon python3-dbusmock
  minisign
)

case ${1:-all} in
  demo) packages=("${demo_packages[@]}") ;;
  all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: setup-debian.sh [demo|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
