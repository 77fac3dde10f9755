// Finding the candidate regions in a target without running the approximate search over every base.
//
// A pattern is cut into disjoint pieces; each edit of an occurrence falls into one piece at most. With
// k + 2 pieces an occurrence with at most k edits leaves at least two of them intact, and the diagonals
// (text start - pattern offset) of two intact pieces of one occurrence differ by the indels between
// them, so by k at most. The pieces of every pattern of a run are indexed by their last q bases (q the
// shortest piece; 2-bit codes, ASCII letter case folded like the search), one pass over a target finds
// the places where a whole piece occurs (the seeds), and the approximate search then reads only the
// text around the diagonals where a seed has a seed of another piece of its pattern at most k
// diagonals before it: a chance occurrence of a single piece, by far the most common seed in a genome,
// is never read around. A pattern whose k + 2 pieces would be shorter than kMinSeedLength but whose
// k + 1 pieces would not is cut into k + 1 and read around every seed: an occurrence leaves one of
// them intact. Reading starts far enough back that each distance reported there is the distance over
// the whole text, so the best occurrence comes out exactly as from a scan of the whole text; a
// pattern the pieces cannot serve is scanned whole.
//
// At T = 90 a 150-300-base region is cut into 17-32 pieces of 8-10 bases. Against genomes of 4.6 Mbp
// related to it, one strand of such a region has about 500 seeds per genome, nearly all chance
// occurrences of single pieces; about 2 diagonals per genome pass the pair rule, mostly those of the
// region's own copy.
#pragma once

#include <compare>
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
// The most bases of a piece held in its 64-bit code; the bases of a longer piece before its last 32
// are compared one by one.
inline constexpr std::size_t kMaxSeedKeyLength = 32;

// A place where a piece of a pattern occurs whole: its diagonal, the text index at which the pattern
// would start if the seed held no edit before it (seed start - piece offset, negative near the text
// start), and the piece's number in the pattern (0 for the first). Packed in one integer so that
// seeds sort by diagonal, then piece, as fast as plain integers.
class Seed {
 public:
  // A pattern served by the seeds has fewer pieces than this.
  static constexpr std::size_t kMaxPieces = std::size_t{1} << 24;

  Seed(std::int64_t diagonal, std::uint32_t piece) : packed_(diagonal * std::int64_t{kMaxPieces} + piece) {}

  std::int64_t diagonal() const { return packed_ >> kPieceBits; }
  std::uint32_t piece() const { return static_cast<std::uint32_t>(packed_ & (kMaxPieces - 1)); }
  auto operator<=>(const Seed&) const = default;

 private:
  static constexpr unsigned kPieceBits = 24;
  static_assert(kMaxPieces == std::size_t{1} << kPieceBits);
  std::int64_t packed_;
};

// Each pattern's seeds in one target, unsorted.
class TargetSeeds {
 public:
  std::span<const Seed> seeds(std::size_t pattern) const {
    return {seeds_.data() + offsets_[pattern], seeds_.data() + offsets_[pattern + 1]};
  }

 private:
  friend class SeedIndex;
  std::vector<std::size_t> offsets_;  // pattern p's seeds are [offsets_[p], offsets_[p + 1])
  std::vector<Seed> seeds_;
};

// The pieces of a set of patterns, indexed for one pass over a text at a time. Read-only after
// construction, so any number of passes may run at once.
class SeedIndex {
 public:
  // One limit k per pattern. A pattern is served when it holds only the bases A, C, G and T in either
  // case and its k + 1 pieces are at least kMinSeedLength long; it is cut into k + 2 pieces when those
  // are long enough too.
  SeedIndex(std::span<const std::string_view> patterns, std::span<const std::uint64_t> limits);
  SeedIndex() = default;  // serves no pattern

  bool serves(std::size_t pattern) const { return seeds_needed_[pattern] != 0; }
  // How many seeds of different pieces an occurrence of the pattern is sure to have: 2 when it is cut
  // into k + 2 pieces, 1 when into k + 1, 0 when the pattern is not served.
  unsigned seeds_needed(std::size_t pattern) const { return seeds_needed_[pattern]; }
  // The length of the index keys: the shortest piece of the served patterns, at most
  // kMaxSeedKeyLength (0 when none is served). A text position is looked up once that many bases end
  // there.
  std::size_t key_length() const { return key_length_; }

  // Reads the text once, in pieces on the calling thread's pool, and gathers every served pattern's
  // seeds: each place where one of its pieces occurs whole.
  TargetSeeds find(std::string_view text) const;

  // The diagonals to read around for the pattern's occurrences within `limit` (at most the limit the
  // index was built with), given its seeds in a text: sorted, without repeats. Cut into k + 1 pieces,
  // every seed's diagonal; cut into k + 2, the diagonal of each seed that has a seed of another piece
  // at most `limit` diagonals before it (on the same diagonal, after it in piece order), which keeps
  // one of any two seeds of an occurrence.
  void diagonals_to_search(std::size_t pattern, std::span<const Seed> seeds, std::uint64_t limit,
                           std::vector<std::int64_t>& diagonals) const;

 private:
  struct Piece {
    std::uint64_t code;  // its last (up to 32) bases, 2 bits each, the last lowest
    std::uint32_t pattern;
    std::uint32_t number;  // in the pattern, from 0
    std::uint32_t offset;  // in the pattern
    std::uint32_t length;
  };
  struct PatternSeed {
    std::uint32_t pattern;
    Seed seed;
  };

  // Finds the seeds whose last base lies in [begin, end).
  void scan(std::string_view text, std::size_t begin, std::size_t end, std::vector<PatternSeed>& seeds) const;

  std::size_t pattern_count_ = 0;
  std::vector<std::string> folded_;         // per pattern: its bases in upper case, empty when not served
  std::vector<std::uint8_t> seeds_needed_;  // per pattern: 2 with k + 2 pieces, 1 with k + 1, 0 unserved
  std::size_t key_length_ = 0;
  // The pieces by slot, their last min(key_length_, kMaxSlotBases) bases: a slot's pieces are
  // pieces_[slot_starts_[slot], slot_starts_[slot + 1]), and a bit of slot_filled_ tells whether it
  // has any, which is all most text positions read: 8 KiB of bits for keys of 8 bases, 32 KiB at
  // most, so that they stay in the first-level cache.
  static constexpr std::size_t kMaxSlotBases = 9;
  std::uint64_t slot_mask_ = 0;
  std::vector<Piece> pieces_;
  std::vector<std::uint32_t> slot_starts_;
  std::vector<std::uint64_t> slot_filled_;
};

// The best occurrence of the pattern in the text within the limit, the smallest end among equal
// distances, reading only the text around the given diagonals (sorted, without repeats): the same as
// best_occurrence over the whole text, provided every occurrence within the limit holds a piece intact
// on one of the diagonals. Reads the whole text when the diagonals would have it read more than half.
std::optional<Occurrence> best_occurrence_near_seeds(const MyersPattern& pattern, std::string_view text,
                                                     std::uint64_t limit, std::span<const std::int64_t> diagonals);

// Both strands of every candidate region of a run, prepared for one target after another.
class RegionSearch {
 public:
  // Fails with the internal fatal error "Pattern is empty" for an empty region.
  RegionSearch(std::span<const PrimerCandidate> candidates, double similarity_threshold);

  std::size_t size() const { return limits_.size(); }
  std::uint64_t limit(std::size_t candidate) const { return limits_[candidate]; }
  // Whether the seeds serve the candidate's forward (reverse = false) or reverse-complement pattern,
  // and how many of them an occurrence needs to be read around (SeedIndex::seeds_needed).
  bool uses_seeds(std::size_t candidate, bool reverse) const { return index_.serves(2 * candidate + reverse); }
  unsigned seeds_needed(std::size_t candidate, bool reverse) const {
    return index_.seeds_needed(2 * candidate + reverse);
  }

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
