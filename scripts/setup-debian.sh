#!/usr/bin/env bash
# Installs the Debian packages Mavrek needs to build, test and run its demo, when missing.
# Quiet and quick when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  dpkg-dev lintian help2man appstream desktop-file-utils
  fonts-dejavu-core
  clang libclang-rt-14-dev
  qemu-system-x86 busybox-static
  xvfb xauth jq
  g++-mingw-w64-x86-64-posix wine64 googletest
  libsystemd-dev dbus-daemon python3-dbusmock
  libsodium-dev minisign libarchive-dev libmount-dev
)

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
