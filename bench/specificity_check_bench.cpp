// Times the whole specificity check on files that specificity_check_bench.py writes, the way
// check_specificity runs it, against the full scan of every target (the evaluation before the seed
// filter), so that the script can compare both and the peer tools side by side. Run each mode in a
// process of its own: the peak memory it prints is the process's.
//
//   specificity_check_bench check <regions.fa> <targets dir> <T> <threads> <seeded|full> <results.tsv>
//       seeded: check_specificity itself (a first pass counting the records, then the targets read
//               one at a time, each searched through the seeds of every region), console output
//               sent to /dev/null.
//       full:   every target loaded, each candidate evaluated on the pool by scanning every target
//               whole on both strands.
//       Candidates are the regions with primers 20 bases in from each end. Writes one line per
//       candidate with every result field (doubles in hexadecimal, exact) to results.tsv.
//   specificity_check_bench count <targets dir>
//       The first pass alone: listing and reading every record to count them.
//   specificity_check_bench load <targets dir>
//       Every record loaded at once, as the check held its targets before they were streamed.
//
// Prints "<name>=<value>" lines on standard output: seconds, peak_rss_mib, tags.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/sequence_dir.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/specificity_run.hpp"

namespace {

using namespace norvane;
using namespace norvane::specificity;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "specificity_check_bench: " << message << '\n';
  std::exit(2);
}

std::vector<PrimerCandidate> read_candidates(const std::string& path) {
  auto file = File::open_for_reading(path);
  if (!file) fail(path + ": " + file.error().message());
  seqio::MultiFastaReader reader(std::move(*file));
  std::vector<PrimerCandidate> candidates;
  seqio::FastaRecord record;
  for (;;) {
    auto more = reader.next(record);
    if (!more) fail(path + ": " + more.error().message());
    if (!*more) return candidates;
    const std::string& region = record.sequence;
    if (region.size() < 60) fail(path + ": regions shorter than 60 bases");
    PrimerCandidate candidate;
    candidate.header = record.header;
    candidate.region_sequence = region;
    candidate.start = 0;
    candidate.end = region.size();
    candidate.left_primer_offset = 20;
    candidate.left_primer_seq = region.substr(20, 20);
    candidate.right_primer_offset = region.size() - 21;
    candidate.right_primer_seq = region.substr(region.size() - 40, 20);
    candidates.push_back(std::move(candidate));
  }
}

// The process's peak resident set (VmHWM): unlike getrusage's, it starts afresh at exec, so a parent's
// size does not show.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1.0;
}

std::vector<PrimerSpecificityResult> full_scan(const SpecificityArgs& args) {
  (void)parallel::build_global_pool(args.num_threads);
  auto targets = seqio::load_sequences_from_directory(args.sequences_dir);
  if (!targets) fail(args.sequences_dir + ": " + targets.error().message());
  const EvaluationContext context{*targets, args.similarity_threshold, args.local_mismatch_threshold,
                                  kDefaultPositionWeights};
  std::vector<PrimerSpecificityResult> results(args.candidates.size());
  parallel::for_each_index(args.candidates.size(),
                           [&](std::size_t i) { results[i] = evaluate_candidate(args.candidates[i], context); });
  return results;
}

std::vector<PrimerSpecificityResult> seeded(const SpecificityArgs& args) {
  // The run's console lines go to /dev/null.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  auto results = check_specificity(args);
  dup2(saved, 1);
  close(saved);
  if (!results) fail(args.sequences_dir + ": " + results.error().message());
  return std::move(*results);
}

int check(const std::vector<std::string>& args) {
  SpecificityArgs run;
  run.candidates = read_candidates(args[1]);
  run.sequences_dir = args[2];
  run.similarity_threshold = std::stod(args[3]);
  run.local_mismatch_threshold = 3;
  run.num_threads = std::stoull(args[4]);
  const bool full = args[5] == "full";
  if (!full && args[5] != "seeded") fail("mode must be seeded or full");

  const auto start = Clock::now();
  const std::vector<PrimerSpecificityResult> results = full ? full_scan(run) : seeded(run);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::FILE* out = std::fopen(args[6].c_str(), "w");
  if (out == nullptr) fail(args[6] + ": cannot write");
  std::size_t tags[3] = {0, 0, 0};
  for (const PrimerSpecificityResult& r : results) {
    ++tags[static_cast<int>(r.tag)];
    std::fprintf(out, "%s\t%s\t%llu\t%llu\t%a\t%a\t%a\t%s\n", r.region_header.c_str(), r.most_similar_target.c_str(),
                 static_cast<unsigned long long>(r.region_start), static_cast<unsigned long long>(r.region_end),
                 r.max_similarity, r.left_primer_penalty, r.right_primer_penalty, tag_name(r.tag));
  }
  std::fclose(out);
  std::printf("seconds=%.3f\n", seconds);
  std::printf("peak_rss_mib=%.1f\n", peak_rss_mib());
  std::printf("tags=%zu,%zu,%zu\n", tags[0], tags[1], tags[2]);
  return 0;
}

int count(const std::string& directory) {
  const auto start = Clock::now();
  auto paths = seqio::list_sequence_files(directory);
  if (!paths) fail(directory + ": " + paths.error().message());
  auto records = seqio::count_sequence_records(*paths);
  if (!records) fail(directory + ": " + records.error().message());
  std::printf("seconds=%.3f\n", std::chrono::duration<double>(Clock::now() - start).count());
  std::printf("records=%zu\n", *records);
  std::printf("peak_rss_mib=%.1f\n", peak_rss_mib());
  return 0;
}

int load(const std::string& directory) {
  const auto start = Clock::now();
  auto records = seqio::load_sequences_from_directory(directory);
  if (!records) fail(directory + ": " + records.error().message());
  std::printf("seconds=%.3f\n", std::chrono::duration<double>(Clock::now() - start).count());
  std::printf("records=%zu\n", records->size());
  std::printf("peak_rss_mib=%.1f\n", peak_rss_mib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 7 && args[0] == "check") return check(args);
  if (args.size() == 2 && args[0] == "count") return count(args[1]);
  if (args.size() == 2 && args[0] == "load") return load(args[1]);
  std::cerr << "usage: specificity_check_bench check <regions.fa> <targets dir> <T> <threads> <seeded|full> "
               "<results.tsv>\n"
               "       specificity_check_bench count <targets dir>\n"
               "       specificity_check_bench load <targets dir>\n";
  return 2;
}
