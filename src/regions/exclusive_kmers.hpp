// The reference pass of stage 1 as plain functions: the reference's k-mer counts and its candidate
// k-mers. The comparison files are probed against the candidates in comparison_probe.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "common/io_error.hpp"
#include "regions/discovery_options.hpp"
#include "regions/kmer_set.hpp"
#include "regions/observer.hpp"

namespace norvane::regions {

// How often each k-mer occurs in the reference, over all its records, overlapping occurrences
// included, on the given strand. A read error discards the table.
Result<KmerCountTable> count_reference_kmers(const std::string& reference_path, std::uint64_t k,
                                             const DiscoveryOptions& options = {});

// The reference pass: counts the reference's k-mers, tells the observer how many distinct ones
// there are, and keeps those occurring at most `max_abundance` times, shrunk to fit. With both
// strands a k-mer's occurrences include those of its reverse complement (a primer matching it has
// a site on either strand).
Result<KmerSet> reference_candidates(const std::string& reference_path, std::uint64_t k, std::uint32_t max_abundance,
                                     DiscoveryObserver& observer = silent_observer(),
                                     const DiscoveryOptions& options = {});

}  // namespace norvane::regions
