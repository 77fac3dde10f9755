// Sketching split across processes. Every process gets k and scale (a SketchShareJob, as bytes) and
// a share of the genome files, consecutive in the order given, and sends back the share's sketches
// or the error of its first file that cannot be read (a SketchShareResult, as bytes). The job joins
// the shares in file order (SketchShareMerge): the sketches are those of sketch_genomes on one
// machine, one per file in the order given, and the error is that of the first file that cannot be
// read, as there. SketchShareDispatcher is the sketching run that way, whoever hands the shares out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"
#include "common/share_ledger.hpp"
#include "sketch/sketch_run.hpp"

namespace norvane::sketch {

using Sketch = std::vector<std::uint64_t>;

struct SketchShareJob {
  std::uint64_t k = 21;
  std::uint64_t scale = 1000;

  static SketchShareJob of(const SketchArgs& args) { return {args.k, args.scale}; }
  // "NVKJ", the format version 1, then the fields (see wire.hpp).
  std::string to_bytes() const;
  static Result<SketchShareJob> from_bytes(std::string_view bytes);

  friend bool operator==(const SketchShareJob&, const SketchShareJob&) = default;
};

struct SketchShareResult {
  Result<std::vector<Sketch>> sketches;

  // "NVKR", the format version 1, then the sketches, or the error with its note.
  std::string to_bytes() const;
  static Result<SketchShareResult> from_bytes(std::string_view bytes);

  friend bool operator==(const SketchShareResult&, const SketchShareResult&) = default;
};

// The sketches of the files with the job's k and scale, by sketch_genomes (on a pool of
// num_threads, when this call sets it up). The job must pass sketch_problem (a fatal error
// otherwise).
SketchShareResult sketch_share(const SketchShareJob& job, std::span<const std::string> paths,
                               std::uint64_t num_threads);

// The job's side: takes the shares' results as they come back, in any order, and joins them in
// file order once all are in.
class SketchShareMerge {
 public:
  explicit SketchShareMerge(std::size_t file_count) : shares_(file_count, "genome files") {}

  // Takes in the result, as sent, of the share of `files` files from file `first_file` on. What is
  // wrong when it cannot be merged: bytes that are no share result, sketches of another number of
  // files, a share the ledger refuses (see ShareLedger).
  std::optional<std::string> take(std::size_t first_file, std::size_t files, std::string_view bytes);
  // Once every share is in: what is missing when the shares do not cover the files.
  std::optional<std::string> missing() const { return shares_.missing(); }
  // One sketch per file in file order, or the error of the first share that has one. The shares
  // must cover the files (a fatal error otherwise).
  Result<std::vector<Sketch>> sketches() && { return std::move(shares_).joined(); }

 private:
  JoinedShares<Sketch> shares_;
};

// Sketching with the genome files sketched in shares by other processes.
class SketchShareDispatcher {
 public:
  virtual ~SketchShareDispatcher() = default;

 protected:
  // Hands the job and shares of the files out and gives each share's result to the merge as it comes
  // back (stopping, with its own error, at the first one the merge refuses or when any is missing).
  // Never called for a run of no files.
  virtual void dispatch(const SketchShareJob& job, std::span<const std::string> paths, SketchShareMerge& merge) = 0;

  friend Result<std::vector<Sketch>> sketch_genomes(const SketchArgs& args, SketchShareDispatcher& dispatcher);
};

// sketch_genomes with the files sketched through the dispatcher, which sees to the threads of the
// processes it hands them to: the same sketches, or the error of the first file that cannot be read.
// The arguments must pass sketch_problem (a fatal error otherwise).
Result<std::vector<Sketch>> sketch_genomes(const SketchArgs& args, SketchShareDispatcher& dispatcher);

}  // namespace norvane::sketch
