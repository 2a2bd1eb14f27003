#!/usr/bin/env bash
# Installs everything the tests need, builds everything (the plug-in, the project's
# host, the tools, the unit tests and the benchmarks) and runs the whole test suite
# with ctest, one test per core. Safe to run again.
#
#   scripts/test.sh [--help]
#
# The build and the tests print their lines as they run; ctest ends with its summary:
# the tests passed out of all, the total time, then the tests it did not run (the
# disabled ones, and any that skip themselves, as one does where the CPU lacks
# AVX-512). A test still running after 10 minutes is stopped and fails (the longest
# take seconds; one that hangs must not hold up CI for ctest's default 25 minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
for arg in "$@"; do
  case "$arg" in
    --help | -h) sed -n '2,13s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown option $arg (it takes none but --help)" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)"
