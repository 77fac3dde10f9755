// The verification pass of a design: every genome file read once for every verdict on a set of
// primer pairs. Each record of a file is searched for the pairs' products (the in-silico PCR) and,
// in the files the amplicons must not resemble, every amplicon is checked against it (the
// specificity check), so that a design reads each genome once after region discovery, however many
// pairs and checks it has. The results are those of find_pcr_products over the searched files and
// of check_specificity over the checked files, in their orders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/io_error.hpp"
#include "pcr/genome_search.hpp"
#include "pcr/records.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/records.hpp"

namespace norvane::verify {

struct VerifyArgs {
  // Checked against every record of check_files, in their order (the check's load order).
  std::vector<specificity::PrimerCandidate> candidates;
  double similarity_threshold = 0.0;
  std::uint32_t local_mismatch_threshold = 0;
  std::vector<double> penalty_array;  // the check's position weights (see choose_position_weights)
  // Searched in every record of search_files.
  std::vector<pcr::PcrPair> pairs;
  pcr::PcrRule rule;
  std::vector<std::string> check_files;
  std::vector<std::string> search_files;  // a file in both lists is read once for both
  // None, or one list per candidate: the check files that candidate is not checked against. A pass
  // for several targets at once leaves each target's own genomes out of its candidates' checks, and
  // each verdict is then the one a check of the other files alone gives.
  std::vector<std::vector<std::string>> exempt_files;
  std::uint64_t num_threads = 0;  // the worker pool's size, when this call sets it up
  bool show_progress = true;      // a bar of genome files on standard error (drawn on a terminal)
  pcr::SearchLayout layout;       // how records are cut into the pool's work; no result depends on it
};

struct Verification {
  // One per candidate, in candidate order: check_specificity's results over check_files.
  std::vector<specificity::PrimerSpecificityResult> checks;
  // find_pcr_products's result over search_files: ordered by file (in the order given; a file
  // listed twice searched once), record, start, end, pair index and primer role.
  std::vector<pcr::PcrProduct> products;
};

// What is wrong with the arguments, if anything: the pairs by pcr::pairs_problem, or exempt files
// listed for other than every candidate.
std::optional<std::string> args_problem(const VerifyArgs& args);

// The files the pass reads, in this order, each once: check_files (when there are candidates), then
// the search_files not among them (when there are pairs).
std::vector<std::string> files_read(const VerifyArgs& args);

// What one read of the files gives before the check's verdicts are final, as a share of a pass
// sends it: each candidate's tally over the checked files (in candidate order), how many records
// they hold, and the products, in the order of search_files (a file listed twice searched once).
struct PassTallies {
  std::vector<specificity::CandidateVerdict::Tally> tallies;
  std::uint64_t targets = 0;
  std::vector<pcr::PcrProduct> products;
};

// Reads every file of files_read once, on the worker pool (with the bar when args.show_progress).
// The first file of files_read that cannot be read fails the call with its error, whatever the
// order in which files finished. The arguments must pass args_problem, and no candidate may be empty (fatal errors
// otherwise, "Pattern is empty" for an empty candidate).
Result<PassTallies> read_for_tallies(const VerifyArgs& args);

// The check's results of the candidates from their tallies over every checked file.
std::vector<specificity::PrimerSpecificityResult> check_results(
    const VerifyArgs& args, std::span<const specificity::CandidateVerdict::Tally> tallies);

// read_for_tallies, with the check's results made final.
Result<Verification> verify_genomes(const VerifyArgs& args);

}  // namespace norvane::verify
