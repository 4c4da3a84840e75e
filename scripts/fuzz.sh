#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan over the whole build)
# and runs each for a bounded time from its committed seeds. A crash, a
# sanitizer report, a leak, a timeout or running out of memory fails the run,
# and its input is kept in the target's artifact folder.
# Usage: scripts/fuzz.sh [build-dir] [seconds per target]
#   SORAVEL_JOBS   build jobs, and targets run side by side (default: all CPUs)
#   FUZZ_TARGETS   the targets to run, e.g. "config frame" (default: every folder of fuzz/corpus)
#   FUZZ_OUT       folder for the corpora, logs and artifacts (default: <build-dir>/fuzz-runs)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$top/build-fuzz"}
seconds=${2:-60}
jobs=${SORAVEL_JOBS:-$(nproc)}
out=${FUZZ_OUT:-"$build/fuzz-runs"}

read -r -a targets <<<"${FUZZ_TARGETS:-$(cd "$top/fuzz/corpus" && echo *)}"

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DSORAVEL_WERROR=ON -DSORAVEL_FUZZ=ON \
  -DSORAVEL_BUILD_TESTS=OFF -DSORAVEL_BUILD_TOOLS=ON -DSORAVEL_BUILD_PYTHON=OFF
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"
# One target: a fresh corpus seeded from the committed one (new inputs stay
# out of the source tree), the library logging into nowhere at full level.
run_target() {
  local name=$1 dir="$out/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$top/fuzz/corpus/$name"/* "$dir/corpus/"
  SORAVEL_LOG_FILE=/dev/null "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=300 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/fuzz.log" 2>&1
}

failed=()
pids=()
names=()
finish_one() {
  local pid=$1 name=$2
  if wait "$pid"; then
    echo "fuzz_$name: no finding in ${seconds}s ($(grep -h '^stat::number_of_executed_units' "$out/$name/fuzz.log" |
      awk '{print $2}') runs, $(grep -ho 'cov: [0-9]*' "$out/$name/fuzz.log" | tail -1))"
  else
    echo "fuzz_$name: FINDING, see $out/$name/fuzz.log and $out/$name/artifacts/"
    tail -n 60 "$out/$name/fuzz.log"
    failed+=("$name")
  fi
}
for name in "${targets[@]}"; do
  if [ ${#pids[@]} -ge "$jobs" ]; then
    finish_one "${pids[0]}" "${names[0]}"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
  run_target "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  finish_one "${pids[$i]}" "${names[$i]}"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found something in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, no finding"
