#!/usr/bin/env bash
# Builds the pool benchmark (optimised, as shipped) and runs it; extra arguments go to the program,
# e.g. `bash bench/parallel_bench.sh --workers 2 --repeat 31`.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_BENCH=ON -DNORVANE_BUILD_EXTENSION=OFF >/dev/null
cmake --build "$dir" -j2 --target parallel_bench >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$dir/bench/parallel_bench" "$@"
