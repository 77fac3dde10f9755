// The region discovery run: both stages of process_seqs with their console output, below the
// Python layer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/io_error.hpp"
#include "regions/discovery_options.hpp"
#include "regions/kmer_set.hpp"
#include "regions/observer.hpp"
#include "regions/records.hpp"

namespace norvane::regions {

// The genomes a reference k-mer must occur in to stay, before the comparison files are probed: a
// quorum in (0, 1] of the FASTA files of a folder (include_dir and include_quorum of process_seqs).
struct InclusionSet {
  std::string dir;
  double quorum = 1.0;
};

// Told of each genome file that stage 1 leaves out (a comparison or inclusion file that could not be
// read to its end), besides the warning on the console. Called from the pool's workers, so it must
// be safe to call from several threads at once.
using FileLeftOut = std::function<void(const std::string& path, const IoError& error)>;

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
  std::optional<std::string> include_dir;
  double include_quorum = 1.0;
  FileLeftOut file_left_out;  // nothing by default

  DiscoveryOptions options() const { return {both_strands, read_gzip}; }
  std::optional<InclusionSet> inclusion() const {
    if (!include_dir) return std::nullopt;
    return InclusionSet{*include_dir, include_quorum};
  }
};

// Why the inclusion arguments cannot serve, checked before anything is printed: a quorum outside
// (0, 1] (also without an inclusion folder), or an inclusion folder holding no FASTA file. The
// error of listing the folder when it cannot be listed; nothing when the arguments serve.
Result<std::optional<std::string>> inclusion_problem(const DiscoveryArgs& args);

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
// times, with an inclusion set keeps those that its quorum of genomes holds (probed on the local
// pool), and removes every k-mer of every readable comparison file. The inclusion folder is listed
// before anything is printed; when no genome of it can be read, no k-mer is kept.
Result<KmerSet> get_exclusive_kmers(const std::string& reference_path, const std::string& sequences_dir,
                                    std::uint64_t k, std::uint64_t num_threads, std::uint32_t max_abundance,
                                    const DiscoveryOptions& options = {}, ComparisonProber& prober = local_prober(),
                                    const std::optional<InclusionSet>& inclusion = std::nullopt,
                                    const FileLeftOut& file_left_out = {});

}  // namespace norvane::regions
