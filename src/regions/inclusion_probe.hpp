// The inclusion pass of stage 1: the candidates that enough genomes of a group of targets hold,
// its core k-mers. Each genome file is probed against the candidates as the comparison files are
// (batched_probe.hpp), and a candidate counts the files read to their end that hold it, once per
// file however often the file holds it. Memory does not grow with the number of files: a counter
// per candidate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "regions/batched_probe.hpp"
#include "regions/discovery_options.hpp"
#include "regions/kmer_set.hpp"
#include "regions/observer.hpp"

namespace norvane::regions {

struct InclusionProbe {
  KmerSet kept;                          // the candidates that at least `required` of the genomes hold
  std::size_t genomes = 0;               // the files read to their end: n
  std::size_t required = 0;              // required_holders(quorum, n)
  std::size_t held_by_all = 0;           // the candidates that all n genomes hold (0 when n is 0)
  std::vector<GenomeFileOutcome> files;  // one per path, in the order given
};

// Whether the inclusion pass takes `quorum`: above 0 and at most 1 (NaN is neither).
bool valid_quorum(double quorum);

// ceil(quorum x genomes) for a valid quorum, taken to within a relative 1e-12 so that the binary
// rounding of a decimal fraction does not add a genome: 1.0 x n is n, 0.7 x 10 is 7 (the product
// is 7.000000000000001 in doubles). At least 1 once there is a genome; 0 for none.
std::size_t required_holders(double quorum, std::size_t genomes);

// Probes the files against `candidates` and keeps those that at least
// required_holders(quorum, n) of the n files read to their end hold, on either strand with both
// strands. A file left out does not count in n. With n = 0 nothing is kept. Between batches the
// candidates that can no longer reach the quorum, whichever of the files left are read, leave the
// table when the table left is smaller, so memory never grows past the first table; the result
// depends neither on the number of threads nor on file order. An invalid quorum
// is an internal fatal error.
InclusionProbe probe_inclusion_files(KmerSet candidates, std::span<const std::string> paths, std::uint64_t k,
                                     double quorum, DiscoveryObserver& observer = silent_observer(),
                                     const DiscoveryOptions& options = {});

}  // namespace norvane::regions
