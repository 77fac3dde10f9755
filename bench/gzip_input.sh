#!/usr/bin/env bash
# Gzip input against plain input on the real genomes (gzip -6, as downloads come): the FASTA reader
# alone, and stage 1's per-file work (read, walk the 31-mers, look each up in the candidates).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_BENCH=ON -DNORVANE_BUILD_EXTENSION=OFF >/dev/null
cmake --build "$build" --target gzip_input_bench >/dev/null
data=${NORVANE_DATA_DIR:-$(cd ../shared/data 2>/dev/null && pwd || echo /work/shared/data)}
work=${TMPDIR:-/tmp}/norvane-bench-gzip
mkdir -p "$work"
for genome in "$data"/ecoli/reference/*.fasta "$data"/saureus/reference/*.fasta "$data"/hpylori/reference/*.fasta; do
  name=$(basename "$genome")
  [ -s "$work/$name.gz" ] || gzip -6 -c "$genome" > "$work/$name.gz"
  echo "== $name ($(stat -c %s "$genome") bytes, $(stat -c %s "$work/$name.gz") compressed)"
  "$build/bench/gzip_input_bench" "$genome" "$work/$name.gz" "${ROUNDS:-7}"
done
