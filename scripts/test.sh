#!/usr/bin/env bash
# Sets up a fresh Debian machine if needed, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
