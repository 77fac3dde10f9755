#include "sketch/kmer_sketch.hpp"

#include <utility>

#include "common/fatal_error.hpp"

namespace norvane::sketch {
namespace {

// Hashes stored before duplicates are first dropped: small enough to stay in cache, large enough
// that a sketch of a few thousand values is sorted once, at the end.
constexpr std::size_t kFirstCompaction = std::size_t{1} << 16;

}  // namespace

SketchBuilder::SketchBuilder(std::uint64_t k, std::uint64_t scale) : k_(k), compact_at_(kFirstCompaction) {
  if (k < 1 || k > kMaxKmerLength) fatal("a sketch's k must be from 1 to 31");
  if (scale < 1) fatal("a sketch's scale must be at least 1");
  max_hash_ = max_kept_hash(scale);
}

void SketchBuilder::compact() {
  std::sort(hashes_.begin(), hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
  // Twice the distinct values so far: each compaction then handles at least as many new hashes as
  // it keeps, and the store stays within twice the sketch.
  compact_at_ = std::max(kFirstCompaction, 2 * hashes_.size());
}

std::vector<std::uint64_t> SketchBuilder::finish() && {
  compact();
  hashes_.shrink_to_fit();
  return std::move(hashes_);
}

}  // namespace norvane::sketch
