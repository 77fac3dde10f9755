#include "regions/discovery_run.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <optional>

#include "common/fatal_error.hpp"
#include "common/quoted_path.hpp"
#include "console/stage_output.hpp"
#include "console/terminal.hpp"
#include "parallel/global_pool.hpp"
#include "regions/comparison_probe.hpp"
#include "regions/exclusive_kmers.hpp"
#include "regions/observer.hpp"
#include "regions/output_paths.hpp"
#include "regions/region_scan.hpp"
#include "seqio/sequence_dir.hpp"

namespace norvane::regions {
namespace {

using console::format_text;
using console::kCountStyle;
using console::kDoneStyle;
using console::kEmphasisStyle;
using console::kPathStyle;
using console::kWarningStyle;
using console::print_stdout;
using console::step_label;
using console::styled;

// The text of an exception caught from a thread, for the fatal error that reports it.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Stage 1's console: the spinner while the reference is read.
class ReferencePassConsole : public DiscoveryObserver {
 public:
  explicit ReferencePassConsole(std::uint64_t k)
      : k_(k),
        spinner_(console::start_reference_spinner(format_text(
            "{} Scanning reference for {}-mers...", {step_label(1), styled(k, kEmphasisStyle)}))) {}

  void reference_counted(std::size_t distinct_kmers) override {
    spinner_.finish_with_message(format_text(
        "{} {}  --  {} unique {}-mers found in reference",
        {step_label(1), styled("Done", kDoneStyle), styled(distinct_kmers, kCountStyle), k_}));
  }

 private:
  std::uint64_t k_;
  console::ProgressBar spinner_;
};

Result<KmerSet> reference_pass(const std::string& reference_path, std::uint64_t k, std::uint32_t max_abundance,
                               const DiscoveryOptions& options) {
  Result<KmerSet> candidates = [&] {
    ReferencePassConsole console(k);
    return reference_candidates(reference_path, k, max_abundance, console, options);
  }();
  if (!candidates) return candidates;
  print_stdout(format_text("      After abundance filter (<= {})  --  {} candidate k-mers retained\n",
                           {styled(max_abundance, kEmphasisStyle), styled(candidates->size(), kCountStyle)}));
  return candidates;
}

// The comparison pass's console: the bar of files read to their end and a warning line for each
// file left out. Called from the pool's workers.
class ComparisonConsole : public DiscoveryObserver {
 public:
  explicit ComparisonConsole(std::size_t files)
      : bar_(console::start_stage_bar(console::StageBar::SubtractionFiles, files)) {}

  void comparison_file_done(const std::string& /*path*/) override { bar_.inc(1); }

  void comparison_file_failed(const std::string& path, const IoError& error) override {
    failed_files_.fetch_add(1, std::memory_order_relaxed);
    bar_.println(format_text("    {}: Error processing {}: {}",
                             {styled("WARNING", kWarningStyle), quoted_path(path), error.message()}));
  }

  std::size_t failed_files() const { return failed_files_.load(std::memory_order_relaxed); }

  void finish() {
    bar_.finish_with_message("");
    bar_.finish_and_clear();
  }

 private:
  console::ProgressBar bar_;
  std::atomic<std::size_t> failed_files_{0};
};

// Removes from the candidates every k-mer of every comparison file read to its end: the files are
// probed against the candidates on the pool, under the bar of files.
Result<KmerSet> subtract_comparisons(KmerSet candidates, const std::string& sequences_dir, std::uint64_t k,
                                     std::uint64_t num_threads, const DiscoveryOptions& options,
                                     ComparisonProber& prober) {
  auto paths = seqio::list_sequence_files(sequences_dir, options.read_gzip);
  if (!paths) return std::unexpected(paths.error());
  print_stdout(format_text("\n{} Subtracting k-mers  --  {} comparison file(s)  |  {} thread(s)\n",
                           {step_label(2), styled(paths->size(), kEmphasisStyle),
                            styled(num_threads, kEmphasisStyle)}));
  ComparisonConsole console(paths->size());
  KmerSet exclusive = prober.probe(std::move(candidates), *paths, k, console, options);
  console.finish();
  print_stdout(format_text("      {} Subtraction done  --  {} exclusive k-mers remaining\n",
                           {styled("Done.", kDoneStyle), styled(exclusive.size(), kCountStyle)}));
  if (const std::size_t failed = console.failed_files(); failed > 0)
    print_stdout(format_text("      {} {} comparison file(s) could not be read and were left out\n",
                             {styled("WARNING", kWarningStyle), styled(failed, kEmphasisStyle)}));
  if (paths->empty())
    print_stdout(format_text("      {} no comparison files found in {}\n",
                             {styled("WARNING", kWarningStyle), quoted_path(sequences_dir)}));
  return exclusive;
}

// Stage 2's console: the banner and the bar of contigs.
class ContigScanConsole : public DiscoveryObserver {
 public:
  ContigScanConsole(std::uint64_t k, std::uint64_t min_region_length) : k_(k), min_region_length_(min_region_length) {}

  void contigs_counted(std::uint64_t contigs) override {
    print_stdout(format_text("\n{} Scanning {} contig(s) for exclusive regions  (k={}, min-len={} bp)...\n",
                             {step_label(2), styled(contigs, kEmphasisStyle), styled(k_, kEmphasisStyle),
                              styled(min_region_length_, kEmphasisStyle)}));
    bar_ = console::start_stage_bar(console::StageBar::ScanContigs, contigs);
  }

  void contig_done(const ContigRegions& contig) override {
    regions_ += contig.regions.size();
    bar_->inc(1);
  }

  // The end of a successful scan: the bar goes, the summary and the output paths follow.
  void finish(const std::string& regions_output_path, const std::string& fasta_output_path) {
    if (bar_) bar_->finish_and_clear();
    print_stdout(format_text("      {} Contig scan done  --  {} exclusive region(s) extracted\n",
                             {styled("Done.", kDoneStyle), styled(regions_, kCountStyle)}));
    print_stdout(format_text("      Regions report  -->  {}\n", {styled(regions_output_path, kPathStyle)}));
    print_stdout(format_text("      Regions FASTA   -->  {}\n", {styled(fasta_output_path, kPathStyle)}));
  }

 private:
  std::uint64_t k_;
  std::uint64_t min_region_length_;
  std::uint64_t regions_ = 0;
  std::optional<console::ProgressBar> bar_;
};

}  // namespace

ComparisonProber& local_prober() {
  static struct LocalProber : ComparisonProber {
    KmerSet probe(KmerSet candidates, std::span<const std::string> paths, std::uint64_t k,
                  DiscoveryObserver& observer, const DiscoveryOptions& options) override {
      try {
        return probe_comparison_files(std::move(candidates), paths, k, observer, options).remaining;
      } catch (const std::bad_alloc&) {
        throw;  // memory running out is no broken invariant: it reaches the caller as itself
      } catch (...) {
        fatal("k-mer extraction thread panicked: " + describe(std::current_exception()));
      }
    }
  } prober;
  return prober;
}

Result<KmerSet> get_exclusive_kmers(const std::string& reference_path, const std::string& sequences_dir,
                                    std::uint64_t k, std::uint64_t num_threads, std::uint32_t max_abundance,
                                    const DiscoveryOptions& options, ComparisonProber& prober) {
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(num_threads);
  auto candidates = reference_pass(reference_path, k, max_abundance, options);
  if (!candidates) return candidates;
  return subtract_comparisons(std::move(*candidates), sequences_dir, k, num_threads, options, prober);
}

Result<std::vector<ContigRegions>> discover_exclusive_regions(const DiscoveryArgs& args, ComparisonProber& prober) {
  if (auto safe = refuse_unsafe_paths(args.reference_path, args.sequences_dir, args.regions_output_path,
                                      args.fasta_output_path, args.read_gzip);
      !safe)
    return std::unexpected(safe.error());
  auto exclusive =
      get_exclusive_kmers(args.reference_path, args.sequences_dir, args.k, args.num_threads, args.max_abundance,
                          args.options(), prober);
  if (!exclusive) return std::unexpected(exclusive.error());
  ContigScanConsole console(args.k, args.min_region_length);
  auto contigs = process_reference_contigs(args.reference_path, *exclusive, args.k, args.min_region_length,
                                           args.regions_output_path, args.fasta_output_path, console,
                                           args.options());
  if (contigs) console.finish(args.regions_output_path, args.fasta_output_path);
  return contigs;
}

}  // namespace norvane::regions
