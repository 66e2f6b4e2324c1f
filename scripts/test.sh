#!/usr/bin/env bash
# Sets up a fresh Debian machine if needed, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default
ctest --preset default

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/,
# built at -O1 with line tables only: 40% less build time than -O2 -g): any report fails its test,
# child processes included (exit code 99). The sanitizer options and the leak suppressions come
# from the test preset; the tests labelled no_sanitize (the Debian package, the real-kernel
# guests) run in the default suite only.
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize

# A bounded run of each fuzz target (build-fuzz/), built with clang when clang is there.
if command -v clang++ >/dev/null; then
  cmake --preset fuzz
  cmake --build --preset fuzz
  ctest --preset fuzz
else
  echo "clang++ not found: the fuzz targets are left out (scripts/setup-debian.sh installs clang)"
fi
