#!/usr/bin/env bash
# Builds the library, the host stand-ins and the tests, then runs the test suite.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
#   CTEST_ARGS    extra ctest arguments selecting tests, e.g. "-L threads"; then
#                 only the selected test programs and the shared libraries are built
#   SORAVEL_JOBS  parallel jobs (default: all CPUs)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$top/build"}
shift || true
jobs=${SORAVEL_JOBS:-$(nproc)}
read -r -a ctest_args <<<"${CTEST_ARGS:-}"

cmake -S "$top" -B "$build" -G Ninja -DSORAVEL_WERROR=ON "$@"

# Targets a selection of tests needs: the program of each selected test (a
# test carries the name of the program it runs), plus every shared library
# (stand-ins are opened at run time, so no test program depends on them).
# Fails when a selected test is not named after a build target.
selection_targets() {
  local listing name
  listing=$(ninja -C "$build" -t targets all)
  targets=()
  while IFS= read -r name; do
    grep -qxF -- "$name: phony" <<<"$listing" || return 1
    targets+=("$name")
  done < <(ctest --test-dir "$build" -N "${ctest_args[@]}" | sed -n 's/^ *Test *#[0-9]*: //p')
  if [ ${#targets[@]} -gt 0 ]; then
    mapfile -t -O ${#targets[@]} targets < <(sed -n 's/^\([^:]*\): [A-Z]*_\(SHARED\|MODULE\)_LIBRARY_LINKER_.*/\1/p' <<<"$listing")
  fi
}

if [ ${#ctest_args[@]} -gt 0 ] && selection_targets; then
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build" -j "$jobs" --target "${targets[@]}"
  fi
else
  cmake --build "$build" -j "$jobs"
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_args[@]}"
