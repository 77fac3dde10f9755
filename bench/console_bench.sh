#!/usr/bin/env bash
# Builds the benchmarks (optimised) and runs the progress-bar benchmark a few times, so that the
# noise of a shared machine shows. Arguments go to the benchmark: --incs N --threads T.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_BENCH=ON -DNORVANE_BUILD_EXTENSION=OFF >/dev/null
cmake --build "$build" -j2 --target console_bench >/dev/null
for run in 1 2 3; do
  echo "--- run $run"
  "$build/bench/console_bench" "$@"
done
