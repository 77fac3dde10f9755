// Stage 2 of region discovery: the reference's contigs scanned for stretches covered by exclusive
// k-mers, written to the two output files and returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"
#include "regions/discovery_options.hpp"
#include "regions/kmer_set.hpp"
#include "regions/observer.hpp"
#include "regions/records.hpp"

namespace norvane::regions {

// The regions of one contig's sequence: maximal runs of exclusive k-mers whose windows overlap or
// touch (a k-mer starting right where the previous one ends joins it; one base apart does not),
// kept when at least `min_region_length` bases long, in increasing start order, letter case as in
// the sequence. Requires k <= 31. An empty set gives no regions and looks nothing up.
std::vector<Region> find_exclusive_regions(std::string_view sequence, const KmerSet& exclusive, std::uint64_t k,
                                           std::uint64_t min_region_length);

// The number of records in the file. Counting stops at the first read error, which counts as one
// record: the number only sizes the progress display.
Result<std::uint64_t> count_contigs(const std::string& reference_path, const DiscoveryOptions& options = {});

// Counts the reference's contigs, creates both output files, then reads the reference again and,
// contig by contig, finds its regions, writes it to both files and adds it to the result, which
// holds every contig in file order, also those without regions. On an error the files keep the
// contigs written before it.
Result<std::vector<ContigRegions>> process_reference_contigs(
    const std::string& reference_path, const KmerSet& exclusive, std::uint64_t k, std::uint64_t min_region_length,
    const std::string& regions_output_path, const std::string& fasta_output_path,
    DiscoveryObserver& observer = silent_observer(), const DiscoveryOptions& options = {});

}  // namespace norvane::regions
