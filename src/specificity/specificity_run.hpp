// The specificity check run: check_specificity below the Python layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/io_error.hpp"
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
};

// Sets up the worker pool, counts the target records of the directory (reading every file, so that
// a file that cannot be read fails the call before anything is printed), then evaluates every
// candidate on the pool against the targets read again one at a time, and prints the tallies.
// Results come in candidate order. Reading the targets can fail with an I/O error; an empty region
// is the internal fatal error "Pattern is empty".
Result<std::vector<PrimerSpecificityResult>> check_specificity(const SpecificityArgs& args);

// Gives the next target in load order: true with the record, false after the last one, or an error.
using NextTarget = std::function<Result<bool>(seqio::FastaRecord&)>;

// The stage after counting: the banner, the evaluations under the bar of primers, the summary.
// `next_target` must give exactly `target_count` records, else the run fails with an I/O error (it is
// not called at all without candidates). At most two targets are held at once: the one evaluated and
// the next, read meanwhile.
Result<std::vector<PrimerSpecificityResult>> check_primer_specificity_candidates(
    std::span<const PrimerCandidate> candidates, std::size_t target_count, const NextTarget& next_target,
    std::uint32_t local_mismatch_threshold, const PositionWeights& weights, double similarity_threshold);

}  // namespace norvane::specificity
