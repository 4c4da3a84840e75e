#!/usr/bin/env bash
# Builds the library, stand-ins and tests, then runs the test suite.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$top/build"}
shift || true
jobs=$(nproc)
cmake -S "$top" -B "$build" -G Ninja -DSORAVEL_WERROR=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" ${CTEST_ARGS:-}
