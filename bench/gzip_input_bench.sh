#!/usr/bin/env bash
# Gzip input against plain input on the real genomes (gzip -6, as downloads come): the FASTA reader
# alone, and stage 1's per-file work (read, walk the 31-mers, look each up in the candidates), once
# per gzip inflater: ISA-L and zlib (GZIP_LIBRARIES chooses), each a build of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_data.sh  # shared_data_dir, generated_data_dir
data=$(shared_data_dir)
work=$(generated_data_dir gzip-input)
mkdir -p "$work"
genomes=("$data"/ecoli/reference/*.fasta "$data"/saureus/reference/*.fasta "$data"/hpylori/reference/*.fasta)
for genome in "${genomes[@]}"; do
  name=$(basename "$genome")
  [ -s "$work/$name.gz" ] || gzip -6 -c "$genome" > "$work/$name.gz"
done
for library in ${GZIP_LIBRARIES:-isal zlib}; do
  build=build/bench-gzip-$library
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_BENCH=ON -DNORVANE_BUILD_EXTENSION=OFF \
    -DNORVANE_GZIP="$library" >/dev/null
  cmake --build "$build" -j 2 --target gzip_input_bench >/dev/null
  for genome in "${genomes[@]}"; do
    name=$(basename "$genome")
    echo "== $library: $name ($(stat -c %s "$genome") bytes, $(stat -c %s "$work/$name.gz") compressed)"
    "$build/bench/gzip_input_bench" "$genome" "$work/$name.gz" "${ROUNDS:-7}"
  done
done
