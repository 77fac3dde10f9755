// Genome files probed against a table of candidate k-mers on the worker pool: the machinery that
// the comparison pass and the inclusion pass of stage 1 share. Every k-mer of a file (and with both
// strands its reverse complement) is looked up in the shared, read-only table, and the slots hit
// are marked in marks of the file's own, a bit per slot. The marks are handed to the pass only once
// the file has been read to its end, so a file that fails half-way counts for nothing. Files are
// read in batches, between which the pass may replace the table by a smaller one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/io_error.hpp"
#include "regions/discovery_options.hpp"
#include "regions/kmer_set.hpp"

namespace norvane::regions {

struct GenomeFileOutcome {
  std::string path;
  std::optional<IoError> error;  // why the file was left out; nothing when it was read to its end

  friend bool operator==(const GenomeFileOutcome&, const GenomeFileOutcome&) = default;
};

// What a pass does with the marks of its files.
class BatchedPass {
 public:
  virtual ~BatchedPass() = default;
  // The table that the next batch probes; it must stay unchanged until end_batch.
  virtual const KmerSet& table() const = 0;
  // Whether the table holds canonical codes (canonical_code), with both strands only: each k-mer of
  // a file is then looked up once, by its canonical code, instead of on each strand.
  virtual bool canonical_table() const { return false; }
  // Called before the files of a batch are read.
  virtual void begin_batch() {}
  // A file of the batch was read to its end; `marks` holds a bit per slot of table() for the
  // candidates it holds. Called from the pool's workers, several at once; must clear the marks.
  virtual void add_file(std::vector<std::uint64_t>& marks) = 0;
  // The files of the batch have all been read or left out, and `files_left` files follow it. The
  // pass may replace the table now.
  virtual void end_batch(std::size_t files_left) = 0;
  // Each file is reported once, from the thread that read it, after its marks were added.
  virtual void file_done(const std::string& /*path*/) {}
  virtual void file_failed(const std::string& /*path*/, const IoError& /*error*/) {}
};

// Probes every file on the calling thread's pool (parallel::for_each_index_with) and returns each
// one's outcome in the order given. Batches give each worker one file first, then double. k above
// 31 with a record to read is the fatal error of the length check, thrown from a pool worker
// through the loop.
std::vector<GenomeFileOutcome> probe_files_in_batches(std::span<const std::string> paths, std::uint64_t k,
                                                      const DiscoveryOptions& options, BatchedPass& pass);

// The slot of each code that `marks` holds, a bit per slot, in ascending order.
template <class Visit>
void for_each_marked_slot(const std::vector<std::uint64_t>& marks, Visit&& visit) {
  for (std::size_t word = 0; word < marks.size(); ++word)
    for (std::uint64_t bits = marks[word]; bits != 0; bits &= bits - 1)
      visit(word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
}

}  // namespace norvane::regions
