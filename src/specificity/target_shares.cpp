/*
 * Carries a specificity check across processes: the job and each share's result are written as
 * tagged byte strings and read back with every length and range checked. evaluate_target_share
 * runs on the process given a share: it counts the share's targets, streams them through fresh
 * verdicts, and returns each verdict's tally with the count. On the job's side, TargetShareMerge
 * collects the share results in whatever order they arrive and folds them into the run's verdicts
 * strictly in file order. TargetShareDispatcher drives dispatch, then checks that the merged
 * shares covered every file and every counted target.
 */
#include "specificity/target_shares.hpp"

#include <utility>

#include "common/fatal_error.hpp"
#include "common/wire.hpp"
#include "parallel/global_pool.hpp"
#include "seqio/sequence_dir.hpp"

namespace norvane::specificity {

TargetShareJob TargetShareJob::of(const SpecificityArgs& args) {
  return {args.candidates, args.similarity_threshold, args.local_mismatch_threshold, args.penalty_array,
          args.read_gzip};
}

// The field order here is the wire format: from_bytes reads the same fields in the same order, so
// a change to one must be made to both.
std::string TargetShareJob::to_bytes() const {
  wire::Writer out("NVTJ");
  out.u64(candidates.size());
  for (const PrimerCandidate& candidate : candidates) {
    out.text(candidate.header);
    out.text(candidate.region_sequence);
    out.text(candidate.left_primer_seq);
    out.text(candidate.right_primer_seq);
    out.u64(candidate.start);
    out.u64(candidate.end);
    out.u64(candidate.left_primer_offset);
    out.u64(candidate.right_primer_offset);
  }
  out.f64(similarity_threshold);
  out.u64(local_mismatch_threshold);
  out.u64(penalty_array.size());
  for (const double penalty : penalty_array) out.f64(penalty);
  out.u64(read_gzip ? 1 : 0);
  return std::move(out).take();
}

Result<TargetShareJob> TargetShareJob::from_bytes(std::string_view bytes) {
  wire::Reader in(bytes, "NVTJ", "specificity job");
  if (!in.has_header()) return in.malformed("not a specificity job of this version");
  TargetShareJob job;
  const std::uint64_t candidates = in.u64();
  // The count is tested against the bytes left, at 64 a candidate, before it sizes the resize
  // below, so a corrupt count is refused instead of allocating.
  if (!in.can_hold(candidates, 64)) return in.malformed("length does not match the header");
  job.candidates.resize(static_cast<std::size_t>(candidates));
  for (PrimerCandidate& candidate : job.candidates) {
    candidate.header = in.text();
    candidate.region_sequence = in.text();
    candidate.left_primer_seq = in.text();
    candidate.right_primer_seq = in.text();
    candidate.start = in.u64();
    candidate.end = in.u64();
    candidate.left_primer_offset = in.u64();
    candidate.right_primer_offset = in.u64();
  }
  job.similarity_threshold = in.f64();
  const std::uint64_t local_mismatch_threshold = in.u64();
  // The wire carries 64 bits but the field holds 32; a larger value is refused, not truncated.
  if (local_mismatch_threshold > UINT32_MAX) return in.malformed("a mismatch threshold above 32 bits");
  job.local_mismatch_threshold = static_cast<std::uint32_t>(local_mismatch_threshold);
  const std::uint64_t penalties = in.u64();
  if (!in.can_hold(penalties, 8)) return in.malformed("length does not match the header");
  job.penalty_array.resize(static_cast<std::size_t>(penalties));
  for (double& penalty : job.penalty_array) penalty = in.f64();
  // Any nonzero word reads as true, matching the 1 or 0 that to_bytes writes.
  job.read_gzip = in.u64() != 0;
  // Bytes left over after the last field make the job malformed too, not only bytes missing.
  if (!in.complete()) return in.malformed("length does not match the header");
  return job;
}

std::string TargetShareResult::to_bytes() const {
  wire::Writer out("NVTR");
  out.u64(targets);
  out.u64(tallies.size());
  for (const CandidateVerdict::Tally& tally : tallies) {
    out.u64(tally.best_distance);
    out.text(tally.most_similar);
    out.u64(tally.amplifies ? 1 : 0);
    out.f64(tally.best_left);
    out.f64(tally.best_right);
  }
  return std::move(out).take();
}

Result<TargetShareResult> TargetShareResult::from_bytes(std::string_view bytes) {
  wire::Reader in(bytes, "NVTR", "specificity share result");
  if (!in.has_header()) return in.malformed("not a specificity share result of this version");
  TargetShareResult result;
  result.targets = in.u64();
  const std::uint64_t tallies = in.u64();
  if (!in.can_hold(tallies, 40)) return in.malformed("length does not match the header");
  result.tallies.resize(static_cast<std::size_t>(tallies));
  for (CandidateVerdict::Tally& tally : result.tallies) {
    tally.best_distance = in.u64();
    tally.most_similar = in.text();
    tally.amplifies = in.u64() != 0;
    tally.best_left = in.f64();
    tally.best_right = in.f64();
  }
  if (!in.complete()) return in.malformed("length does not match the header");
  return result;
}

Result<TargetShareResult> evaluate_target_share(const TargetShareJob& job, std::span<const std::string> paths,
                                                std::uint64_t num_threads) {
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(num_threads);
  // Tables a long region made the aligners grow go back when the share ends, however it ends.
  struct ReleaseGrownAligners {
    ~ReleaseGrownAligners() { release_grown_aligners(); }
  } release_on_exit;
  const std::vector<std::string> files(paths.begin(), paths.end());
  // Counting reads every file first, so an unreadable file fails the share before any evaluation,
  // and the count is what evaluate_target_stream holds the second read to.
  auto count = seqio::count_sequence_records(files, job.read_gzip);
  if (!count) return std::unexpected(count.error());
  const PositionWeights weights = choose_position_weights(job.penalty_array);
  std::vector<CandidateVerdict> verdicts;
  verdicts.reserve(job.candidates.size());
  for (const PrimerCandidate& candidate : job.candidates)
    verdicts.emplace_back(candidate, job.similarity_threshold, job.local_mismatch_threshold, weights);
  seqio::SequenceStream stream(files, job.read_gzip);
  // A null bar: the share's process shows nothing, and the job's own bar moves in
  // TargetShareMerge::take instead.
  CheckProgress silent(nullptr, *count);
  auto evaluated = evaluate_target_stream(
      job.candidates, job.similarity_threshold, *count, [&](seqio::FastaRecord& record) { return stream.next(record); },
      verdicts, silent);
  if (!evaluated) return std::unexpected(evaluated.error());
  // The count goes back with the tallies so the job can add up targets across shares and compare
  // the sum with its own count.
  TargetShareResult result{*count, {}};
  result.tallies.reserve(verdicts.size());
  for (const CandidateVerdict& verdict : verdicts) result.tallies.push_back(verdict.tally());
  return result;
}

TargetShareMerge::TargetShareMerge(std::span<CandidateVerdict> verdicts, std::size_t file_count,
                                   CheckProgress& progress)
    : verdicts_(verdicts), ledger_(file_count, "target files"), progress_(progress) {}

std::optional<std::string> TargetShareMerge::take(std::size_t first_file, std::size_t files, std::string_view bytes) {
  auto result = TargetShareResult::from_bytes(bytes);
  // Decoding and the candidate count are checked before the ledger admits the share, so a refused
  // result never marks its files as taken.
  if (!result) return "a worker sent a result of another kind: " + result.error().message();
  if (result->tallies.size() != verdicts_.size()) return "a worker sent tallies for another number of candidates";
  if (auto refused = ledger_.admit(first_file, files)) return refused;
  // The bar moves as soon as a share arrives, even if it must wait: each of its targets counts
  // once per candidate, as CheckProgress expects pairs.
  progress_.evaluated(result->targets * verdicts_.size());
  waiting_.emplace(first_file, Waiting{files, std::move(*result)});
  // Take in every share that now follows the ones taken, in file order.
  for (auto next = waiting_.find(next_file_); next != waiting_.end(); next = waiting_.find(next_file_)) {
    // add_later applies each tally as if its targets came after all those already seen, which is
    // why shares join only in file order.
    for (std::size_t i = 0; i < verdicts_.size(); ++i) verdicts_[i].add_later(next->second.result.tallies[i]);
    next_file_ += next->second.files;
    targets_taken_ += next->second.result.targets;
    waiting_.erase(next);
  }
  return std::nullopt;
}

Result<void> TargetShareDispatcher::evaluate(const SpecificityArgs& args, std::span<const std::string> paths,
                                             std::size_t target_count, std::span<CandidateVerdict> verdicts,
                                             CheckProgress& progress) {
  TargetShareMerge merge(verdicts, paths.size(), progress);
  if (auto dispatched = dispatch(TargetShareJob::of(args), paths, merge); !dispatched) return dispatched;
  // dispatch stops with its own error when a share is missing, so uncovered files after a
  // successful dispatch end the program as an internal error.
  if (auto problem = merge.missing()) fatal("the shares were dispatched without their checks: " + *problem);
  // A sum unequal to the count check_specificity took means the files were read differently in the
  // two passes.
  if (merge.targets_taken() != target_count)
    return std::unexpected(IoError::other("the target files changed while they were read"));
  return {};
}

}  // namespace norvane::specificity
