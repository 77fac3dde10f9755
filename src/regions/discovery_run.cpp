/*
 * Runs a region discovery. It refuses unsafe paths, lists the inclusion folder, reads the
 * reference's candidates up to the abundance limit, optionally keeps those that a quorum of
 * inclusion genomes holds, subtracts the comparison files' k-mers through a ComparisonProber, and
 * then scans the reference's contigs for exclusive regions. Each stage has its own console
 * observer, which draws a spinner or bar and prints a summary. The genome-file consoles are called
 * from pool workers, so they count failures atomically and pass each left-out file to the caller's
 * callback. Passes on the pool go through run_on_pool, which turns any exception except bad_alloc
 * into a fatal error.
 */
#include "regions/discovery_run.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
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
#include "regions/inclusion_probe.hpp"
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
    // The exception is rethrown to recover its type: a std::exception gives its what() text, and
    // anything else gives a fixed text.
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
  // The spinner starts when the console is built, so it runs for the whole reference read.
  explicit ReferencePassConsole(std::uint64_t k)
      : k_(k),
        spinner_(console::start_reference_spinner(
            format_text("{} Scanning reference for {}-mers...", {step_label(1), styled(k, kEmphasisStyle)}))) {}

  void reference_counted(std::size_t distinct_kmers) override {
    // The count ends the spinner, replacing it with the summary line.
    spinner_.finish_with_message(
        format_text("{} {}  --  {} unique {}-mers found in reference",
                    {step_label(1), styled("Done", kDoneStyle), styled(distinct_kmers, kCountStyle), k_}));
  }

 private:
  std::uint64_t k_;
  console::ProgressBar spinner_;
};

Result<KmerSet> reference_pass(const std::string& reference_path, std::uint64_t k, std::uint32_t max_abundance,
                               const DiscoveryOptions& options) {
  Result<KmerSet> candidates = [&] {
    // The console lives only inside the lambda, so it is destroyed before the abundance line is
    // printed.
    ReferencePassConsole console(k);
    return reference_candidates(reference_path, k, max_abundance, console, options);
  }();
  // On error nothing more is printed, and the error goes back as it came.
  if (!candidates) return candidates;
  print_stdout(format_text("      After abundance filter (<= {})  --  {} candidate k-mers retained\n",
                           {styled(max_abundance, kEmphasisStyle), styled(candidates->size(), kCountStyle)}));
  return candidates;
}

// The console of a pass over genome files: the bar of files read to their end and a warning line
// for each file left out. Called from the pool's workers.
class GenomeFilesConsole : public DiscoveryObserver {
 public:
  // The bar starts when the console is built, with the number of files as its total.
  GenomeFilesConsole(console::StageBar bar, std::size_t files, const FileLeftOut& file_left_out)
      : bar_(console::start_stage_bar(bar, files)), file_left_out_(file_left_out) {}

  // The counter publishes no other data, so a relaxed read is enough once the pass has returned.
  std::size_t failed_files() const { return failed_files_.load(std::memory_order_relaxed); }

  void finish() {
    bar_.finish_with_message("");
    bar_.finish_and_clear();
  }

 protected:
  void file_done() { bar_.inc(1); }

  // Called concurrently by workers: the count is atomic, and the warning goes through the bar's
  // println rather than straight to stdout. The callback is called only when one was given. It is
  // held by reference, so it must outlive the console.
  void file_failed(const std::string& path, const IoError& error) {
    failed_files_.fetch_add(1, std::memory_order_relaxed);
    bar_.println(format_text("    {}: Error processing {}: {}",
                             {styled("WARNING", kWarningStyle), quoted_path(path), error.message()}));
    if (file_left_out_) file_left_out_(path, error);
  }

 private:
  console::ProgressBar bar_;
  const FileLeftOut& file_left_out_;
  std::atomic<std::size_t> failed_files_{0};
};

class ComparisonConsole : public GenomeFilesConsole {
 public:
  ComparisonConsole(std::size_t files, const FileLeftOut& file_left_out)
      : GenomeFilesConsole(console::StageBar::SubtractionFiles, files, file_left_out) {}
  // The path is ignored: a finished file only advances the bar.
  void comparison_file_done(const std::string& /*path*/) override { file_done(); }
  void comparison_file_failed(const std::string& path, const IoError& error) override { file_failed(path, error); }
};

class InclusionConsole : public GenomeFilesConsole {
 public:
  InclusionConsole(std::size_t files, const FileLeftOut& file_left_out)
      : GenomeFilesConsole(console::StageBar::InclusionFiles, files, file_left_out) {}
  void inclusion_file_done(const std::string& /*path*/) override { file_done(); }
  void inclusion_file_failed(const std::string& path, const IoError& error) override { file_failed(path, error); }
};

// Runs a pass over genome files on the pool. An exception from a worker, other than memory running
// out, is a broken invariant of the pass.
template <class Pass>
auto run_on_pool(Pass&& pass) {
  // bad_alloc is rethrown unchanged; any other exception, including one thrown from a worker
  // through the pool, becomes a fatal error carrying its text.
  try {
    return std::forward<Pass>(pass)();
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no broken invariant: it reaches the caller as itself
  } catch (...) {
    fatal("k-mer extraction thread panicked: " + describe(std::current_exception()));
  }
}

// The shortest text that reads back as the quorum, as Python's repr shows it: "1.0", "0.8".
std::string quorum_text(double quorum) {
  char text[32];
  // to_chars without a precision writes the shortest text that reads back as the same double. Text
  // made only of digits and a sign gets ".0": 1.0 prints as "1" and becomes "1.0". "0.8" and
  // "1e-05" are left as they are.
  const auto written = std::to_chars(text, text + sizeof text, quorum);
  std::string shown(text, written.ptr);
  if (shown.find_first_not_of("0123456789-") == std::string::npos) shown += ".0";
  return shown;
}

// Keeps the candidates that the inclusion set's quorum of genomes holds: the files are probed
// against the candidates on the pool, under the bar of files.
KmerSet keep_core_kmers(KmerSet candidates, const std::vector<std::string>& paths, const InclusionSet& inclusion,
                        std::uint64_t k, std::uint64_t num_threads, const DiscoveryOptions& options,
                        const FileLeftOut& file_left_out) {
  print_stdout(format_text("\n{} Keeping core k-mers  --  {} inclusion file(s)  |  {} thread(s)\n",
                           {step_label(1), styled(paths.size(), kEmphasisStyle), styled(num_threads, kEmphasisStyle)}));
  InclusionConsole console(paths.size(), file_left_out);
  // The candidates are moved into the probe, which returns the kept ones.
  InclusionProbe probe = run_on_pool(
      [&] { return probe_inclusion_files(std::move(candidates), paths, k, inclusion.quorum, console, options); });
  console.finish();
  // The summary appears only when at least one inclusion genome was read; the warning below covers
  // the case where none was.
  if (probe.genomes > 0)
    print_stdout(format_text(
        "      {} Inclusion done  --  {} candidate k-mers in all {} inclusion genome(s), {} retained at quorum {} "
        "(in at least {})\n",
        {styled("Done.", kDoneStyle), styled(probe.held_by_all, kCountStyle), styled(probe.genomes, kEmphasisStyle),
         styled(probe.kept.size(), kCountStyle), styled(quorum_text(inclusion.quorum), kEmphasisStyle),
         styled(probe.required, kEmphasisStyle)}));
  if (const std::size_t failed = console.failed_files(); failed > 0)
    print_stdout(format_text("      {} {} inclusion file(s) could not be read and were left out\n",
                             {styled("WARNING", kWarningStyle), styled(failed, kEmphasisStyle)}));
  if (probe.genomes == 0)
    print_stdout(format_text("      {} no inclusion genome could be read: no k-mer is retained\n",
                             {styled("WARNING", kWarningStyle)}));
  return std::move(probe.kept);
}

// Removes from the candidates every k-mer of every comparison file read to its end: the files are
// probed against the candidates on the pool, under the bar of files.
Result<KmerSet> subtract_comparisons(KmerSet candidates, const std::string& sequences_dir, std::uint64_t k,
                                     std::uint64_t num_threads, const DiscoveryOptions& options,
                                     ComparisonProber& prober, const FileLeftOut& file_left_out) {
  // A folder that cannot be listed fails the run before stage 2 prints anything.
  auto paths = seqio::list_sequence_files(sequences_dir, options.read_gzip);
  if (!paths) return std::unexpected(paths.error());
  print_stdout(
      format_text("\n{} Subtracting k-mers  --  {} comparison file(s)  |  {} thread(s)\n",
                  {step_label(2), styled(paths->size(), kEmphasisStyle), styled(num_threads, kEmphasisStyle)}));
  ComparisonConsole console(paths->size(), file_left_out);
  // The prober decides whether the files are probed here or in shares elsewhere; either way it
  // reports each file to this console.
  KmerSet exclusive = prober.probe(std::move(candidates), *paths, k, console, options);
  console.finish();
  print_stdout(format_text("      {} Subtraction done  --  {} exclusive k-mers remaining\n",
                           {styled("Done.", kDoneStyle), styled(exclusive.size(), kCountStyle)}));
  if (const std::size_t failed = console.failed_files(); failed > 0)
    print_stdout(format_text("      {} {} comparison file(s) could not be read and were left out\n",
                             {styled("WARNING", kWarningStyle), styled(failed, kEmphasisStyle)}));
  // The empty-folder warning comes after the summary, so an empty listing still prints the count
  // of remaining candidates.
  if (paths->empty())
    print_stdout(format_text("      {} no comparison files found in {}\n",
                             {styled("WARNING", kWarningStyle), quoted_path(sequences_dir)}));
  return exclusive;
}

// Stage 2's console: the banner and the bar of contigs.
class ContigScanConsole : public DiscoveryObserver {
 public:
  // No bar exists until contigs_counted gives the total, so finish tests bar_ before clearing it.
  ContigScanConsole(std::uint64_t k, std::uint64_t min_region_length) : k_(k), min_region_length_(min_region_length) {}

  void contigs_counted(std::uint64_t contigs) override {
    print_stdout(format_text("\n{} Scanning {} contig(s) for exclusive regions  (k={}, min-len={} bp)...\n",
                             {step_label(2), styled(contigs, kEmphasisStyle), styled(k_, kEmphasisStyle),
                              styled(min_region_length_, kEmphasisStyle)}));
    bar_ = console::start_stage_bar(console::StageBar::ScanContigs, contigs);
  }

  void contig_done(const ContigRegions& contig) override {
    // Regions are summed per contig, for the summary that finish prints.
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
  // A function-local static: one prober is built on the first call and returned on every later
  // one. It keeps only the remaining set, because the observer has already heard each file's
  // outcome.
  static struct LocalProber : ComparisonProber {
    KmerSet probe(KmerSet candidates, std::span<const std::string> paths, std::uint64_t k, DiscoveryObserver& observer,
                  const DiscoveryOptions& options) override {
      return run_on_pool(
          [&] { return probe_comparison_files(std::move(candidates), paths, k, observer, options).remaining; });
    }
  } prober;
  return prober;
}

Result<KmerSet> get_exclusive_kmers(const std::string& reference_path, const std::string& sequences_dir,
                                    std::uint64_t k, std::uint64_t num_threads, std::uint32_t max_abundance,
                                    const DiscoveryOptions& options, ComparisonProber& prober,
                                    const std::optional<InclusionSet>& inclusion, const FileLeftOut& file_left_out) {
  // Listed first, so that a folder that cannot be listed fails the run before anything is printed.
  std::vector<std::string> inclusion_paths;
  if (inclusion) {
    auto listed = seqio::list_sequence_files(inclusion->dir, options.read_gzip);
    if (!listed) return std::unexpected(listed.error());
    inclusion_paths = std::move(*listed);
  }
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(num_threads);
  // The pool is in place before the reference pass; a failed pass ends the run with its error.
  auto candidates = reference_pass(reference_path, k, max_abundance, options);
  if (!candidates) return candidates;
  // Without an inclusion set the reference's candidates go straight to subtraction.
  if (inclusion)
    candidates =
        keep_core_kmers(std::move(*candidates), inclusion_paths, *inclusion, k, num_threads, options, file_left_out);
  return subtract_comparisons(std::move(*candidates), sequences_dir, k, num_threads, options, prober, file_left_out);
}

Result<std::optional<std::string>> inclusion_problem(const DiscoveryArgs& args) {
  // The quorum is checked even when no inclusion folder is given. A problem comes back as a
  // message value, and only a listing failure comes back as an error.
  if (!valid_quorum(args.include_quorum))
    return "include_quorum must be above 0 and at most 1, not " + quorum_text(args.include_quorum);
  if (!args.include_dir) return std::nullopt;
  // Listing uses read_gzip, so .gz files count toward a non-empty folder only when gzip reading is
  // on.
  auto paths = seqio::list_sequence_files(*args.include_dir, args.read_gzip);
  if (!paths) return std::unexpected(paths.error());
  if (paths->empty())
    return "include_dir " + quoted_path(*args.include_dir) + " holds no FASTA file (" +
           (args.read_gzip ? "*.fa, *.fas, *.fna, *.fasta, plain or .gz" : "*.fa, *.fas, *.fna, *.fasta") + ")";
  return std::nullopt;
}

Result<std::vector<ContigRegions>> discover_exclusive_regions(const DiscoveryArgs& args, ComparisonProber& prober) {
  // The paths are checked before any input is read or output is written.
  if (auto safe = refuse_unsafe_paths(args.reference_path, args.sequences_dir, args.regions_output_path,
                                      args.fasta_output_path, args.read_gzip, args.include_dir);
      !safe)
    return std::unexpected(safe.error());
  auto exclusive =
      get_exclusive_kmers(args.reference_path, args.sequences_dir, args.k, args.num_threads, args.max_abundance,
                          args.options(), prober, args.inclusion(), args.file_left_out);
  if (!exclusive) return std::unexpected(exclusive.error());
  ContigScanConsole console(args.k, args.min_region_length);
  auto contigs = process_reference_contigs(args.reference_path, *exclusive, args.k, args.min_region_length,
                                           args.regions_output_path, args.fasta_output_path, console, args.options());
  // The summary and output paths are printed only when the scan succeeded.
  if (contigs) console.finish(args.regions_output_path, args.fasta_output_path);
  return contigs;
}

}  // namespace norvane::regions
