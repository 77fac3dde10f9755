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

// Through a filter, a file's k-mers are found from a sample of their parts: the m-mers (m = k + 1 -
// s) that end at every s-th base. Each k-mer holds s m-mers ending at s consecutive bases, so exactly
// one of them is sampled; the filter holds every m-mer of every candidate, and a sampled m-mer that
// it may hold has the s k-mers that hold it looked up in the table. The filter is asked about one
// base in s, and parts of kShortestPart bases or more are as rare in a genome as whole k-mers. At
// k = 31 (a sample every 12 bases) stage 1 against 1,000 gzip E. coli genomes took 8.4 s on 2
// threads where asking about every k-mer took 14.3 s.
constexpr std::uint64_t kMostSampleStride = 12;
constexpr std::uint64_t kShortestPart = 20;

// The stride of the sampled walk for k: 1 (every k-mer asked about whole) for short k-mers.
std::uint64_t sample_stride(std::uint64_t k) {
  return k <= kShortestPart ? 1 : std::min(kMostSampleStride, k + 1 - kShortestPart);
}

// The filter of the table's parts that a sampled walk asks about: each candidate's m-mers, canonical
// with both strands (the m-mers of a k-mer's reverse complement are the reverse complements of its
// own). It is made for two parts a candidate: candidates come in runs (a difference from a genome
// leaves up to k k-mers in a row), and a run of r k-mers has r + s - 1 parts. Made for s parts a
// candidate, it left the cache and stage 1 took a tenth longer.
KmerFilter filter_of_parts(const KmerSet& table, std::uint64_t k, bool both_strands) {
  const std::uint64_t stride = sample_stride(k);
  const std::uint64_t part = k + 1 - stride;
  KmerFilter filter(table.size() * 2);
  table.for_each([&](KmerCode code) {
    for (std::uint64_t offset = 0; offset < stride; ++offset) {
      const KmerCode piece = (code >> (2 * offset)) & kmer_mask(part);
      filter.add(both_strands ? canonical_code(piece, part) : piece);
    }
  });
  return filter;
}

// One worker's state while it probes files: the marks of the file at hand (a bit per table slot)
// and the record the reader fills. Each piece of a batch's loop gets its own copy.
class FileProber {
 public:
  FileProber(const KmerSet& table, bool canonical_table, const KmerFilter* filter, std::uint64_t k,
             const DiscoveryOptions& options)
      : table_(&table), canonical_table_(canonical_table), filter_(filter), k_(k), options_(&options) {}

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
  // to look up has its slot prefetched and is looked up kTablePrefetchDepth codes later, so that the
  // lookups missing the cache overlap.
  void mark_sequence(std::string_view sequence) {
    PrefetchRing<KmerCode, kTablePrefetchDepth> ring;
    const auto look_up = [&](KmerCode code) { mark(code); };
    const auto offer = [&](KmerCode code) {
      table_->prefetch(code);
      ring.push(code, look_up);
    };
    if (filter_ != nullptr) {
      walk_sampled(sequence, offer);
    } else if (options_->both_strands) {
      // The reverse complement rolls along with the walk: each new base's complement enters at the
      // top. A window that restarted is computed afresh (and every one when k is 0).
      const std::uint64_t top_pair = k_ == 0 ? 0 : 2 * (k_ - 1);
      KmerCode reverse = 0;
      std::size_t previous_end = SIZE_MAX - 1;
      for_each_kmer(sequence, k_, [&](std::size_t end, KmerCode code) {
        reverse = k_ != 0 && end == previous_end + 1 ? (reverse >> 2) | ((3 ^ (code & 3)) << top_pair)
                                                     : reverse_complement_code(code, k_);
        previous_end = end;
        offer_both(code, reverse, offer);
      });
    } else {
      for_each_kmer(sequence, k_, [&](std::size_t, KmerCode code) { offer(code); });
    }
    ring.drain(look_up);
  }

  // The walk through the filter of parts (see kMostSampleStride): the m-mer ending at every base is
  // rolled, and those ending at every s-th base of the sequence, when they are all bases, are asked
  // about (canonical with both strands). A part the filter may hold has every k-mer that holds it
  // offered.
  template <class Offer>
  void walk_sampled(std::string_view sequence, Offer&& offer) {
    const std::uint64_t stride = sample_stride(k_);
    const std::uint64_t part = k_ + 1 - stride;
    const KmerCode mask = kmer_mask(part);
    const bool both_strands = options_->both_strands;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sequence.data());
    KmerCode code = 0;
    std::uint64_t run = 0;  // the bases since the last byte that is not one
    std::size_t i = 0;
    // Bases after the last sampled one end no sampled part.
    for (std::size_t sampled = stride - 1; sampled < sequence.size(); sampled += stride) {
      for (; i <= sampled; ++i) {
        const std::uint8_t value = kBaseValues[bytes[i]];
        if (value == kNotABase) [[unlikely]] {
          run = 0;
          continue;
        }
        code = (code << 2) | value;
        ++run;
      }
      if (run < part) continue;
      const KmerCode forward = code & mask;
      const KmerCode reverse = both_strands ? reverse_complement_code(forward, part) : forward;
      if (filter_->may_hold(std::min(forward, reverse))) [[unlikely]]
        offer_holders(sequence, sampled, forward, reverse, offer);
    }
  }

  // Offers every k-mer that holds the sampled part ending at i (code and reverse complement's code),
  // and with both strands their reverse complements. Kept out of the walk's loop, which it would
  // crowd out of registers.
  template <class Offer>
  [[gnu::noinline]] void offer_holders(std::string_view sequence, std::size_t i, KmerCode code, KmerCode reverse,
                                       Offer& offer) {
    const bool both_strands = options_->both_strands;
    const std::uint64_t stride = sample_stride(k_);
    if (stride == 1) {  // the part is the k-mer
      if (both_strands) {
        offer_both(code, reverse, offer);
      } else {
        offer(code);
      }
      return;
    }
    // The k-mers that hold the part [i + 1 - m, i] start from i + 1 - k to i + 1 - m and end at most
    // s - 1 bases past i.
    const std::size_t first = i + 1 >= k_ ? i + 1 - k_ : 0;
    const std::size_t last = std::min(sequence.size(), i + stride);
    for_each_kmer(sequence.substr(first, last - first), k_, [&](std::size_t, KmerCode kmer) {
      if (both_strands) {
        offer_both(kmer, reverse_complement_code(kmer, k_), offer);
      } else {
        offer(kmer);
      }
    });
  }

  // Offers a k-mer found on either strand: its code and its reverse complement's, or the smaller of
  // them to a canonical table.
  template <class Offer>
  void offer_both(KmerCode code, KmerCode reverse, Offer& offer) const {
    if (canonical_table_) {
      offer(std::min(code, reverse));
      return;
    }
    offer(code);
    offer(reverse);
  }

  const KmerSet* table_;
  bool canonical_table_;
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
    const bool filtered = table.size() <= kMostFilteredCodes && k != 0;
    const KmerFilter filter = filtered ? filter_of_parts(table, k, options.both_strands) : KmerFilter();
    const bool canonical = options.both_strands && pass.canonical_table();
    parallel::for_each_index_with(end - begin, FileProber(table, canonical, filtered ? &filter : nullptr, k, options),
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
