// Times the specificity check's two kernels on files that specificity_bench.py writes, so that the
// script can run edlib and parasail on the same inputs side by side. Single-threaded throughout.
//
//   specificity_bench search <regions.fa> <targets.fa> <results.tsv>
//       For every region, target and strand: the best occurrence within the limit of T = 90, each
//       strand searched on its own as edlib does it. Then the same pairs as the evaluation
//       searches them: both strands together, the reverse one only for strictly smaller
//       distances. Writes one line per region and target: region, target, then distance and end
//       (or -1 -1) of the forward search, of the reverse search, and of the paired search with
//       its strand (0 forward, 1 reverse, -1 none).
//   specificity_bench evaluate <regions.fa> <targets.fa>
//       Whole candidate evaluations (both strands, alignments, penalties), primers 20 bases in
//       from each end of the region.
//   specificity_bench align <pairs.tsv> <total alignments>
//       Aligns the (region, window) pairs round robin until the total is reached.
//
// Prints "<name>_seconds=<value>" lines on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "seqio/fasta_reader.hpp"
#include "specificity/alignment.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/myers.hpp"
#include "specificity/sequence_text.hpp"

namespace {

using namespace norvane;
using namespace norvane::specificity;
using Clock = std::chrono::steady_clock;

constexpr double kSimilarityThreshold = 90.0;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "specificity_bench: " << message << '\n';
  std::exit(2);
}

std::vector<seqio::FastaRecord> read_records(const std::string& path) {
  auto file = File::open_for_reading(path);
  if (!file) fail(path + ": " + file.error().message());
  seqio::MultiFastaReader reader(std::move(*file));
  std::vector<seqio::FastaRecord> records;
  seqio::FastaRecord record;
  for (;;) {
    auto more = reader.next(record);
    if (!more) fail(path + ": " + more.error().message());
    if (!*more) return records;
    records.push_back(record);
  }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int search(const std::string& regions_path, const std::string& targets_path, const std::string& results_path) {
  const auto regions = read_records(regions_path);
  const auto targets = read_records(targets_path);
  std::vector<MyersPattern> forward, reverse;
  std::vector<std::uint64_t> limits;
  for (const seqio::FastaRecord& region : regions) {
    forward.emplace_back(region.sequence);
    reverse.emplace_back(reverse_complement(region.sequence));
    limits.push_back(distance_limit(kSimilarityThreshold, region.sequence.size()));
  }
  auto text_of = [](const std::optional<Occurrence>& found) {
    return found ? std::to_string(found->distance) + '\t' + std::to_string(found->end) : std::string("-1\t-1");
  };

  std::vector<std::string> lines;
  auto start = Clock::now();
  for (std::size_t r = 0; r < regions.size(); ++r)
    for (std::size_t t = 0; t < targets.size(); ++t)
      lines.push_back(std::to_string(r) + '\t' + std::to_string(t) + '\t' +
                      text_of(best_occurrence(forward[r], targets[t].sequence, limits[r])) + '\t' +
                      text_of(best_occurrence(reverse[r], targets[t].sequence, limits[r])));
  std::printf("search_seconds=%.3f\n", seconds_since(start));

  start = Clock::now();
  std::vector<std::optional<PairedOccurrence>> paired;
  for (std::size_t r = 0; r < regions.size(); ++r)
    for (std::size_t t = 0; t < targets.size(); ++t)
      paired.push_back(best_occurrence_of_either(forward[r], reverse[r], targets[t].sequence, limits[r]));
  std::printf("paired_search_seconds=%.3f\n", seconds_since(start));

  std::ofstream out(results_path);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const auto& found = paired[n];
    out << lines[n] << '\t' << text_of(found ? std::optional(found->occurrence) : std::nullopt) << '\t'
        << (found ? (found->of_second ? "1" : "0") : "-1") << '\n';
  }
  return out ? 0 : 1;
}

int evaluate(const std::string& regions_path, const std::string& targets_path) {
  const auto regions = read_records(regions_path);
  const auto targets = read_records(targets_path);
  const EvaluationContext context{targets, kSimilarityThreshold, 3, kDefaultPositionWeights};
  std::size_t tags[3] = {0, 0, 0};
  const auto start = Clock::now();
  for (const seqio::FastaRecord& region : regions) {
    PrimerCandidate candidate;
    candidate.header = region.header;
    candidate.region_sequence = region.sequence;
    candidate.left_primer_offset = 20;
    candidate.left_primer_seq = region.sequence.substr(20, 20);
    candidate.right_primer_offset = region.sequence.size() - 21;
    candidate.right_primer_seq = region.sequence.substr(region.sequence.size() - 40, 20);
    ++tags[static_cast<int>(evaluate_candidate(candidate, context).tag)];
  }
  std::printf("evaluate_seconds=%.3f\n", seconds_since(start));
  std::printf("evaluate_tags=%zu,%zu,%zu\n", tags[0], tags[1], tags[2]);
  return 0;
}

int align(const std::string& pairs_path, std::size_t total) {
  std::ifstream in(pairs_path);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string region, window; std::getline(in, region, '\t') && std::getline(in, window);)
    pairs.emplace_back(region, window);
  if (pairs.empty()) fail(pairs_path + ": no pairs");
  SemiglobalAligner aligner;
  Alignment alignment;
  std::int64_t score_sum = 0;
  const auto start = Clock::now();
  for (std::size_t n = 0; n < total; ++n) {
    const auto& [region, window] = pairs[n % pairs.size()];
    aligner.align(region, window, alignment);
    score_sum += alignment.score;
  }
  std::printf("align_seconds=%.3f\n", seconds_since(start));
  std::printf("align_score_sum=%lld\n", static_cast<long long>(score_sum));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "search") return search(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "evaluate") return evaluate(args[1], args[2]);
  if (args.size() == 3 && args[0] == "align") return align(args[1], std::stoull(args[2]));
  std::cerr << "usage: specificity_bench search <regions.fa> <targets.fa> <results.tsv>\n"
               "       specificity_bench evaluate <regions.fa> <targets.fa>\n"
               "       specificity_bench align <pairs.tsv> <total alignments>\n";
  return 2;
}
