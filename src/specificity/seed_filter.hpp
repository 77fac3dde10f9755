// Finding the candidate regions in a target without running the approximate search over every base.
//
// An occurrence with at most k edits leaves at least one of k + 1 disjoint pieces of the pattern
// intact: each edit falls into one piece at most. So the pieces of every pattern of a run are indexed
// by their first q bases (2-bit codes, ASCII letter case folded like the search), one pass over a
// target finds the places where a whole piece occurs, and the approximate search then reads only the
// text around those seeds, starting far enough back that each distance it reports there is the
// distance over the whole text. The best occurrence comes out exactly as from a scan of the whole
// text; a pattern the pieces cannot serve is scanned whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "specificity/myers.hpp"
#include "specificity/records.hpp"

namespace norvane::specificity {

// Shorter pieces occur by chance so often in a genome that reading around them costs about as much
// as reading everything.
inline constexpr std::size_t kMinSeedLength = 8;
// The longest index key: 32 bases in one 64-bit code.
inline constexpr std::size_t kMaxSeedKeyLength = 32;

// Where each pattern's seeds lie in one target, as diagonals: the text index at which the pattern
// would start if the seed held no edit before it (seed start - piece offset, negative near the text
// start). Unsorted, and repeated when several pieces agree.
class TargetSeeds {
 public:
  std::span<const std::int64_t> diagonals(std::size_t pattern) const {
    return {diagonals_.data() + offsets_[pattern], diagonals_.data() + offsets_[pattern + 1]};
  }

 private:
  friend class SeedIndex;
  std::vector<std::size_t> offsets_;  // pattern p's diagonals are [offsets_[p], offsets_[p + 1])
  std::vector<std::int64_t> diagonals_;
};

// The pieces of a set of patterns, indexed for one pass over a text at a time. Read-only after
// construction, so any number of passes may run at once.
class SeedIndex {
 public:
  // One limit per pattern. A pattern is served when its k + 1 pieces are at least kMinSeedLength
  // long and hold only the bases A, C, G and T in either case.
  SeedIndex(std::span<const std::string_view> patterns, std::span<const std::uint64_t> limits);
  SeedIndex() = default;  // serves no pattern

  bool serves(std::size_t pattern) const { return !folded_[pattern].empty(); }
  // The length of the index keys: the shortest piece of the served patterns (0 when none is served).
  std::size_t key_length() const { return key_length_; }

  // Reads the text once, in pieces on the calling thread's pool, and gathers every served pattern's
  // seeds: each place where one of its pieces occurs whole.
  TargetSeeds find(std::string_view text) const;

 private:
  struct Piece {
    std::uint32_t pattern;
    std::uint32_t offset;  // in the pattern
    std::uint32_t length;
  };
  struct Seed {
    std::uint32_t pattern;
    std::int64_t diagonal;
  };
  struct Bucket {
    std::uint64_t key;
    std::uint32_t begin;  // pieces_[begin, end) share the key
    std::uint32_t end;
  };

  // Finds the seeds whose first base lies in [begin, end).
  void scan(std::string_view text, std::size_t begin, std::size_t end, std::vector<Seed>& seeds) const;
  const Bucket* bucket_of(std::uint64_t key) const;

  std::size_t pattern_count_ = 0;
  std::vector<std::string> folded_;  // per pattern: its bases in upper case, empty when not served
  std::size_t key_length_ = 0;
  std::uint64_t key_mask_ = 0;
  std::vector<Piece> pieces_;  // ordered by key
  // Open addressing on the key's hash; an empty bucket has begin == end.
  std::vector<Bucket> buckets_;
  unsigned bucket_shift_ = 64;
  // One bit per hash value of a key, set for the keys present: most text positions end here.
  std::vector<std::uint64_t> presence_;
  unsigned presence_shift_ = 64;
};

// The best occurrence of the pattern in the text within the limit, the smallest end among equal
// distances, reading only the text around the seeds' diagonals (sorted, without repeats): the same
// as best_occurrence over the whole text, provided every occurrence within the limit has a seed.
// Reads the whole text when the seeds would have it read more than half of it.
std::optional<Occurrence> best_occurrence_near_seeds(const MyersPattern& pattern, std::string_view text,
                                                     std::uint64_t limit, std::span<const std::int64_t> diagonals);

// Both strands of every candidate region of a run, prepared for one target after another.
class RegionSearch {
 public:
  // Fails with the internal fatal error "Pattern is empty" for an empty region.
  RegionSearch(std::span<const PrimerCandidate> candidates, double similarity_threshold);

  std::size_t size() const { return limits_.size(); }
  std::uint64_t limit(std::size_t candidate) const { return limits_[candidate]; }
  // Whether the seeds serve the candidate's forward (reverse = false) or reverse-complement pattern.
  bool uses_seeds(std::size_t candidate, bool reverse) const { return index_.serves(2 * candidate + reverse); }

  // One pass over the target for the seeds of every region, on the calling thread's pool.
  TargetSeeds find_seeds(std::string_view target) const { return index_.find(target); }

  // The candidate's best occurrence in the target: the smaller distance on either strand, the
  // forward strand on equal distances, the smallest end among equals on a strand. Equal to
  // best_occurrence_of_either over the whole target.
  std::optional<PairedOccurrence> best_in_target(std::size_t candidate, std::string_view target,
                                                 const TargetSeeds& seeds) const;

 private:
  std::optional<Occurrence> best_on_strand(std::size_t pattern, std::string_view target, std::uint64_t limit,
                                           const TargetSeeds& seeds) const;

  std::vector<MyersPattern> patterns_;  // candidate i: 2i forward, 2i + 1 reverse complement
  std::vector<std::uint64_t> limits_;
  SeedIndex index_;
};

}  // namespace norvane::specificity
