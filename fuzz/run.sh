#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on), runs each target once over the inputs
# fuzz/regressions/TARGET/ keeps (what fuzzing found and what was mended,
# fixed-<fault>), then fuzzes it for a bounded time from the seed corpus and
# those inputs, keeping what it finds in the build directory for the next
# run. Any crash, sanitizer report, invariant failure or hang fails the
# script; the reproducer is left in the build directory.
#   FUZZ_SECONDS   time per target (default 45: CI's two-core machines give
#                  the fuzz step 180 s of fuzzing, shared by the four
#                  default targets)
#   FUZZ_BUILD     build directory (default build-fuzz)
#   FUZZ_TARGETS   the targets run (default "pack date startup finish":
#                  the pack, the date rules, start-up, and the finishing of
#                  an interrupted pack in place); one input alone is run
#                  with build-fuzz/TARGET_fuzzer FILE
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")  # absolute: the start-up target changes directory
seconds=${FUZZ_SECONDS:-45}
generator=$(command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

# A build directory configured from another source tree (fuzz/ alone) is set
# up afresh from the project; the corpus it holds stays.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$(pwd)" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# The project with the fuzz targets and without the tests.
cmake -S . -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDROVANE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_targets
rm -rf "$build/seeds"
"$build/make_seeds" "$build/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
total=0
for target in ${FUZZ_TARGETS:-pack date startup finish}; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/$target.log"
  regressions=$(pwd)/fuzz/regressions/$target
  [ -d "$regressions" ] || regressions=
  if [ -n "$regressions" ]; then
    set -- "$regressions"/*
    echo "running the $# regression inputs of $target"
    # Files alone, no directory: each runs once and nothing is fuzzed.
    if ! "$build/${target}_fuzzer" -timeout=10 -rss_limit_mb=2048 "$@" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "a regression input of $target failed" >&2
      exit 1
    fi
  fi
  echo "fuzzing $target for ${seconds}s"
  if ! "$build/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=200000 \
      -print_final_stats=1 -artifact_prefix="$build/$target-" \
      "$corpus" "$build/seeds/$target" ${regressions:+"$regressions"} >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $target failed" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "  $target: ${runs:-0} executions"
  total=$((total + ${runs:-0}))
done
echo "fuzzing done: $total executions"
