#include "specificity/specificity_run.hpp"

#include <array>

#include "console/stage_output.hpp"
#include "console/terminal.hpp"
#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
#include "seqio/sequence_dir.hpp"

namespace norvane::specificity {
namespace {

using console::format_text;
using console::kCountStyle;
using console::kDoneStyle;
using console::kEmphasisStyle;
using console::print_stdout;
using console::styled;

}  // namespace

std::vector<PrimerSpecificityResult> check_primer_specificity_candidates(
    std::span<const PrimerCandidate> candidates, std::span<const seqio::FastaRecord> targets,
    std::uint32_t local_mismatch_threshold, const PositionWeights& weights, double similarity_threshold) {
  print_stdout(format_text("\n{} Specificity check  --  {} candidate(s)  x  {} target sequence(s)\n",
                           {console::step_label(3), styled(candidates.size(), kEmphasisStyle),
                            styled(targets.size(), kEmphasisStyle)}));
  console::ProgressBar bar = console::start_stage_bar(console::StageBar::CheckPrimers, candidates.size());
  const EvaluationContext context{targets, similarity_threshold, local_mismatch_threshold, weights};

  // Every candidate writes only its own slot, so the order is the candidates' whatever the schedule.
  std::vector<PrimerSpecificityResult> results(candidates.size());
  parallel::for_each_index(candidates.size(), [&](std::size_t i) {
    results[i] = evaluate_candidate(candidates[i], context);
    bar.inc(1);
  });
  bar.finish_and_clear();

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
  auto targets = seqio::load_sequences_from_directory(args.sequences_dir, args.read_gzip);
  if (!targets) return std::unexpected(targets.error());
  print_stdout(format_text("      Loaded {} target sequence(s) from disk\n", {styled(targets->size(), kCountStyle)}));
  const PositionWeights weights = choose_position_weights(args.penalty_array);
  return check_primer_specificity_candidates(args.candidates, *targets, args.local_mismatch_threshold, weights,
                                             args.similarity_threshold);
}

}  // namespace norvane::specificity
