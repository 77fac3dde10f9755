#!/usr/bin/env bash
# Reader throughput on a generated 100 MB FASTA of 60-column lines (10 records of 10 Mbp), next to
# `cat file > /dev/null` on the same (cached) file.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_data.sh  # generated_data_dir
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_BENCH=ON -DNORVANE_BUILD_EXTENSION=OFF >/dev/null
cmake --build "$build" --target fasta_reader_bench >/dev/null
data=$(generated_data_dir fasta-reader)/100mb.fa
mkdir -p "$(dirname "$data")"
if [ ! -s "$data" ]; then
  python3 - "$data" <<'PY'
import random, sys
rng = random.Random(7)
with open(sys.argv[1], "w") as out:
    for r in range(10):
        out.write(f">chr{r} generated for the reader benchmark\n")
        seq = "".join(rng.choice("ACGT") for _ in range(1_000_000)) * 10
        for i in range(0, len(seq), 60):
            out.write(seq[i:i + 60] + "\n")
PY
fi
size=$(stat -c %s "$data")
cat "$data" > /dev/null
start=$(date +%s.%N); for _ in 1 2 3; do cat "$data" > /dev/null; done; end=$(date +%s.%N)
echo "file: $data, $((size / 1000000)) MB"
awk -v s="$start" -v e="$end" -v b="$size" 'BEGIN { printf "cat > /dev/null: %.0f MB/s\n", 3 * b / 1e6 / (e - s) }'
"$build/bench/fasta_reader_bench" "$data" 5
/usr/bin/time -f "reader peak RSS: %M KiB" "$build/bench/fasta_reader_bench" "$data" 1 > /dev/null
