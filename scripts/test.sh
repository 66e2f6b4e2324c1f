#!/usr/bin/env bash
# Sets up a fresh Debian machine if needed, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default
ctest --preset default

# The logic's suites again under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-sanitize/): any report fails its run.
cmake --preset sanitize
cmake --build --preset sanitize --target drive_tests package_tests update_tests
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for suite in drive package update; do
  build-sanitize/tests/$suite/${suite}_tests --gtest_brief=1
done
unset ASAN_OPTIONS UBSAN_OPTIONS

# A bounded run of each fuzz target (build-fuzz/), built with clang when clang is there.
if command -v clang++ >/dev/null; then
  cmake --preset fuzz
  cmake --build --preset fuzz
  ctest --preset fuzz
else
  echo "clang++ not found: the fuzz targets are left out (scripts/setup-debian.sh installs clang)"
fi
