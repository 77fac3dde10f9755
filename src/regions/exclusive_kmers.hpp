// Stage 1 of region discovery as plain functions: the reference's candidate k-mers, one comparison
// file's k-mers, and the subtraction of those from the candidates.
#pragma once

#include <cstdint>
#include <span>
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
Result<KmerSet> reference_candidates(const std::string& reference_path, std::uint64_t k,
                                     std::uint32_t max_abundance,
                                     DiscoveryObserver& observer = silent_observer(),
                                     const DiscoveryOptions& options = {});

// Every k-mer of one comparison file, and with both strands the reverse complement of each too,
// so that the file removes a reference k-mer found on either of its strands. A read error discards
// the part already collected, so a file that fails half-way contributes nothing.
Result<KmerSet> extract_kmer_set(const std::string& path, std::uint64_t k, const DiscoveryOptions& options = {});

// Removes from `candidates` every k-mer of each file, one file after the other on the calling
// thread. A file that cannot be read is reported to the observer and skipped.
void subtract_comparison_files(KmerSet& candidates, std::span<const std::string> paths,
                               std::uint64_t k, DiscoveryObserver& observer = silent_observer(),
                               const DiscoveryOptions& options = {});

}  // namespace norvane::regions
