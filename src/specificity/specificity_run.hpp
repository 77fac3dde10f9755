// The specificity check run: check_specificity below the Python layer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/io_error.hpp"
#include "console/progress_bar.hpp"
#include "seqio/fasta_reader.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/records.hpp"

namespace norvane::specificity {

struct SpecificityArgs {
  std::vector<PrimerCandidate> candidates;
  std::string sequences_dir;
  double similarity_threshold = 0.0;
  std::uint32_t local_mismatch_threshold = 0;
  std::uint64_t num_threads = 0;
  std::vector<double> penalty_array;
  bool read_gzip = false;  // gzip-compressed target files are listed and read too
  // Target files read after the directory's, in this order, whatever their names: a check against
  // several folders, or against chosen files, needs no folder joining them.
  std::vector<std::string> more_files;
  // Files to leave out, wherever they are listed: the same files (device and inode), not the same
  // names. A run that already read them and found them broken says so once, not at every check.
  std::vector<std::string> skip_files;
};

// The target files of a check: the directory's FASTA files in listing order, then `more_files`, but
// for `skip_files`.
Result<std::vector<std::string>> target_files(const SpecificityArgs& args);

// Moves the bar of primers in proportion to the work: every target_count evaluations of a
// (candidate, target) pair advance it by one, so it reaches the candidate count as the last
// evaluation ends. Safe to call from several threads.
class CheckProgress {
 public:
  // Without a bar, nothing is shown.
  CheckProgress(console::ProgressBar* bar, std::size_t target_count) : bar_(bar), target_count_(target_count) {}
  void evaluated(std::uint64_t pairs);

 private:
  console::ProgressBar* bar_;
  std::size_t target_count_;
  std::atomic<std::uint64_t> pairs_{0};
};

// Gives the next target in load order: true with the record, false after the last one, or an error.
using NextTarget = std::function<Result<bool>(seqio::FastaRecord&)>;

// Feeds every target that next_target gives to every candidate's verdict, target after target, each
// target searched once for all candidates on the pool while the next one is read. `next_target`
// must give exactly `target_count` records, else the error "the target files changed while they
// were read" (it is not called at all without candidates). At most two targets are held at once.
Result<void> evaluate_target_stream(std::span<const PrimerCandidate> candidates, double similarity_threshold,
                                    std::size_t target_count, const NextTarget& next_target,
                                    std::span<CandidateVerdict> verdicts, CheckProgress& progress);

// Who evaluates the candidates against the target files: this process, streaming them, or
// something that hands shares of the files to other processes. Either way the run around it (the
// counting pass, the console lines, the tallies) is the same.
class TargetEvaluator {
 public:
  virtual ~TargetEvaluator() = default;
  // Brings every verdict up to date with all the targets of the files, in load order; the files
  // hold `target_count` records.
  virtual Result<void> evaluate(const SpecificityArgs& args, std::span<const std::string> paths,
                                std::size_t target_count, std::span<CandidateVerdict> verdicts,
                                CheckProgress& progress) = 0;
};

// The files streamed on this process's pool (evaluate_target_stream).
TargetEvaluator& local_evaluator();

// Sets up the worker pool, counts the target records of the target files (reading every file, so that
// a file that cannot be read fails the call before anything is printed), then has the evaluator
// bring every candidate's verdict up to date with the targets, and prints the tallies. Results come
// in candidate order. Reading the targets can fail with an I/O error; an empty region is the
// internal fatal error "Pattern is empty".
Result<std::vector<PrimerSpecificityResult>> check_specificity(const SpecificityArgs& args,
                                                               TargetEvaluator& evaluator = local_evaluator());

// The stage after counting: the banner, the evaluations under the bar of primers, the summary, for
// targets that `next_target` gives one at a time (see evaluate_target_stream).
Result<std::vector<PrimerSpecificityResult>> check_primer_specificity_candidates(
    std::span<const PrimerCandidate> candidates, std::size_t target_count, const NextTarget& next_target,
    std::uint32_t local_mismatch_threshold, const PositionWeights& weights, double similarity_threshold);

}  // namespace norvane::specificity
