#!/usr/bin/env bash
# Stage 1 against a genus: N comparison genomes, each a mutated copy of a real genome (1%
# substitutions, small insertions and deletions, 10 islands of 2 kb replaced in all of them), for
# several N. Side by side, files in the page cache, with k = 31 on the given strand:
#   - stage 1 as process_seqs runs it (regions_bench stage1: pool, reference pass, probe);
#   - the probe floor (regions_bench floor): every file read, its codes rolled and each looked up
#     once in the exclusive set, nothing else;
#   - KMC: `kmc` counting the reference (k-mers occurring at most MAX_ABUNDANCE times) and all
#     comparison files, then `kmc_tools simple ... kmers_subtract`, THREADS threads, -b (no
#     canonical form); its exclusive k-mers must be ours;
#   - jellyfish: `jellyfish count -t THREADS` (no -C) on each comparison file in turn, which counts
#     and subtracts nothing, so its time is a lower bound (only for the sizes in JELLYFISH_SIZES).
# Peak memory is the maximum resident set size from /usr/bin/time.
#
#   bash bench/regions_bench_genus.sh [BUILD_DIR]
#
# BUILD_DIR is a build with -DNORVANE_BUILD_BENCH=ON (default build/bench). Environment:
#   DATA            where the genomes are written (default build/bench-data/genus; 1,000 take 4.7 GB)
#   GENOME          the real genome (default the E. coli reference of the shared data)
#   SIZES           the values of N (default "20 200 1000"); JELLYFISH_SIZES (default "20 200")
#   REPEAT          rounds; each runs every command once, the fastest run counts (default 3)
#   THREADS K MAX_ABUNDANCE   (default 2, 31 and 1)
#   KEEP=1          keeps the genomes afterwards (they are deleted by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bench=$build/bench/regions_bench
source bench/bench_data.sh  # shared_reference, generated_data_dir
data=${DATA:-$(generated_data_dir genus)}
genome=${GENOME:-$(shared_reference ecoli)}
sizes=${SIZES:-20 200 1000}
jellyfish_sizes=${JELLYFISH_SIZES-20 200}
repeat=${REPEAT:-3}
threads=${THREADS:-2}
k=${K:-31}
max_abundance=${MAX_ABUNDANCE:-1}
[ -x "$bench" ] || { echo "no $bench: configure with -DNORVANE_BUILD_BENCH=ON and build" >&2; exit 1; }
for tool in kmc kmc_tools jellyfish; do
  command -v $tool >/dev/null || { echo "$tool is not installed (apt-get install kmc jellyfish)" >&2; exit 1; }
done

largest=0
for n in $sizes; do [ "$n" -gt "$largest" ] && largest=$n; done
if [ "$(ls "$data/comparison" 2>/dev/null | wc -l)" -lt "$largest" ]; then
  mkdir -p "${data%/*}"
  echo "writing $largest genomes derived from $genome to $data (df: $(df -h --output=avail "${data%/*}" | tail -1) free)"
  rm -rf "$data"
  "$bench" generate-from "$genome" "$data" "$largest" 7
fi
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$data"' EXIT
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; [ "${KEEP:-0}" = 1 ] || rm -rf "$data"' EXIT
reference=$scratch/reference.fa
cp "$genome" "$reference"

source bench/timed_runs.sh  # run, figure, mib (the working folder is the repository)

# KMC: the reference's k-mers within the abundance limit, minus those of every comparison file.
kmc_stage1() {  # DIR
  local work=$scratch/kmc
  rm -rf "$work" && mkdir -p "$work/tmp"
  ls "$1"/*.fa >"$work/files"
  kmc -k"$k" -t"$threads" -b -fm -ci1 -cx"$max_abundance" -cs4294967295 "$reference" "$work/reference" "$work/tmp" >/dev/null
  kmc -k"$k" -t"$threads" -b -fm -ci1 -cs2 @"$work/files" "$work/comparison" "$work/tmp" >/dev/null
  kmc_tools -t"$threads" simple "$work/reference" "$work/comparison" kmers_subtract "$work/exclusive" >/dev/null
  kmc_tools transform "$work/exclusive" dump "$work/exclusive.txt" >/dev/null
  echo "exclusive_kmers: $(wc -l <"$work/exclusive.txt")"
  rm -rf "$work"
}
export -f kmc_stage1
export scratch k threads max_abundance reference

hash_size=$(( $(stat -c %s "$reference") * 3 / 2 ))
printf '%6s %9s %9s %8s %9s %8s %10s %8s %9s %10s %10s %10s\n' N "stage1 s" "floor s" "/floor" "KMC s" "KMC/us" \
  "jelly s" "jelly/us" "our MiB" "cand. MiB" "KMC MiB" "jelly MiB"
for n in $sizes; do
  dir=$scratch/n$n
  mkdir -p "$dir"
  # The first n files (not `ls | head`, whose early end fails the pipeline under pipefail).
  genomes=("$data/comparison"/*.fa)
  for file in "${genomes[@]:0:n}"; do ln -s "$file" "$dir/"; done
  cat "$dir"/*.fa >/dev/null  # into the page cache
  unset best high_kib out
  declare -A best high_kib out
  for _ in $(seq "$repeat"); do
    run ours "$bench" stage1 "$reference" "$dir" "$k" "$threads" "$max_abundance"
    run floor "$bench" floor "$reference" "$dir" "$k" "$threads" "$max_abundance"
    run kmc bash -c "kmc_stage1 '$dir'"
  done
  run candidates "$bench" reference "$reference" "$k" "$max_abundance"
  jelly=- jelly_mib=- jelly_ratio=-
  if [[ " $jellyfish_sizes " == *" $n "* ]]; then
    run jellyfish bash -c 'for file in "$@"; do jellyfish count -m '"$k"' -s '"$hash_size"' -t '"$threads"' \
      -o '"$scratch"'/counts.jf "$file"; done' _ "$dir"/*.fa
    jelly=${best[jellyfish]} jelly_mib=$(mib "${high_kib[jellyfish]}")
    jelly_ratio=$(awk "BEGIN{printf \"%.1fx\", $jelly / ${best[ours]}}")
  fi
  if [ "$(figure ours exclusive_kmers)" != "$(figure kmc exclusive_kmers)" ] ||
     [ "$(figure ours exclusive_kmers)" != "$(figure floor exclusive_kmers)" ]; then
    echo "N=$n: stage 1 kept $(figure ours exclusive_kmers) k-mers, KMC $(figure kmc exclusive_kmers)" >&2
    exit 1
  fi
  floor_s=$(figure floor floor_exclusive_seconds)
  printf '%6s %9.2f %9.2f %7.2fx %9.2f %7.1fx %10s %8s %9s %10.0f %10s %10s\n' "$n" "${best[ours]}" "$floor_s" \
    "$(awk "BEGIN{print ${best[ours]} / $floor_s}")" "${best[kmc]}" "$(awk "BEGIN{print ${best[kmc]} / ${best[ours]}}")" \
    "$jelly" "$jelly_ratio" "$(mib "${high_kib[ours]}")" "$(figure candidates candidate_set_mib)" \
    "$(mib "${high_kib[kmc]}")" "$jelly_mib"
  echo "       exclusive k-mers $(figure ours exclusive_kmers) of $(figure candidates candidate_kmers) candidates;" \
    "floor without the filter $(figure floor floor_unfiltered_seconds) s"
done
echo "fastest of $repeat rounds (jellyfish: 1); stage 1 and the floor on $threads threads; the floor looks each"
echo "k-mer up once in the exclusive set; KMC counts and subtracts on $threads threads; our MiB is stage 1's peak"
