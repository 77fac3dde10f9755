#include "pcr/genome_search.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "common/fatal_error.hpp"
#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/input_file.hpp"

namespace norvane::pcr {
namespace {

std::uint64_t longest_primer(const PrimerIndex& index) {
  std::uint64_t longest = 0;
  for (std::uint32_t p = 0; p < index.primer_count(); ++p)
    longest = std::max<std::uint64_t>(longest, index.primer(p).size());
  return longest;
}

// Consecutive records of a file, read together and scanned together. The first record's storage
// is kept from batch to batch (in a file of large records, each batch is one of them); the others
// are made anew, so that a batch never holds more than its own records' bases.
struct Batch {
  std::vector<seqio::FastaRecord> records;
  std::size_t count = 0;          // the records in use
  std::uint64_t first_index = 0;  // the first one's index in the file
  bool reached_end = false;       // nothing follows its records in the file
};

// One chunk of a batch's work: the stretch of one of its records.
struct Chunk {
  std::size_t record = 0;
  Stretch stretch;
};

// The search of files one after the other (a lane's): batches read one after the other, each read
// while the one before it is scanned and its sites paired into products. The batches' and chunks'
// storage serves every file of the lane.
class FileSearch {
 public:
  FileSearch(const PrimerIndex& index, const SearchLayout& layout) : index_(index), scan_(index), layout_(layout) {
    if (layout.chunk_bases == 0) fatal("a search layout cuts records into chunks of no bases");
  }

  // The file's products (none when `find_products` is false); its records go to the visitor too,
  // when there is one, under the file's index.
  Result<std::vector<PcrProduct>> search(const std::string& path, bool find_products = true,
                                         RecordVisitor* visitor = nullptr, std::size_t file = 0) {
    auto file_read = seqio::InputFile::open(path, /*read_gzip=*/true);
    if (!file_read) return std::unexpected(file_read.error());
    seqio::MultiFastaReader reader(std::move(*file_read));
    path_ = &path;
    find_products_ = find_products;
    visitor_ = visitor;
    file_ = file;
    products_.clear();
    Batch* scanned = &batches_[0];
    Batch* next = &batches_[1];
    scanned->first_index = 0;
    if (auto read = read_batch(reader, *scanned); !read) return std::unexpected(read.error());
    while (scanned->count > 0) {
      next->first_index = scanned->first_index + scanned->count;
      Result<void> read;
      if (scanned->reached_end) {
        next->count = 0;
        scan(*scanned);
      } else {
        parallel::run_both([&] { read = read_batch(reader, *next); }, [&] { scan(*scanned); });
      }
      if (!read) return std::unexpected(read.error());
      std::swap(scanned, next);
    }
    return std::move(products_);
  }

 private:
  Result<void> read_batch(seqio::MultiFastaReader& reader, Batch& batch) const {
    batch.records.resize(std::min<std::size_t>(batch.records.size(), 1));
    batch.count = 0;
    std::uint64_t bases = 0;
    while (batch.count == 0 || (bases < layout_.batch_bases && batch.count < layout_.batch_records)) {
      if (batch.count == batch.records.size()) batch.records.emplace_back();
      auto got = reader.next(batch.records[batch.count]);
      if (!got) return std::unexpected(got.error());
      if (!*got) {
        batch.reached_end = true;
        return {};
      }
      bases += batch.records[batch.count].sequence.size();
      ++batch.count;
    }
    batch.reached_end = false;
    return {};
  }

  // Finds the sites of the batch's records chunk by chunk on the pool, then pairs each record's;
  // then hands the records to the visitor.
  void scan(const Batch& batch) {
    if (find_products_) find_products(batch);
    if (visitor_ != nullptr) visitor_->visit(file_, std::span(batch.records.data(), batch.count));
  }

  void find_products(const Batch& batch) {
    chunks_.clear();
    for (std::size_t r = 0; r < batch.count; ++r) {
      const std::uint64_t length = batch.records[r].sequence.size();
      for (std::uint64_t start = 0; start < length; start += layout_.chunk_bases)
        chunks_.push_back({r, {start, std::min(length, start + layout_.chunk_bases)}});
    }
    if (chunk_sites_.size() < chunks_.size()) chunk_sites_.resize(chunks_.size());
    // Each chunk goes to whichever worker is free first. (A loop over the chunks would leave pieces
    // of dozens of chunks to one worker each, and the last piece would keep the others waiting.)
    std::atomic<std::size_t> next_chunk{0};
    const std::size_t lanes = std::min(chunks_.size(), std::max<std::size_t>(1, parallel::current_num_threads()));
    parallel::for_each_index(lanes, [&](std::size_t) {
      for (std::size_t c = next_chunk.fetch_add(1); c < chunks_.size(); c = next_chunk.fetch_add(1)) {
        chunk_sites_[c].clear();
        scan_.find_sites(batch.records[chunks_[c].record].sequence, chunks_[c].stretch, chunk_sites_[c]);
      }
    });
    std::size_t c = 0;
    for (std::size_t r = 0; r < batch.count; ++r) {
      record_sites_.clear();
      for (; c < chunks_.size() && chunks_[c].record == r; ++c) {
        for (PrimerSite site : chunk_sites_[c].sites) {
          const auto mismatches = chunk_sites_[c].mismatches_of(site);
          site.first_mismatch = record_sites_.mismatches.size();
          record_sites_.mismatches.insert(record_sites_.mismatches.end(), mismatches.begin(), mismatches.end());
          record_sites_.sites.push_back(site);
        }
      }
      const seqio::FastaRecord& record = batch.records[r];
      append_record_products(index_, record_sites_, RecordPlace{*path_, batch.first_index + r, record.header},
                             record.sequence, products_);
    }
  }

  const PrimerIndex& index_;
  const ChunkScan scan_;
  const SearchLayout& layout_;
  const std::string* path_ = nullptr;  // the file searched
  bool find_products_ = true;
  RecordVisitor* visitor_ = nullptr;
  std::size_t file_ = 0;  // its index, for the visitor
  Batch batches_[2];
  std::vector<Chunk> chunks_;
  std::vector<RecordSites> chunk_sites_;
  RecordSites record_sites_;
  std::vector<PcrProduct> products_;
};

}  // namespace

ChunkScan::ChunkScan(const PrimerIndex& index) : index_(&index) {
  const std::uint64_t longest = longest_primer(index);
  overlap_ = longest == 0 ? 0 : longest - 1;
}

void ChunkScan::find_sites(std::string_view text, Stretch chunk, RecordSites& out) const {
  if (chunk.start >= chunk.end) return;
  const std::uint64_t end = std::min<std::uint64_t>(text.size(), chunk.end + overlap_);
  const std::size_t first_new = out.sites.size();
  index_->find_sites(text.substr(chunk.start, end - chunk.start), out);
  // The sites found start in the chunk or in the overlap, counted from the chunk's start; those
  // of the overlap belong to the next chunk. Their mismatches stay behind in `out`, unused.
  const std::uint64_t chunk_length = chunk.end - chunk.start;
  std::size_t kept = first_new;
  for (std::size_t s = first_new; s < out.sites.size(); ++s) {
    PrimerSite site = out.sites[s];
    if (site.start >= chunk_length) continue;
    site.start += chunk.start;
    out.sites[kept++] = site;
  }
  out.sites.resize(kept);
}

Result<std::vector<PcrProduct>> search_genome_file(const PrimerIndex& index, const std::string& path,
                                                   const SearchLayout& layout) {
  return FileSearch(index, layout).search(path);
}

std::vector<Result<std::vector<PcrProduct>>> search_genome_files(const PrimerIndex& index,
                                                                 std::span<const std::string> paths,
                                                                 const SearchLayout& layout,
                                                                 const std::function<void(std::size_t)>& file_done,
                                                                 RecordVisitor* visitor) {
  std::vector<Result<std::vector<PcrProduct>>> per_file(paths.size(), std::vector<PcrProduct>());
  // One lane per worker takes up the next file whenever it is done with one: at most that many
  // files are read at once, however many there are and whichever work a waiting worker takes up.
  const std::size_t lanes = std::min(paths.size(), std::max<std::size_t>(1, parallel::current_num_threads()));
  std::atomic<std::size_t> next_file{0};
  parallel::for_each_index(lanes, [&](std::size_t) {
    FileSearch lane(index, layout);
    for (std::size_t i = next_file.fetch_add(1); i < paths.size(); i = next_file.fetch_add(1)) {
      per_file[i] = lane.search(paths[i], visitor == nullptr || visitor->finds_products(i), visitor, i);
      file_done(i);
    }
  });
  return per_file;
}

}  // namespace norvane::pcr
