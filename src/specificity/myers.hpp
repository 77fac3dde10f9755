// Approximate matching of a pattern anywhere in a text within an edit-distance limit.
//
// The distance at text index i, D(i), is the smallest number of single-byte substitutions,
// insertions and deletions that turn the whole pattern into some substring of the text ending at i
// (an empty substring included, so D(i) <= pattern length). ASCII letters match without regard to
// case; every other byte matches only itself.
//
// The search runs Myers' bit-parallel recurrences over blocks of 64 pattern positions and keeps
// only the blocks that can still hold a cell within the limit (Hyyro's block activation), so a
// search within a small limit costs about one block per text byte even for long patterns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace norvane::specificity {

// A pattern prepared once for any number of searches, also from several threads at once.
class MyersPattern {
 public:
  static constexpr std::size_t kBlockSize = 64;

  // Fails with the internal fatal error "Pattern is empty" for an empty pattern.
  explicit MyersPattern(std::string_view pattern);

  std::size_t length() const { return length_; }
  std::size_t block_count() const { return block_count_; }

  // The match masks of every block for one text byte: bit i of mask t is set when pattern position
  // 64t + i matches the byte. Laid out byte by byte so that one text byte reads one cache line run.
  const std::uint64_t* match_masks(unsigned char byte) const {
    return match_masks_.data() + static_cast<std::size_t>(byte) * block_count_;
  }
  // The bit of the block's last pattern position (bit 63 for a full block).
  std::uint64_t last_position_mask(std::size_t block) const {
    return block + 1 == block_count_ ? final_block_mask_ : std::uint64_t{1} << 63;
  }
  // Number of pattern positions in the block: 64, or fewer for a short final block.
  std::size_t block_height(std::size_t block) const {
    return block + 1 == block_count_ ? length_ - block * kBlockSize : kBlockSize;
  }

 private:
  std::size_t length_;
  std::size_t block_count_;
  std::uint64_t final_block_mask_;
  std::vector<std::uint64_t> match_masks_;  // [byte][block]
};

// An end index in the text (of the occurrence's last byte) and the distance D(end).
struct Occurrence {
  std::size_t end = 0;
  std::size_t distance = 0;

  friend bool operator==(const Occurrence&, const Occurrence&) = default;
};

namespace detail {

// One block of a search's column: its vertical differences and its distance at the block's last
// pattern position.
struct MyersBlock {
  std::uint64_t positive;  // Pv in Myers' paper: vertical differences of +1, a bit per pattern position
  std::uint64_t negative;  // Mv: vertical differences of -1
  std::int64_t score;
};

// A search's state: the blocks (all of them allocated, the first `active` in use) and the limit,
// never above the pattern length since no distance exceeds it.
struct MyersState {
  MyersState(const MyersPattern& pattern, std::uint64_t limit);

  std::vector<MyersBlock> blocks;
  std::size_t active;
  std::int64_t limit;
};

}  // namespace detail

// One enumeration of the occurrences of a pattern in a text: every index i with D(i) <= limit, in
// increasing order, produced lazily. The pattern and the text must outlive the search.
class MyersSearch {
 public:
  MyersSearch(const MyersPattern& pattern, std::string_view text, std::uint64_t limit)
      : pattern_(&pattern), text_(text), state_(pattern, limit) {}

  // The next occurrence, or nothing once the text is exhausted.
  std::optional<Occurrence> next();

 private:
  const MyersPattern* pattern_;
  std::string_view text_;
  std::size_t position_ = 0;  // next text index to read
  detail::MyersState state_;
};

// The occurrence with the smallest distance within the limit, the smallest end index among equals;
// nothing when no index is within the limit. Equal to keeping, over the whole enumeration, each
// occurrence whose distance is strictly smaller than the kept one, but faster: the limit shrinks
// below every distance found, and the search ends at the first exact occurrence.
//
// Ends before `first_end` are read but not reported: a caller searching a stretch of a longer text
// starts the stretch early enough that the distances from `first_end` on are those of the whole text.
std::optional<Occurrence> best_occurrence(const MyersPattern& pattern, std::string_view text, std::uint64_t limit,
                                          std::size_t first_end = 0);

struct PairedOccurrence {
  Occurrence occurrence;
  bool of_second = false;  // found for the second pattern

  friend bool operator==(const PairedOccurrence&, const PairedOccurrence&) = default;
};

// The better of the best occurrences of two patterns in one text: the smaller distance, the first
// pattern on equal distances. The second pattern is searched only for distances strictly below
// the first one's best, and not at all after an exact occurrence of the first.
std::optional<PairedOccurrence> best_occurrence_of_either(const MyersPattern& first, const MyersPattern& second,
                                                          std::string_view text, std::uint64_t limit);

}  // namespace norvane::specificity
