#!/usr/bin/env bash
# Region discovery beside jellyfish (one thread, k-mers on the given strand: no -C), on a generated
# set: a reference and comparison genomes derived from it by mutation.
#
#   bash bench/regions_bench.sh [BUILD_DIR]
#
# BUILD_DIR is a build with -DNORVANE_BUILD_BENCH=ON (default build/bench). Environment:
#   DATA           where the generated set lives (default /tmp/norvane-bench-regions; made if absent)
#   BASES GENOMES  size of the generated set (default 5000000 bases, 20 comparison genomes)
#   K MAX_ABUNDANCE  (default 31 and 1000)
#   REPEAT         runs of each command; the fastest counts (default 3)
#   THREADS        threads for both sides (default 1)
# Times are wall-clock seconds; peak memory is the maximum resident set size from /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bench=$build/bench/regions_bench
data=${DATA:-/tmp/norvane-bench-regions}
k=${K:-31}
max_abundance=${MAX_ABUNDANCE:-1000}
repeat=${REPEAT:-3}
threads=${THREADS:-1}
[ -x "$bench" ] || { echo "no $bench: configure with -DNORVANE_BUILD_BENCH=ON and build" >&2; exit 1; }
command -v jellyfish >/dev/null || { echo "jellyfish is not installed" >&2; exit 1; }
[ "$threads" = 1 ] || { echo "only THREADS=1 is measured so far" >&2; exit 1; }

if [ ! -f "$data/reference.fa" ]; then
  echo "generating the set in $data"
  "$bench" generate "$data" "${BASES:-5000000}" "${GENOMES:-20}"
fi
reference=$data/reference.fa
comparison=$data/comparison
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# jellyfish's hash is sized for the distinct k-mers of one genome, its fastest setting here.
hash_size=$(( $(stat -c %s "$reference") * 3 / 2 ))

# Runs a command REPEAT times; sets best_wall (seconds), peak_kib and leaves its last output in
# $scratch/out.
measure() {
  best_wall=; peak_kib=0
  for _ in $(seq "$repeat"); do
    /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" >"$scratch/out"
    read -r wall kib <"$scratch/time"
    if [ -z "$best_wall" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then best_wall=$wall; fi
    if [ "$kib" -gt "$peak_kib" ]; then peak_kib=$kib; fi
  done
}
figure() { sed -n "s/^$1: //p" "$scratch/out"; }
jellyfish_each_file() {
  for file in "$comparison"/*.fa; do
    jellyfish count -m "$k" -s "$hash_size" -t "$threads" -o "$scratch/c.jf" "$file"
  done
}

measure "$bench" reference "$reference" "$k" "$max_abundance"
ours_reference=$best_wall; ours_reference_kib=$peak_kib
candidate_mib=$(figure candidate_set_mib)
measure jellyfish count -m "$k" -s "$hash_size" -t "$threads" -o "$scratch/r.jf" "$reference"
jelly_reference=$best_wall; jelly_reference_kib=$peak_kib

# The subtraction run also does the reference pass; its own figure times only the files.
best_subtract=
for _ in $(seq "$repeat"); do
  measure "$bench" subtract "$reference" "$comparison" "$k" "$max_abundance"
  seconds=$(figure extract_and_subtract_seconds)
  if [ -z "$best_subtract" ] || awk "BEGIN{exit !($seconds < $best_subtract)}"; then
    best_subtract=$seconds; cp "$scratch/out" "$scratch/subtract"
  fi
done
ours_subtract_kib=$peak_kib
measure bash -c "$(declare -f jellyfish_each_file); k=$k hash_size=$hash_size threads=$threads comparison='$comparison' scratch='$scratch' jellyfish_each_file"
jelly_subtract=$best_wall; jelly_subtract_kib=$peak_kib

files=$(ls "$comparison"/*.fa | wc -l)
echo "set: $(stat -c %s "$reference") bytes of reference, $files comparison files; k=$k, $threads thread(s), best of $repeat"
printf '%-34s %10s %10s %8s %12s %12s\n' phase "ours s" "jelly s" speedup "ours MiB" "jelly MiB"
row() {
  printf '%-34s %10.3f %10.3f %7.2fx %12.1f %12.1f\n' "$1" "$2" "$3" "$(awk "BEGIN{print $3/$2}")" \
    "$(awk "BEGIN{print $4/1024}")" "$(awk "BEGIN{print $5/1024}")"
}
row "reference pass" "$ours_reference" "$jelly_reference" "$ours_reference_kib" "$jelly_reference_kib"
row "comparison files (+ subtraction)" "$best_subtract" "$jelly_subtract" "$ours_subtract_kib" "$jelly_subtract_kib"
echo "ours, fastest subtraction run:"
sed 's/^/  /' "$scratch/subtract"
echo "candidate set: $candidate_mib MiB; peak of the subtraction run: $(awk "BEGIN{print $ours_subtract_kib/1024}") MiB"
