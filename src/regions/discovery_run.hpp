// The region discovery run: both stages of process_seqs with their console output, below the
// Python layer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/io_error.hpp"
#include "regions/discovery_options.hpp"
#include "regions/kmer_set.hpp"
#include "regions/observer.hpp"
#include "regions/records.hpp"

namespace norvane::regions {

struct DiscoveryArgs {
  std::string reference_path;
  std::string sequences_dir;
  std::uint64_t k = 0;
  std::uint64_t num_threads = 0;
  std::uint64_t min_region_length = 0;
  std::string regions_output_path;
  std::string fasta_output_path;
  std::uint32_t max_abundance = 0;
  bool both_strands = false;
  bool read_gzip = false;

  DiscoveryOptions options() const { return {both_strands, read_gzip}; }
};

// Who probes the comparison files against the candidates in stage 1: the local worker pool, or
// something that hands the files to other machines. Whichever it is, the run around it (console
// lines, warnings, stage 2, output files) is the same.
class ComparisonProber {
 public:
  virtual ~ComparisonProber() = default;
  // The candidates no file read to its end holds. Each file is reported to the observer once, as
  // read to its end or as left out with its error; the result must not depend on file order.
  virtual KmerSet probe(KmerSet candidates, std::span<const std::string> paths, std::uint64_t k,
                        DiscoveryObserver& observer, const DiscoveryOptions& options) = 0;
};

// The files probed on this process's worker pool (probe_comparison_files).
ComparisonProber& local_prober();

// The whole run: refuses unsafe output paths, finds the exclusive k-mers, then scans the reference
// and writes both region files. Output files are created only once stage 1 has succeeded.
Result<std::vector<ContigRegions>> discover_exclusive_regions(const DiscoveryArgs& args,
                                                              ComparisonProber& prober = local_prober());

// Stage 1: sets up the worker pool, takes the reference's k-mers that occur at most max_abundance
// times, and removes every k-mer of every readable comparison file.
Result<KmerSet> get_exclusive_kmers(const std::string& reference_path, const std::string& sequences_dir,
                                    std::uint64_t k, std::uint64_t num_threads, std::uint32_t max_abundance,
                                    const DiscoveryOptions& options = {}, ComparisonProber& prober = local_prober());

}  // namespace norvane::regions
