// The comparison pass of stage 1: every k-mer of every comparison file is looked up in the shared,
// read-only candidate set, and the candidates found are marked. No set is built per file; a
// file's marks count once it has been read to its end, so a file that fails half-way removes
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/io_error.hpp"
#include "regions/batched_probe.hpp"
#include "regions/discovery_options.hpp"
#include "regions/kmer_set.hpp"
#include "regions/observer.hpp"

namespace norvane::regions {

using ComparisonFileOutcome = GenomeFileOutcome;

struct ComparisonProbe {
  KmerSet remaining;                         // the candidates that no file read to its end holds
  std::vector<ComparisonFileOutcome> files;  // one per path, in the order given
};

// Probes the files with the k-mers of each, and with both strands the reverse complement of each
// too, against `candidates`. The files are read on the calling thread's pool
// (probe_files_in_batches), in batches: between batches the candidates found so far leave the
// table, so that later files probe a smaller one that stays in cache. The observer hears of each
// file from the thread that read it. The result depends neither on the number of threads nor on
// the order in which files finish. k above 31 with a record to read is the fatal error of the
// length check, thrown from a pool worker through the loop.
ComparisonProbe probe_comparison_files(KmerSet candidates, std::span<const std::string> paths, std::uint64_t k,
                                       DiscoveryObserver& observer = silent_observer(),
                                       const DiscoveryOptions& options = {});

}  // namespace norvane::regions
