// The specificity check split across processes. The job sends every process the check (a
// TargetShareJob, as bytes) and a share of the target files, consecutive in load order; the process
// evaluates every candidate against its share's targets (evaluate_target_share) and sends back, per
// candidate, what the verdict gathered (a TargetShareResult, as bytes). The job takes the shares in
// file order (TargetShareMerge) with the tie rules of a verdict that saw every target one by one, so
// the results equal those of check_specificity on one machine. TargetShareDispatcher is the check run
// that way, whoever hands the shares out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"
#include "common/share_ledger.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/records.hpp"
#include "specificity/specificity_run.hpp"

namespace norvane::specificity {

// What a process needs of the check to evaluate a share: the arguments of check_specificity but
// the files and the threads.
struct TargetShareJob {
  std::vector<PrimerCandidate> candidates;
  double similarity_threshold = 0.0;
  std::uint32_t local_mismatch_threshold = 0;
  std::vector<double> penalty_array;
  bool read_gzip = false;

  static TargetShareJob of(const SpecificityArgs& args);
  // The job as bytes to send: "NVTJ", the format version 1, then the fields (see wire.hpp).
  std::string to_bytes() const;
  static Result<TargetShareJob> from_bytes(std::string_view bytes);

  friend bool operator==(const TargetShareJob&, const TargetShareJob&) = default;
};

// What a share gives: how many targets its files hold, and each candidate's tally over them.
struct TargetShareResult {
  std::uint64_t targets = 0;
  std::vector<CandidateVerdict::Tally> tallies;  // in candidate order

  // "NVTR", the format version 1, then the fields.
  std::string to_bytes() const;
  static Result<TargetShareResult> from_bytes(std::string_view bytes);

  friend bool operator==(const TargetShareResult&, const TargetShareResult&) = default;
};

// Every candidate of the job against the targets of the files, in order, on the worker pool (of
// num_threads, when this call sets it up): the files are counted first, then read again one target
// at a time.
Result<TargetShareResult> evaluate_target_share(const TargetShareJob& job, std::span<const std::string> paths,
                                                std::uint64_t num_threads);

// The job's side: takes the shares' results as they come back, in any order, and adds each to the
// verdicts once every share before it in file order is in. The bar moves as shares arrive.
class TargetShareMerge {
 public:
  TargetShareMerge(std::span<CandidateVerdict> verdicts, std::size_t file_count, CheckProgress& progress);

  // Takes in the result, as sent, of the share of `files` files from file `first_file` on. What is
  // wrong when it cannot be merged: bytes that are no share result, tallies for another number of
  // candidates, a share the ledger refuses (see ShareLedger).
  std::optional<std::string> take(std::size_t first_file, std::size_t files, std::string_view bytes);
  // Once every share is in: what is missing when the shares do not cover the files.
  std::optional<std::string> missing() const { return ledger_.missing(); }
  // The targets of the shares added to the verdicts so far.
  std::uint64_t targets_taken() const { return targets_taken_; }

 private:
  struct Waiting {
    std::size_t files;
    TargetShareResult result;
  };
  std::span<CandidateVerdict> verdicts_;
  ShareLedger ledger_;
  CheckProgress& progress_;
  std::map<std::size_t, Waiting> waiting_;  // by first file
  std::size_t next_file_ = 0;
  std::uint64_t targets_taken_ = 0;
};

// The check with the target files evaluated in shares by other processes.
class TargetShareDispatcher : public TargetEvaluator {
 public:
  Result<void> evaluate(const SpecificityArgs& args, std::span<const std::string> paths, std::size_t target_count,
                        std::span<CandidateVerdict> verdicts, CheckProgress& progress) override;

 protected:
  // Hands the job and shares of the files out and gives each share's result to the merge as it comes
  // back (stopping, with its own error, at the first one the merge refuses or when any is missing).
  virtual Result<void> dispatch(const TargetShareJob& job, std::span<const std::string> paths,
                                TargetShareMerge& merge) = 0;
};

}  // namespace norvane::specificity
