// The in-silico PCR run: every product of every primer pair in every record of a list of genome
// files, each file read once for all pairs, the files and the records of each spread over the
// worker pool (see genome_search.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"
#include "pcr/genome_search.hpp"
#include "pcr/records.hpp"

namespace norvane::pcr {

struct PcrArgs {
  std::vector<PcrPair> pairs;
  std::vector<std::string> genome_files;  // read in this order; gzip-compressed data is inflated
  PcrRule rule;
  std::uint64_t num_threads = 0;  // the worker pool's size, when this call sets it up
  bool show_progress = true;      // a bar of genome files on standard error (drawn on a terminal)
  SearchLayout layout;            // how records are cut into the pool's work; the products never depend on it
};

// Why one primer cannot be searched under the rule (see pairs_problem), as the end of a sentence
// about it ("is made only of N"); nothing when it can.
std::optional<std::string> primer_problem(std::string_view primer, const PcrRule& rule);

// Why the pairs cannot be searched under the rule, naming the pair, the primer and the fault: a
// primer that is empty, holds a letter other than A, C, G, T and the IUPAC codes (either case), is
// made only of N, holds more than kMostDegenerateBases codes, or is not longer than the rule's
// perfect 3' end. Nothing when they can.
std::optional<std::string> pairs_problem(std::span<const PcrPair> pairs, const PcrRule& rule);

// Every product of every pair in every record of the files (see PcrProduct), ordered by file (in
// the order given), record, start, end, pair index, then forward and reverse primer role. Sites are
// searched on both strands; a product never spans two records. The first file that cannot be read
// (in the order given) fails the call with its error, whatever the order in which files finished.
// The pairs must pass pairs_problem (a fatal error otherwise).
Result<std::vector<PcrProduct>> find_pcr_products(const PcrArgs& args);

}  // namespace norvane::pcr
