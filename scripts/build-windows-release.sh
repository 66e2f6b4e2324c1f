#!/usr/bin/env bash
# Builds the Windows release archive with the cross-build (preset "windows"):
# build-windows/release/mavrek-<version>-windows-x64.zip. Packing the program runs the packing
# tool under wine, in the build tree's wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset windows
cmake --build --preset windows --target windows-release
ls -l build-windows/release/*.zip
