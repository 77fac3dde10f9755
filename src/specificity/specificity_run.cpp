#include "specificity/specificity_run.hpp"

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

}  // namespace

Result<std::vector<PrimerSpecificityResult>> check_primer_specificity_candidates(
    std::span<const PrimerCandidate> candidates, std::size_t target_count, const NextTarget& next_target,
    std::uint32_t local_mismatch_threshold, const PositionWeights& weights, double similarity_threshold) {
  print_stdout(format_text("\n{} Specificity check  --  {} candidate(s)  x  {} target sequence(s)\n",
                           {console::step_label(3), styled(candidates.size(), kEmphasisStyle),
                            styled(target_count, kEmphasisStyle)}));
  console::ProgressBar bar = console::start_stage_bar(console::StageBar::CheckPrimers, candidates.size());

  const RegionSearch search(candidates, similarity_threshold);
  std::vector<CandidateVerdict> verdicts;
  verdicts.reserve(candidates.size());
  for (const PrimerCandidate& candidate : candidates)
    verdicts.emplace_back(candidate, similarity_threshold, local_mismatch_threshold, weights);

  // The targets come one at a time, each searched for every candidate before the next; the next one
  // is read while the pool works. Each candidate's verdict sees the targets in load order.
  // The bar counts candidates: every target_count-th evaluation of a (candidate, target) pair
  // advances it by one, so it reaches the candidate count as the last evaluation ends.
  std::atomic<std::uint64_t> evaluations{0};
  std::size_t targets_read = 0;
  seqio::FastaRecord target, next;
  auto read_next = [&]() -> Result<bool> {
    auto got = next_target(next);
    if (got && *got != (targets_read < target_count)) {
      return std::unexpected(IoError::other("the target files changed while they were read"));
    }
    if (got && *got) ++targets_read;
    return got;
  };
  // Without candidates there is nothing to search for, so the targets are not read again.
  Result<bool> more = candidates.empty() ? Result<bool>(false) : read_next();
  while (more && *more) {
    std::swap(target, next);
    std::future<Result<bool>> reading = std::async(std::launch::async, read_next);
    const TargetSeeds seeds = search.find_seeds(target.sequence);
    parallel::for_each_index(candidates.size(), [&](std::size_t i) {
      verdicts[i].add_target(target, search.best_in_target(i, target.sequence, seeds));
      if ((evaluations.fetch_add(1, std::memory_order_relaxed) + 1) % target_count == 0) bar.inc(1);
    });
    more = reading.get();
  }
  if (!more) {
    bar.finish_and_clear();
    return std::unexpected(more.error());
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

Result<std::vector<PrimerSpecificityResult>> check_specificity(const SpecificityArgs& args) {
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(args.num_threads);
  // Tables a long region made the aligners grow go back when the call ends, however it ends.
  struct ReleaseGrownAligners {
    ~ReleaseGrownAligners() { release_grown_aligners(); }
  } release_on_exit;
  auto paths = seqio::list_sequence_files(args.sequences_dir, args.read_gzip);
  if (!paths) return std::unexpected(paths.error());
  // A first pass reads every file to count the records for the loaded line and the banner, and
  // meets any error before they are printed; the targets are then read again one at a time.
  const auto target_count = seqio::count_sequence_records(*paths, args.read_gzip);
  if (!target_count) return std::unexpected(target_count.error());
  print_stdout(format_text("      Loaded {} target sequence(s) from disk\n", {styled(*target_count, kCountStyle)}));
  const PositionWeights weights = choose_position_weights(args.penalty_array);
  seqio::SequenceStream targets(std::move(*paths), args.read_gzip);
  return check_primer_specificity_candidates(
      args.candidates, *target_count, [&](seqio::FastaRecord& record) { return targets.next(record); },
      args.local_mismatch_threshold, weights, args.similarity_threshold);
}

}  // namespace norvane::specificity
