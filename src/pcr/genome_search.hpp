// Searching genome files for products on the worker pool. Files are taken up one at a time by as
// many lanes as the pool has workers, so that many small files keep every worker busy; within a
// file, the next batch of records is read (inflated and parsed) while the pool scans the batch
// before it, its records cut into chunks that any worker may take, so that one large file keeps
// every worker busy too. A file holds two batches in memory at most: the one read and the one
// scanned.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"
#include "pcr/primer_sites.hpp"
#include "pcr/products.hpp"
#include "pcr/records.hpp"
#include "seqio/fasta_reader.hpp"

namespace norvane::pcr {

// How the records of a file are cut into the pool's work. The results never depend on it.
struct SearchLayout {
  // A record is scanned in chunks of this many bases (its last chunk may be shorter): a chunk of
  // 1 Mi bases is a few milliseconds of work, small enough to spread a record over the workers,
  // large enough that its overlap and its share of the loop cost nothing.
  std::uint64_t chunk_bases = std::uint64_t{1} << 20;
  // Records are read ahead in batches of at least this many bases (or the file's remaining
  // records), so that a file of many small records is read and scanned side by side too.
  std::uint64_t batch_bases = std::uint64_t{8} << 20;
  // A batch holds at most this many records however short they are, and always one.
  std::uint64_t batch_records = 4096;
};

// The scan of one chunk of a record: every site that starts in the chunk, found by scanning the
// chunk and the longest primer's length - 1 bases after it. A site starting in the chunk ends
// within that overlap, and one starting after the chunk is left to the next chunk, so chunks that
// cover a record find each of its sites exactly once.
class ChunkScan {
 public:
  explicit ChunkScan(const PrimerIndex& index);

  std::uint64_t overlap() const { return overlap_; }

  // Appends to `out` every site of the text that starts in `chunk` (a stretch of the text), with
  // its start in the text's coordinates.
  void find_sites(std::string_view text, Stretch chunk, RecordSites& out) const;

 private:
  const PrimerIndex* index_;
  std::uint64_t overlap_ = 0;
};

// Work done on a file's records besides the product search, in the same read of the file: a pass
// that reads the genomes for more than one purpose (the verification pass of a design) hands its
// other searches each batch of records here.
class RecordVisitor {
 public:
  virtual ~RecordVisitor() = default;
  // Whether the products of the file (its index in the list searched) are wanted; a file whose
  // products are not wanted is read for the visitor alone.
  virtual bool finds_products(std::size_t file) const = 0;
  // Consecutive records of the file, batch after batch in file order, from the lane that reads the
  // file: after the batch's products are found, while the file's next batch is read. Any worker
  // of the pool may be called for another file at the same time.
  virtual void visit(std::size_t file, std::span<const seqio::FastaRecord> records) = 0;
};

// Every product of the file, in record order (as append_record_products orders a record's), or
// the file's error. The calling thread takes part in the work when it is a worker of the pool.
Result<std::vector<PcrProduct>> search_genome_file(const PrimerIndex& index, const std::string& path,
                                                   const SearchLayout& layout);

// Each file's products or error, in the order of the paths, whatever the order in which they are
// done; `file_done` is called with the file's index (from any worker) as each one is, read to its
// end or failed. With a visitor, each file's records go to it too (see RecordVisitor).
std::vector<Result<std::vector<PcrProduct>>> search_genome_files(const PrimerIndex& index,
                                                                 std::span<const std::string> paths,
                                                                 const SearchLayout& layout,
                                                                 const std::function<void(std::size_t)>& file_done,
                                                                 RecordVisitor* visitor = nullptr);

}  // namespace norvane::pcr
