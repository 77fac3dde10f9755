#!/usr/bin/env bash
# The in-silico PCR's site search on the real E. coli genome: reading the file, the search per base on
# one thread, and the whole run over the file, at the default rule (100 pairs, 3 mismatches, 2
# perfect 3' bases) and at a few others for comparison, then with degenerate primers.
#
#   bash bench/pcr_scan_bench.sh [PAIRS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_BENCH=ON -DNORVANE_BUILD_EXTENSION=OFF >/dev/null
cmake --build "$build" --target pcr_scan_bench >/dev/null
source bench/bench_data.sh  # shared_reference
genome=$(shared_reference ecoli)
pairs=${1:-100}
for rule in "3 2" "0 2" "1 2" "2 2" "5 2" "3 0"; do
  set -- $rule
  echo "== $pairs pairs, $1 mismatches, $2 perfect 3' bases"
  "$build/bench/pcr_scan_bench" "$genome" "$pairs" "${REPEATS:-5}" "$1" "$2"
done
# Degenerate primers at the default rule: a few IUPAC codes each, and the most a primer may hold.
for codes in 3 6 12; do
  echo "== $pairs pairs with $codes IUPAC codes in each primer, 3 mismatches, 2 perfect 3' bases"
  "$build/bench/pcr_scan_bench" "$genome" "$pairs" "${REPEATS:-5}" 3 2 "$codes"
done
