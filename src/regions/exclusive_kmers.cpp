#include "regions/exclusive_kmers.hpp"

#include <sys/stat.h>
#include <algorithm>

#include "seqio/fasta_reader.hpp"
#include "seqio/input_file.hpp"

namespace norvane::regions {
namespace {

// A file holds at most as many k-mers as bytes, so its size bounds the table a file needs. The
// bound is capped so that a huge file of few distinct k-mers does not take memory it never uses;
// beyond the cap the table grows as it fills (see CountKmers).
constexpr std::size_t kMaxPresizedKmers = std::size_t{1} << 24;

// Gzip shrinks sequence text about fourfold.
constexpr std::size_t kCompressionRatio = 4;

// At most as many bases as the file holds: its size, or for gzip input the size it inflates to about.
std::size_t expected_bases(const seqio::InputFile& file) {
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0 || info.st_size <= 0) return 0;
  return static_cast<std::size_t>(info.st_size) * (file.is_compressed() ? kCompressionRatio : 1);
}

// Feeds every record's k-mers to `add`, checking k before walking each record.
template <class Table, class Add>
Result<void> walk_file_kmers(seqio::InputFile file, std::uint64_t k, Table& table, Add add) {
  seqio::MultiFastaReader reader(std::move(file));
  seqio::FastaRecord record;
  for (;;) {
    auto got = reader.next(record);
    if (!got) return std::unexpected(got.error());
    if (!*got) return {};
    check_kmer_length(k);
    for_each_kmer_prefetched<kTablePrefetchDepth>(
        record.sequence, k, [&](KmerCode code) { table.prefetch(code); },
        [&](std::size_t offset, KmerCode code) { add(table, code, offset); });
    add.record_done(record.sequence.size());
  }
}

// Counts each k-mer. A table that fills up grows to the size the whole file will need at the rate
// new k-mers came so far (distinct k-mers per base walked, times the file's bases), not to twice
// its size: the old table and the new one are held together while it grows, so growing by doubling
// would hold 1.5 times the final table at its last step (9.6 GB for a record of 250 Mbp), growing
// once to the final size little more than that table.
struct CountKmers {
  std::size_t file_bases;
  std::size_t bases_before = 0;  // in the records walked before this one

  void operator()(KmerCountTable& table, KmerCode code, std::size_t offset) const {
    if (table.full()) [[unlikely]] {
      const std::size_t walked = bases_before + offset + 1;
      if (file_bases > walked) {
        const double rate = static_cast<double>(table.size()) / static_cast<double>(walked);
        table.reserve(static_cast<std::size_t>(rate * static_cast<double>(file_bases)));
      }
    }
    table.add(code);
  }
  void record_done(std::size_t bases) { bases_before += bases; }
};

}  // namespace

Result<KmerCountTable> count_reference_kmers(const std::string& reference_path, std::uint64_t k,
                                             const DiscoveryOptions& options) {
  auto file = seqio::InputFile::open(reference_path, options.read_gzip);
  if (!file) return std::unexpected(file.error());
  const std::size_t file_bases = expected_bases(*file);
  KmerCountTable counts(std::min(file_bases, kMaxPresizedKmers));
  auto read = walk_file_kmers(std::move(*file), k, counts, CountKmers{file_bases});
  if (!read) return std::unexpected(read.error());
  return counts;
}

Result<KmerSet> reference_candidates(const std::string& reference_path, std::uint64_t k, std::uint32_t max_abundance,
                                     DiscoveryObserver& observer, const DiscoveryOptions& options) {
  auto counts = count_reference_kmers(reference_path, k, options);
  if (!counts) return std::unexpected(counts.error());
  observer.reference_counted(counts->size());
  if (options.both_strands) counts->count_both_strands(k);
  return std::move(*counts).filter_by_abundance(max_abundance);
}

}  // namespace norvane::regions
