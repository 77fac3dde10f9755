#!/usr/bin/env bash
# Stage 1 with an inclusion folder: the core k-mers of N inclusion genomes (each a mutated copy of a
# real genome: 1% substitutions, small insertions and deletions, 10 islands of 2 kb replaced in all
# of them), kept at a quorum, then the comparison genomes subtracted. Side by side, files in the
# page cache, k = 31 on the given strand:
#   - ours (regions_bench include): the inclusion probe alone (after an untimed reference pass), and
#     the whole of stage 1 with the inclusion folder as process_seqs runs it;
#   - KMC: `kmc` counting the reference (k-mers occurring at most MAX_ABUNDANCE times, kept by
#     `kmc_tools transform ... reduce -cx`, then their counts set to 1) and each inclusion genome on
#     its own, the genome's k-mers intersected with the reference's, counts 1 (`kmc_tools simple ...
#     intersect -ocmin`), those sets summed by unions (`simple ... union -ocsum`), the sum kept at
#     the quorum's count (`simple ... -ciQ intersect`), then all comparison genomes counted and
#     subtracted (`kmers_subtract`), THREADS threads, -b (no canonical form). Each genome is cut
#     down to the candidates before the union, so the sum never outgrows the candidate set; summing
#     whole genomes makes the chain of unions quadratic (100 genomes: 515 s rather than 178 s).
#     Its core and exclusive k-mers must be ours: the script stops otherwise.
# Peak memory is the maximum resident set size from /usr/bin/time.
#
#   bash bench/regions_bench_core.sh [BUILD_DIR]
#
# BUILD_DIR is a build with -DNORVANE_BUILD_BENCH=ON (default build/bench). Environment:
#   DATA            where the genomes are written (default build/bench-data/core; 4.7 MB a genome)
#   GENOME          the real genome (default the E. coli reference of the shared data)
#   SIZES           the numbers of inclusion genomes (default "10 100")
#   QUORUMS         (default "1.0 0.8")
#   NEIGHBOURS      the comparison genomes, derived with another seed (default 20)
#   REPEAT          rounds; each runs every command once, the fastest run counts (default 2)
#   THREADS K MAX_ABUNDANCE   (default 2, 31 and 1)
#   KEEP=1          keeps the genomes afterwards (they are deleted by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bench=$build/bench/regions_bench
source bench/bench_data.sh  # shared_reference, generated_data_dir
data=${DATA:-$(generated_data_dir core)}
genome=${GENOME:-$(shared_reference ecoli)}
sizes=${SIZES:-10 100}
quorums=${QUORUMS:-1.0 0.8}
neighbours=${NEIGHBOURS:-20}
repeat=${REPEAT:-2}
threads=${THREADS:-2}
k=${K:-31}
max_abundance=${MAX_ABUNDANCE:-1}
[ -x "$bench" ] || { echo "no $bench: configure with -DNORVANE_BUILD_BENCH=ON and build" >&2; exit 1; }
for tool in kmc kmc_tools; do
  command -v $tool >/dev/null || { echo "$tool is not installed (apt-get install kmc)" >&2; exit 1; }
done

largest=0
for n in $sizes; do [ "$n" -gt "$largest" ] && largest=$n; done
if [ "$(ls "$data/include/comparison" 2>/dev/null | wc -l)" -lt "$largest" ] ||
   [ "$(ls "$data/neighbours/comparison" 2>/dev/null | wc -l)" -lt "$neighbours" ]; then
  echo "writing $largest inclusion and $neighbours comparison genomes derived from $genome to $data"
  rm -rf "$data"
  "$bench" generate-from "$genome" "$data/include" "$largest" 11 >/dev/null
  "$bench" generate-from "$genome" "$data/neighbours" "$neighbours" 7 >/dev/null
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; [ "${KEEP:-0}" = 1 ] || rm -rf "$data"' EXIT
reference=$scratch/reference.fa
cp "$genome" "$reference"
comparison=$data/neighbours/comparison
cat "$comparison"/*.fa >/dev/null

source bench/timed_runs.sh  # run, figure, mib (the working folder is the repository)
now() { date +%s.%N; }

# KMC: the reference's candidates held by at least REQUIRED of the genomes of DIR, then minus every
# comparison genome. Prints the seconds of the inclusion part (the genomes' counts and the set
# operations, not the reference's count) and both k-mer counts.
kmc_core() {  # DIR REQUIRED
  set -e
  local work=$scratch/kmc i=0 start include_seconds
  rm -rf "$work" && mkdir -p "$work/tmp"
  # Counting with -cx drops a few k-mers that occur once (93 of E. coli's); `reduce` afterwards does not.
  kmc -k"$k" -t"$threads" -b -fm -ci1 -cs$((max_abundance + 1)) "$reference" "$work/counted" "$work/tmp" >/dev/null
  kmc_tools -t"$threads" transform "$work/counted" reduce "$work/reference" -cx"$max_abundance" >/dev/null
  kmc_tools -t"$threads" transform "$work/reference" set_counts 1 "$work/ones" >/dev/null
  start=$(now)
  # `kmc_tools complex` aborts in Debian's build (a regular expression its parser builds), so the
  # genomes' sets are summed by a chain of unions. Each genome's set is its k-mers among the
  # reference's, a count of 1 each (the minimum of 1 and the genome's count).
  for file in "$1"/*.fa; do
    kmc -k"$k" -t"$threads" -b -fm -ci1 -cs2 "$file" "$work/raw" "$work/tmp" >/dev/null
    if [ "$i" = 0 ]; then
      kmc_tools -t"$threads" simple "$work/ones" "$work/raw" intersect "$work/held" -ocmin >/dev/null
    else
      kmc_tools -t"$threads" simple "$work/ones" "$work/raw" intersect "$work/genome" -ocmin >/dev/null
      kmc_tools -t"$threads" simple "$work/held" "$work/genome" union "$work/sum" -ocsum -cs65535 >/dev/null
      mv "$work/sum.kmc_pre" "$work/held.kmc_pre" && mv "$work/sum.kmc_suf" "$work/held.kmc_suf"
    fi
    i=$((i + 1))
  done
  kmc_tools -t"$threads" simple "$work/reference" "$work/held" -ci"$2" intersect "$work/core" -ocleft >/dev/null
  include_seconds=$(awk "BEGIN{print $(now) - $start}")
  kmc_tools transform "$work/core" dump "$work/core.txt" >/dev/null
  echo "include_seconds: $include_seconds"
  echo "core_kmers: $(wc -l <"$work/core.txt")"
  ls "$comparison"/*.fa >"$work/files"
  kmc -k"$k" -t"$threads" -b -fm -ci1 -cs2 @"$work/files" "$work/comparison" "$work/tmp" >/dev/null
  kmc_tools -t"$threads" simple "$work/core" "$work/comparison" kmers_subtract "$work/exclusive" >/dev/null
  kmc_tools transform "$work/exclusive" dump "$work/exclusive.txt" >/dev/null
  echo "exclusive_kmers: $(wc -l <"$work/exclusive.txt")"
  rm -rf "$work"
}
export -f kmc_core now
export scratch k threads max_abundance reference comparison

printf '%5s %7s %10s %10s %8s %10s %10s %8s %8s %8s %10s %10s\n' N quorum "include s" "KMC inc s" "KMC/us" \
  "stage1 s" "KMC all s" "KMC/us" "our MiB" "KMC MiB" "core" "exclusive"
for n in $sizes; do
  dir=$scratch/n$n
  mkdir -p "$dir"
  genomes=("$data/include/comparison"/*.fa)
  for file in "${genomes[@]:0:n}"; do ln -s "$file" "$dir/"; done
  cat "$dir"/*.fa >/dev/null  # into the page cache
  for quorum in $quorums; do
    required=$(python3 -c "import fractions, math; print(math.ceil(fractions.Fraction('$quorum') * $n))")
    unset best high_kib out
    declare -A best high_kib out
    for _ in $(seq "$repeat"); do
      run ours "$bench" include "$reference" "$dir" "$comparison" "$k" "$threads" "$max_abundance" "$quorum"
      run kmc bash -c "kmc_core '$dir' $required"
    done
    for what in core_kmers exclusive_kmers; do
      if [ "$(figure ours $what)" != "$(figure kmc $what)" ]; then
        echo "N=$n, quorum $quorum: $what ours $(figure ours $what), KMC $(figure kmc $what)" >&2
        exit 1
      fi
    done
    ours_include=$(figure ours include_seconds) kmc_include=$(figure kmc include_seconds)
    printf '%5s %7s %10.2f %10.2f %7.1fx %10.2f %10.2f %7.1fx %8s %8s %10s %10s\n' "$n" "$quorum" "$ours_include" \
      "$kmc_include" "$(awk "BEGIN{print $kmc_include / $ours_include}")" "$(figure ours stage1_seconds)" \
      "${best[kmc]}" "$(awk "BEGIN{print ${best[kmc]} / $(figure ours stage1_seconds)}")" \
      "$(mib "${high_kib[ours]}")" "$(mib "${high_kib[kmc]}")" "$(figure ours core_kmers)" "$(figure ours exclusive_kmers)"
    echo "      of $(figure ours candidate_kmers) candidates, $(figure ours held_by_all) in all $n genomes;" \
      "quorum count $required"
  done
done
echo "fastest of $repeat rounds on $threads threads. include s: our inclusion probe after the reference pass;"
echo "KMC inc s: KMC's counts of the inclusion genomes and its set operations. stage1 s: our whole stage 1"
echo "(reference pass, inclusion probe, comparison probe; within regions_bench include); KMC all s: KMC's"
echo "whole process, reference and comparison counts included. MiB: peak resident set of each process."
