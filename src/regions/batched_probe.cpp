#include "regions/batched_probe.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
#include "regions/kmer_filter.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/input_file.hpp"

namespace norvane::regions {
namespace {

// The first batch gives each worker one file: they all probe the full candidate set, which the
// first files shrink the most (5 Mbp genomes of one species leave a tenth of it after two files).
// Later batches double, up to this many files per worker, so that the tables get small quickly
// while the waits at batch ends stay few.
constexpr std::size_t kMostFilesPerWorker = 32;

// Tables of up to this many codes are probed through a KmerFilter of at most 4 MiB, which stays in
// cache while the table would not. From the second batch on nearly every lookup misses, and the
// filter answers most of them alone (a third of the time per file at 20,000 candidates). The
// first table, the whole candidate set of a bacterial genome, is larger: its files mostly hit.
constexpr std::size_t kMostFilteredCodes = std::size_t{1} << 21;

// One worker's state while it probes files: the marks of the file at hand (a bit per table slot)
// and the record the reader fills. Each piece of a batch's loop gets its own copy.
class FileProber {
 public:
  FileProber(const KmerSet& table, const KmerFilter* filter, std::uint64_t k, const DiscoveryOptions& options)
      : table_(&table), filter_(filter), k_(k), options_(&options) {}

  // Reads the file to its end, marking the slots of the candidates it holds.
  Result<void> probe(const std::string& path) {
    if (marks_.empty()) marks_.assign((table_->capacity() + 63) / 64, 0);
    auto file = seqio::InputFile::open(path, options_->read_gzip);
    if (!file) return std::unexpected(file.error());
    seqio::MultiFastaReader reader(std::move(*file));
    for (;;) {
      auto got = reader.next(record_);
      if (!got) return std::unexpected(got.error());
      if (!*got) return {};
      check_kmer_length(k_);
      if (table_->empty()) continue;  // nothing to find, but the file must still read to its end
      mark_sequence(record_.sequence);
    }
  }

  std::vector<std::uint64_t>& marks() { return marks_; }
  void discard_marks() { std::fill(marks_.begin(), marks_.end(), 0); }

 private:
  void mark(KmerCode code) {
    const std::size_t slot = table_->find(code);
    if (slot != KmerSet::kNoSlot) marks_[slot / 64] |= std::uint64_t{1} << (slot % 64);
  }

  // Looks up every k-mer of the sequence, and with both strands its reverse complement too. A code
  // the filter lets through has its slot prefetched and is looked up kTablePrefetchDepth codes
  // later, so that the lookups missing the cache overlap. With both strands the filter holds
  // canonical codes: one question per k-mer covers both of its codes.
  void mark_sequence(std::string_view sequence) {
    PrefetchRing<KmerCode, kTablePrefetchDepth> ring;
    const auto look_up = [&](KmerCode code) { mark(code); };
    const auto offer = [&](KmerCode code) {
      table_->prefetch(code);
      ring.push(code, look_up);
    };
    if (options_->both_strands) {
      // The reverse complement rolls along with the walk: each new base's complement enters at the
      // top. A window that restarted is computed afresh (and every one when k is 0).
      const std::uint64_t top_pair = k_ == 0 ? 0 : 2 * (k_ - 1);
      KmerCode reverse = 0;
      std::size_t previous_end = SIZE_MAX - 1;
      for_each_kmer(sequence, k_, [&](std::size_t end, KmerCode code) {
        reverse = k_ != 0 && end == previous_end + 1 ? (reverse >> 2) | ((3 ^ (code & 3)) << top_pair)
                                                     : reverse_complement_code(code, k_);
        previous_end = end;
        if (filter_ != nullptr && !filter_->may_hold(std::min(code, reverse))) return;
        offer(code);
        offer(reverse);
      });
    } else {
      for_each_kmer(sequence, k_, [&](std::size_t, KmerCode code) {
        if (filter_ == nullptr || filter_->may_hold(code)) offer(code);
      });
    }
    ring.drain(look_up);
  }

  const KmerSet* table_;
  const KmerFilter* filter_;  // set for tables small enough that most lookups miss
  std::uint64_t k_;
  const DiscoveryOptions* options_;
  std::vector<std::uint64_t> marks_;
  seqio::FastaRecord record_;
};

}  // namespace

std::vector<GenomeFileOutcome> probe_files_in_batches(std::span<const std::string> paths, std::uint64_t k,
                                                      const DiscoveryOptions& options, BatchedPass& pass) {
  std::vector<GenomeFileOutcome> outcomes;
  outcomes.reserve(paths.size());
  for (const std::string& path : paths) outcomes.push_back({path, std::nullopt});

  const std::size_t workers = std::max<std::size_t>(parallel::current_num_threads(), 1);
  const std::size_t most_per_batch = workers * kMostFilesPerWorker;
  std::size_t batch_size = workers;
  for (std::size_t begin = 0; begin < paths.size();) {
    const std::size_t end = begin + std::min(batch_size, paths.size() - begin);
    const KmerSet& table = pass.table();
    pass.begin_batch();
    const bool filtered = table.size() <= kMostFilteredCodes;
    const KmerFilter filter = !filtered              ? KmerFilter()
                              : options.both_strands ? KmerFilter(table, k)
                                                     : KmerFilter(table);
    parallel::for_each_index_with(end - begin, FileProber(table, filtered ? &filter : nullptr, k, options),
                                  [&](FileProber& prober, std::size_t i) {
                                    GenomeFileOutcome& outcome = outcomes[begin + i];
                                    auto read = prober.probe(outcome.path);
                                    if (!read) {
                                      prober.discard_marks();
                                      outcome.error = read.error();
                                      pass.file_failed(outcome.path, read.error());
                                      return;
                                    }
                                    pass.add_file(prober.marks());
                                    pass.file_done(outcome.path);
                                  });
    pass.end_batch(paths.size() - end);
    begin = end;
    batch_size = std::min(batch_size * 2, most_per_batch);
  }
  return outcomes;
}

}  // namespace norvane::regions
