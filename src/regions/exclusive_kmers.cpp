#include "regions/exclusive_kmers.hpp"

#include <sys/stat.h>
#include <algorithm>

#include "seqio/fasta_reader.hpp"
#include "seqio/input_file.hpp"

namespace norvane::regions {
namespace {

// A file holds at most as many k-mers as bytes, so its size bounds the table a file needs. The
// bound is capped so that a huge file of few distinct k-mers does not take memory it never uses;
// beyond the cap the table grows as it fills.
constexpr std::size_t kMaxPresizedKmers = std::size_t{1} << 24;

// Gzip shrinks sequence text about fourfold.
constexpr std::size_t kCompressionRatio = 4;

std::size_t expected_kmers(const seqio::InputFile& file) {
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0 || info.st_size <= 0) return 0;
  const std::size_t bytes = static_cast<std::size_t>(info.st_size) * (file.is_compressed() ? kCompressionRatio : 1);
  return std::min(bytes, kMaxPresizedKmers);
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
        [&](std::size_t, KmerCode code) { add(table, code); });
  }
}

}  // namespace

Result<KmerCountTable> count_reference_kmers(const std::string& reference_path, std::uint64_t k,
                                             const DiscoveryOptions& options) {
  auto file = seqio::InputFile::open(reference_path, options.read_gzip);
  if (!file) return std::unexpected(file.error());
  KmerCountTable counts(expected_kmers(*file));
  auto read =
      walk_file_kmers(std::move(*file), k, counts, [](KmerCountTable& table, KmerCode code) { table.add(code); });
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
