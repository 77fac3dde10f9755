// The specificity check run: check_specificity below the Python layer.
#pragma once

#include <cstdint>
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

// Sets up the worker pool, loads every target record of the directory, evaluates every candidate
// on the pool and prints the tallies. Results come in candidate order. Only loading the targets can
// fail with an I/O error; an empty region is the internal fatal error "Pattern is empty".
Result<std::vector<PrimerSpecificityResult>> check_specificity(const SpecificityArgs& args);

// The stage after loading: the banner, the evaluations under the bar of primers, the summary.
std::vector<PrimerSpecificityResult> check_primer_specificity_candidates(
    std::span<const PrimerCandidate> candidates, std::span<const seqio::FastaRecord> targets,
    std::uint32_t local_mismatch_threshold, const PositionWeights& weights, double similarity_threshold);

}  // namespace norvane::specificity
