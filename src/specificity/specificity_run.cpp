#include "specificity/specificity_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <utility>

#include "console/stage_output.hpp"
#include "console/terminal.hpp"
#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
#include "seqio/sequence_dir.hpp"
#include "specificity/seed_filter.hpp"

namespace norvane::specificity {
namespace {

using console::format_text;
using console::kCountStyle;
using console::kDoneStyle;
using console::kEmphasisStyle;
using console::print_stdout;
using console::styled;

// The banner, the bar of primers while `evaluate` brings the verdicts up to date, then the results
// in candidate order and the tallies.
template <class Evaluate>
Result<std::vector<PrimerSpecificityResult>> run_stage(std::span<const PrimerCandidate> candidates,
                                                       std::size_t target_count, std::uint32_t local_mismatch_threshold,
                                                       const PositionWeights& weights, double similarity_threshold,
                                                       Evaluate&& evaluate) {
  print_stdout(format_text(
      "\n{} Specificity check  --  {} candidate(s)  x  {} target sequence(s)\n",
      {console::step_label(3), styled(candidates.size(), kEmphasisStyle), styled(target_count, kEmphasisStyle)}));
  console::ProgressBar bar = console::start_stage_bar(console::StageBar::CheckPrimers, candidates.size());
  std::vector<CandidateVerdict> verdicts;
  verdicts.reserve(candidates.size());
  for (const PrimerCandidate& candidate : candidates)
    verdicts.emplace_back(candidate, similarity_threshold, local_mismatch_threshold, weights);
  CheckProgress progress(&bar, target_count);
  if (auto evaluated = evaluate(std::span<CandidateVerdict>(verdicts), progress); !evaluated) {
    bar.finish_and_clear();
    return std::unexpected(evaluated.error());
  }
  if (target_count == 0) bar.inc(candidates.size());  // no target: each evaluation ends at once
  bar.finish_and_clear();

  std::vector<PrimerSpecificityResult> results;
  results.reserve(candidates.size());
  for (const CandidateVerdict& verdict : verdicts) results.push_back(verdict.result());
  std::array<std::size_t, 3> tallies{};
  for (const PrimerSpecificityResult& result : results) ++tallies[static_cast<std::size_t>(result.tag)];
  print_stdout(format_text("      {} Specificity check done:\n", {styled("Done.", kDoneStyle)}));
  print_stdout(format_text(
      "        Specific (low global similarity)  {}\n",
      {styled(tallies[static_cast<std::size_t>(PrimerSpecificityTag::Specific_LowGlobalSim)], kCountStyle)}));
  print_stdout(format_text(
      "        Specific (positional mismatches)  {}\n",
      {styled(tallies[static_cast<std::size_t>(PrimerSpecificityTag::Specific_PositionalMismatches)], kCountStyle)}));
  print_stdout(format_text(
      "        Non-Specific (amplification)      {}\n",
      {styled(tallies[static_cast<std::size_t>(PrimerSpecificityTag::NonSpecific_Amplification)], kCountStyle)}));
  return results;
}

// How many records the files hold, the files counted at once on the pool: the error of the first
// file in list order that cannot be read, as reading them one after the other would meet it.
Result<std::size_t> count_target_records(const std::vector<std::string>& paths, bool read_gzip) {
  std::vector<Result<std::size_t>> per_file(paths.size(), std::size_t{0});
  std::atomic<std::size_t> first_failed{paths.size()};
  parallel::for_each_index(paths.size(), [&](std::size_t i) {
    // A file after one that failed cannot change the outcome.
    if (i > first_failed.load(std::memory_order_relaxed)) return;
    per_file[i] = seqio::count_sequence_records({paths[i]}, read_gzip);
    if (!per_file[i]) {
      std::size_t seen = first_failed.load(std::memory_order_relaxed);
      while (i < seen && !first_failed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {}
    }
  });
  std::size_t total = 0;
  for (const Result<std::size_t>& count : per_file) {
    if (!count) return std::unexpected(count.error());
    total += *count;
  }
  return total;
}

}  // namespace

void CheckProgress::evaluated(std::uint64_t pairs) {
  if (bar_ == nullptr || target_count_ == 0 || pairs == 0) return;
  const std::uint64_t before = pairs_.fetch_add(pairs, std::memory_order_relaxed);
  const std::uint64_t steps = (before + pairs) / target_count_ - before / target_count_;
  if (steps != 0) bar_->inc(steps);
}

Result<void> evaluate_target_stream(std::span<const PrimerCandidate> candidates, double similarity_threshold,
                                    std::size_t target_count, const NextTarget& next_target,
                                    std::span<CandidateVerdict> verdicts, CheckProgress& progress) {
  // Without candidates there is nothing to search for, so the targets are not read again.
  if (candidates.empty()) return {};
  const RegionSearch search(candidates, similarity_threshold);
  // The targets come one at a time, each searched for every candidate before the next; the next one
  // is read while the pool works. Each candidate's verdict sees the targets in load order.
  std::size_t targets_read = 0;
  seqio::FastaRecord target, next;
  auto read_next = [&]() -> Result<bool> {
    auto got = next_target(next);
    if (got && *got != (targets_read < target_count))
      return std::unexpected(IoError::other("the target files changed while they were read"));
    if (got && *got) ++targets_read;
    return got;
  };
  Result<bool> more = read_next();
  while (more && *more) {
    std::swap(target, next);
    std::future<Result<bool>> reading = std::async(std::launch::async, read_next);
    const TargetSeeds seeds = search.find_seeds(target.sequence);
    parallel::for_each_index(candidates.size(), [&](std::size_t i) {
      verdicts[i].add_target(target, search.best_in_target(i, target.sequence, seeds));
      progress.evaluated(1);
    });
    more = reading.get();
  }
  if (!more) return std::unexpected(more.error());
  return {};
}

TargetEvaluator& local_evaluator() {
  static struct LocalEvaluator : TargetEvaluator {
    Result<void> evaluate(const SpecificityArgs& args, std::span<const std::string> paths, std::size_t target_count,
                          std::span<CandidateVerdict> verdicts, CheckProgress& progress) override {
      seqio::SequenceStream targets(std::vector<std::string>(paths.begin(), paths.end()), args.read_gzip);
      return evaluate_target_stream(
          args.candidates, args.similarity_threshold, target_count,
          [&](seqio::FastaRecord& record) { return targets.next(record); }, verdicts, progress);
    }
  } evaluator;
  return evaluator;
}

Result<std::vector<PrimerSpecificityResult>> check_primer_specificity_candidates(
    std::span<const PrimerCandidate> candidates, std::size_t target_count, const NextTarget& next_target,
    std::uint32_t local_mismatch_threshold, const PositionWeights& weights, double similarity_threshold) {
  return run_stage(candidates, target_count, local_mismatch_threshold, weights, similarity_threshold,
                   [&](std::span<CandidateVerdict> verdicts, CheckProgress& progress) {
                     return evaluate_target_stream(candidates, similarity_threshold, target_count, next_target,
                                                   verdicts, progress);
                   });
}

Result<std::vector<std::string>> target_files(const SpecificityArgs& args) {
  auto paths = seqio::list_sequence_files(args.sequences_dir, args.read_gzip);
  if (!paths) return paths;
  paths->insert(paths->end(), args.more_files.begin(), args.more_files.end());
  if (args.skip_files.empty()) return paths;
  // A file to skip that cannot be found skips nothing; a listed file that cannot be found is kept,
  // so that reading it says why.
  std::vector<std::pair<dev_t, ino_t>> skipped;
  for (const std::string& path : args.skip_files) {
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) skipped.emplace_back(status.st_dev, status.st_ino);
  }
  std::erase_if(*paths, [&](const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 &&
           std::find(skipped.begin(), skipped.end(), std::pair(status.st_dev, status.st_ino)) != skipped.end();
  });
  return paths;
}

Result<std::vector<PrimerSpecificityResult>> check_specificity(const SpecificityArgs& args,
                                                               TargetEvaluator& evaluator) {
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(args.num_threads);
  // Tables a long region made the aligners grow go back when the call ends, however it ends.
  struct ReleaseGrownAligners {
    ~ReleaseGrownAligners() { release_grown_aligners(); }
  } release_on_exit;
  auto paths = target_files(args);
  if (!paths) return std::unexpected(paths.error());
  // A first pass reads every file to count the records for the loaded line and the banner, and
  // meets any error before they are printed; the targets are then read again one at a time.
  const auto target_count = count_target_records(*paths, args.read_gzip);
  if (!target_count) return std::unexpected(target_count.error());
  print_stdout(format_text("      Loaded {} target sequence(s) from disk\n", {styled(*target_count, kCountStyle)}));
  const PositionWeights weights = choose_position_weights(args.penalty_array);
  return run_stage(args.candidates, *target_count, args.local_mismatch_threshold, weights, args.similarity_threshold,
                   [&](std::span<CandidateVerdict> verdicts, CheckProgress& progress) {
                     return evaluator.evaluate(args, *paths, *target_count, verdicts, progress);
                   });
}

}  // namespace norvane::specificity
