#include "regions/discovery_run.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <memory>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>

#include "common/fatal_error.hpp"
#include "common/quoted_path.hpp"
#include "console/stage_output.hpp"
#include "console/terminal.hpp"
#include "parallel/channel.hpp"
#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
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

// Bounds how many per-file sets exist at once, counting those being built, waiting in the channel
// and being subtracted: a worker takes a place before it reads a file, and the place comes free when
// that file's set is gone. With as many places as the channel has slots, sends never wait, and the
// memory of the subtraction stays within the candidate set plus one channel's worth of sets, however
// many workers read at once.
class SetPlaces {
 public:
  explicit SetPlaces(std::size_t count) : free_(static_cast<std::ptrdiff_t>(count)) {}

  // At least one place, and no more than there are files: more would bound nothing, and any
  // num_threads must work, however large (a semaphore counts only up to an int).
  static std::size_t count_for(std::uint64_t wanted, std::size_t files) {
    const std::uint64_t most = std::min<std::uint64_t>(std::max<std::size_t>(files, 1), kMostPlaces);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(wanted, 1, most));
  }

  // A place, held until the returned value goes away.
  std::shared_ptr<void> take() {
    free_.acquire();
    return std::shared_ptr<void>(nullptr, [this](void*) { free_.release(); });
  }

 private:
  static constexpr std::ptrdiff_t kMostPlaces = std::numeric_limits<int>::max();
  std::counting_semaphore<kMostPlaces> free_;
};

// A comparison file's k-mers with the place they occupy.
struct FileKmers {
  KmerSet kmers;
  std::shared_ptr<void> place;
};

// One comparison file on a pool worker: its k-mer set goes to the channel, or a warning to the bar.
void extract_and_send(const std::string& path, std::uint64_t k, const DiscoveryOptions& options, SetPlaces& places,
                      const parallel::Sender<FileKmers>& sender, console::ProgressBar& bar,
                      std::atomic<std::size_t>& failed_files) {
  std::shared_ptr<void> place = places.take();
  auto kmers = extract_kmer_set(path, k, options);
  if (!kmers) {
    failed_files.fetch_add(1, std::memory_order_relaxed);
    bar.println(format_text("    {}: Error processing {}: {}",
                            {styled("WARNING", kWarningStyle), quoted_path(path), kmers.error().message()}));
    return;
  }
  bar.inc(1);
  // Dropped quietly, place and all, when the receiving side is already gone.
  sender.send(FileKmers{std::move(*kmers), std::move(place)});
}

// Removes every comparison file's k-mers from the candidates. The files are read on the pool, driven
// by an extraction thread; their sets arrive through a bounded channel and are subtracted here.
Result<KmerSet> subtract_comparisons(KmerSet candidates, const std::string& sequences_dir, std::uint64_t k,
                                     std::uint64_t num_threads, const DiscoveryOptions& options) {
  auto paths = seqio::list_sequence_files(sequences_dir, options.read_gzip);
  if (!paths) return std::unexpected(paths.error());
  print_stdout(format_text("\n{} Subtracting k-mers  --  {} comparison file(s)  |  {} thread(s)\n",
                           {step_label(2), styled(paths->size(), kEmphasisStyle),
                            styled(num_threads, kEmphasisStyle)}));
  const std::size_t file_count = paths->size();
  console::ProgressBar bar = console::start_stage_bar(console::StageBar::SubtractionFiles, file_count);
  // The channel holds max(num_threads, 4) sets, but never needs more slots than there are files.
  const std::size_t capacity = SetPlaces::count_for(std::max<std::uint64_t>(num_threads, 4), file_count);
  auto [sender, receiver] = parallel::make_bounded_channel<FileKmers>(capacity);
  SetPlaces places(capacity);
  std::atomic<std::size_t> failed_files{0};
  std::exception_ptr extraction_error;

  std::thread extraction;
  try {
    extraction = std::thread([&, paths = std::move(*paths), sender = std::move(sender), worker_bar = bar]() mutable {
      try {
        parallel::for_each_index_with(paths.size(), sender,
                                      [&](const parallel::Sender<FileKmers>& piece_sender, std::size_t i) {
                                        extract_and_send(paths[i], k, options, places, piece_sender, worker_bar,
                                                         failed_files);
                                      });
      } catch (...) {
        extraction_error = std::current_exception();
      }
    });
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }
  // If subtracting fails here, the workers must not wait on a full channel forever: the receiving
  // side goes first, then the extraction thread is joined.
  struct JoinOnExit {
    parallel::Receiver<FileKmers>& receiver;
    std::thread& thread;
    ~JoinOnExit() {
      { auto closing = std::move(receiver); }
      if (thread.joinable()) thread.join();
    }
  } join_on_exit{receiver, extraction};

  while (std::optional<FileKmers> file = receiver.recv()) candidates.erase_all(file->kmers);
  { auto closing = std::move(receiver); }
  extraction.join();
  if (extraction_error) {
    // Memory running out is no broken invariant: it reaches the caller as itself.
    try {
      std::rethrow_exception(extraction_error);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
    }
    fatal("k-mer extraction thread panicked: " + describe(extraction_error));
  }

  bar.finish_with_message("");
  bar.finish_and_clear();
  print_stdout(format_text("      {} Subtraction done  --  {} exclusive k-mers remaining\n",
                           {styled("Done.", kDoneStyle), styled(candidates.size(), kCountStyle)}));
  if (const std::size_t failed = failed_files.load(); failed > 0)
    print_stdout(format_text("      {} {} comparison file(s) could not be read and were left out\n",
                             {styled("WARNING", kWarningStyle), styled(failed, kEmphasisStyle)}));
  if (file_count == 0)
    print_stdout(format_text("      {} no comparison files found in {}\n",
                             {styled("WARNING", kWarningStyle), quoted_path(sequences_dir)}));
  return candidates;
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

Result<KmerSet> get_exclusive_kmers(const std::string& reference_path, const std::string& sequences_dir,
                                    std::uint64_t k, std::uint64_t num_threads, std::uint32_t max_abundance,
                                    const DiscoveryOptions& options) {
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(num_threads);
  auto candidates = reference_pass(reference_path, k, max_abundance, options);
  if (!candidates) return candidates;
  return subtract_comparisons(std::move(*candidates), sequences_dir, k, num_threads, options);
}

Result<std::vector<ContigRegions>> discover_exclusive_regions(const DiscoveryArgs& args) {
  if (auto safe = refuse_unsafe_paths(args.reference_path, args.sequences_dir, args.regions_output_path,
                                      args.fasta_output_path, args.read_gzip);
      !safe)
    return std::unexpected(safe.error());
  auto exclusive =
      get_exclusive_kmers(args.reference_path, args.sequences_dir, args.k, args.num_threads, args.max_abundance,
                          args.options());
  if (!exclusive) return std::unexpected(exclusive.error());
  ContigScanConsole console(args.k, args.min_region_length);
  auto contigs = process_reference_contigs(args.reference_path, *exclusive, args.k, args.min_region_length,
                                           args.regions_output_path, args.fasta_output_path, console,
                                           args.options());
  if (contigs) console.finish(args.regions_output_path, args.fasta_output_path);
  return contigs;
}

}  // namespace norvane::regions
