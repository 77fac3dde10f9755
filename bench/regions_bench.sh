#!/usr/bin/env bash
# Region discovery beside jellyfish (k-mers on the given strand: no -C), on a generated set: a
# reference and comparison genomes derived from it by mutation. Side by side:
#   - the reference pass on one thread against `jellyfish count -t 1` on the reference;
#   - the whole of stage 1 as process_seqs runs it (worker pool, reference pass, the comparison
#     files probed against the candidates) on THREADS threads, against `jellyfish count -t
#     THREADS` on every comparison file, and on the reference plus every comparison file;
#   - stage 1 on one thread, to show what the extra threads gain;
#   - the memory stage 1 takes against the candidate set's.
#
#   bash bench/regions_bench.sh [BUILD_DIR]
#
# BUILD_DIR is a build with -DNORVANE_BUILD_BENCH=ON (default build/bench). Environment:
#   DATA           where the generated set lives (default build/bench-data/regions; made if absent)
#   BASES GENOMES  size of the generated set (default 5000000 bases, 20 comparison genomes)
#   K MAX_ABUNDANCE  (default 31 and 1000)
#   REPEAT         rounds; each round runs every command once, the fastest run counts (default 3)
#   THREADS        threads of the parallel stage 1 and of jellyfish beside it (default 2)
# Times are wall-clock seconds; peak memory is the maximum resident set size from /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bench=$build/bench/regions_bench
source bench/bench_data.sh  # generated_data_dir
data=${DATA:-$(generated_data_dir regions)}
k=${K:-31}
max_abundance=${MAX_ABUNDANCE:-1000}
repeat=${REPEAT:-3}
threads=${THREADS:-2}
[ -x "$bench" ] || { echo "no $bench: configure with -DNORVANE_BUILD_BENCH=ON and build" >&2; exit 1; }
command -v jellyfish >/dev/null || { echo "jellyfish is not installed" >&2; exit 1; }

if [ ! -f "$data/reference.fa" ]; then
  echo "generating the set in $data"
  "$bench" generate "$data" "${BASES:-5000000}" "${GENOMES:-20}"
fi
reference=$data/reference.fa
comparison=$data/comparison
comparison_files=("$comparison"/*.fa)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# jellyfish's hash is sized for the distinct k-mers of one genome, its fastest setting here.
hash_size=$(( $(stat -c %s "$reference") * 3 / 2 ))
# How busy the processors were in the second before the runs: the share other jobs take.
busy_percent() {
  local a b
  read -ra a < <(grep '^cpu ' /proc/stat)
  sleep 1
  read -ra b < <(grep '^cpu ' /proc/stat)
  local total=0 idle=$(( b[4] + b[5] - a[4] - a[5] ))
  for i in 1 2 3 4 5 6 7 8; do total=$(( total + b[i] - a[i] )); done
  echo $(( total > 0 ? 100 * (total - idle) / total : 0 ))
}
busy_before=$(busy_percent)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# run LABEL COMMAND...: runs the command once, keeps its fastest wall time in best[LABEL] (with
# that run's output in $scratch/LABEL), and the lowest and highest peak memory in KiB.
declare -A best low_kib high_kib
run() {
  local label=$1 wall kib
  shift
  /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" >"$scratch/out"
  read -r wall kib <"$scratch/time"
  if [ -z "${best[$label]:-}" ] || awk "BEGIN{exit !($wall < ${best[$label]})}"; then
    best[$label]=$wall
    cp "$scratch/out" "$scratch/$label"
  fi
  if [ "$kib" -le "${low_kib[$label]:-$kib}" ]; then low_kib[$label]=$kib; fi
  if [ "$kib" -gt "${high_kib[$label]:-0}" ]; then high_kib[$label]=$kib; fi
}
# jellyfish_each THREADS FILE...: the command that runs jellyfish on each file in turn.
jellyfish_each() {
  # shellcheck disable=SC2016
  jellyfish_command=(bash -c 'k=$1 size=$2 threads=$3 out=$4; shift 4
    for file; do jellyfish count -m "$k" -s "$size" -t "$threads" -o "$out" "$file"; done' \
    _ "$k" "$hash_size" "$1" "$scratch/counts.jf" "${@:2}")
}
figure() { sed -n "s/^$2: //p" "$scratch/$1"; }
mib() { awk "BEGIN{printf \"%.0f\", $1/1024}"; }

# The rounds alternate the two sides, so that both meet the same load of other jobs.
for _ in $(seq "$repeat"); do
  run ours_reference "$bench" reference "$reference" "$k" "$max_abundance"
  jellyfish_each 1 "$reference"
  run jelly_reference_1 "${jellyfish_command[@]}"
  run ours_stage1 "$bench" stage1 "$reference" "$comparison" "$k" "$threads" "$max_abundance"
  jellyfish_each "$threads" "${comparison_files[@]}"
  run jelly_files "${jellyfish_command[@]}"
  jellyfish_each "$threads" "$reference"
  run jelly_reference "${jellyfish_command[@]}"
  run ours_stage1_one "$bench" stage1 "$reference" "$comparison" "$k" 1 "$max_abundance"
done
# One sequential run for the phase figures and the size of a comparison file's set.
run ours_phases "$bench" subtract "$reference" "$comparison" "$k" "$max_abundance"

exclusive=$(figure ours_phases exclusive_kmers)
for label in ours_stage1 ours_stage1_one; do
  if [ "$(figure $label exclusive_kmers)" != "$exclusive" ]; then
    echo "stage 1 ($label) kept $(figure $label exclusive_kmers) k-mers," \
      "the sequential run $exclusive" >&2
    exit 1
  fi
done

# jellyfish on the reference and then on the comparison files: two commands one after the other,
# so the time is the sum of their fastest runs and the peak the larger of the two.
jelly_all=$(awk "BEGIN{print ${best[jelly_reference]} + ${best[jelly_files]}}")
jelly_all_kib=$(( high_kib[jelly_reference] > high_kib[jelly_files] ?
  high_kib[jelly_reference] : high_kib[jelly_files] ))

echo "set: $(stat -c %s "$reference") bytes of reference," \
  "${#comparison_files[@]} comparison files; k=$k, max_abundance=$max_abundance; fastest of $repeat rounds"
echo "machine: $(nproc) processors, ${busy_before}% busy in the second before the runs;" \
  "load average (1, 5, 15 min) $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
printf '%-58s %8s %8s %7s %10s %10s\n' step "ours s" "jelly s" ratio "ours MiB" "jelly MiB"
row() {  # label, our seconds, jellyfish seconds, our peak KiB, jellyfish peak KiB
  printf '%-58s %8.3f %8.3f %6.2fx %10s %10s\n' "$1" "$2" "$3" "$(awk "BEGIN{print $3/$2}")" \
    "$(mib "$4")" "$(mib "$5")"
}
row "reference pass, 1 thread" "${best[ours_reference]}" "${best[jelly_reference_1]}" \
  "${high_kib[ours_reference]}" "${high_kib[jelly_reference_1]}"
row "stage 1, $threads threads | jellyfish: comparison files" "${best[ours_stage1]}" \
  "${best[jelly_files]}" "${high_kib[ours_stage1]}" "${high_kib[jelly_files]}"
row "stage 1, $threads threads | jellyfish: reference + comparison" "${best[ours_stage1]}" \
  "$jelly_all" "${high_kib[ours_stage1]}" "$jelly_all_kib"
printf '%-58s %8.3f %8s %7s %10s\n' "stage 1, 1 thread" "${best[ours_stage1_one]}" - - \
  "$(mib "${high_kib[ours_stage1_one]}")"
gain=$(awk "BEGIN{printf \"%.2f\", ${best[ours_stage1_one]} / ${best[ours_stage1]}}")
echo "ratio = jellyfish time / ours; stage 1 on $threads threads is ${gain}x as fast as on 1 thread"

candidate_mib=$(figure ours_reference candidate_set_mib)
echo
echo "stage 1 memory, $threads threads: peak $(mib "${low_kib[ours_stage1]}") to" \
  "$(mib "${high_kib[ours_stage1]}") MiB over $repeat runs" \
  "(1 thread: $(mib "${low_kib[ours_stage1_one]}") to $(mib "${high_kib[ours_stage1_one]}") MiB)"
echo "  candidate set: $(figure ours_reference candidate_kmers) k-mers in $candidate_mib MiB; the highest peak is" \
  "$(awk "BEGIN{printf \"%.2f\", ${high_kib[ours_stage1]} / 1024 / $candidate_mib}")x the candidate set"
echo "ours, sequential phases (a pool of 1 worker):"
sed 's/^/  /' "$scratch/ours_phases"
