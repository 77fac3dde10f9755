#include "specificity/myers.hpp"

#include <algorithm>

#include "common/fatal_error.hpp"

namespace norvane::specificity {
namespace {

constexpr bool is_ascii_letter(unsigned char byte) {
  const unsigned char upper = byte & 0xDF;
  return upper >= 'A' && upper <= 'Z';
}

// Advances one block by one text byte with Myers' recurrences. `carry_in` is the horizontal
// difference (-1, 0 or +1) entering the block's first row from the row above it; the return value
// is the horizontal difference at the block's last position (`last`), which is both the change of
// the block's score and the carry into the next block.
inline int advance_block(std::uint64_t& positive, std::uint64_t& negative, std::uint64_t equal,
                         int carry_in, std::uint64_t last) {
  const std::uint64_t carry_negative = carry_in < 0 ? 1 : 0;
  const std::uint64_t carry_positive = carry_in > 0 ? 1 : 0;
  const std::uint64_t vertical_change = equal | negative;
  equal |= carry_negative;
  const std::uint64_t horizontal_change = (((equal & positive) + positive) ^ positive) | equal;
  std::uint64_t horizontal_positive = negative | ~(horizontal_change | positive);
  std::uint64_t horizontal_negative = positive & horizontal_change;
  const int carry_out =
      static_cast<int>((horizontal_positive & last) != 0) - static_cast<int>((horizontal_negative & last) != 0);
  horizontal_positive = (horizontal_positive << 1) | carry_positive;
  horizontal_negative = (horizontal_negative << 1) | carry_negative;
  positive = horizontal_negative | ~(vertical_change | horizontal_positive);
  negative = horizontal_positive & vertical_change;
  return carry_out;
}

}  // namespace

MyersPattern::MyersPattern(std::string_view pattern) : length_(pattern.size()) {
  if (pattern.empty()) fatal("Pattern is empty");
  block_count_ = (length_ + kBlockSize - 1) / kBlockSize;
  const std::size_t final_height = length_ - (block_count_ - 1) * kBlockSize;
  final_block_mask_ = std::uint64_t{1} << (final_height - 1);
  match_masks_.assign(256 * block_count_, 0);
  for (std::size_t position = 0; position < length_; ++position) {
    const auto byte = static_cast<unsigned char>(pattern[position]);
    const std::size_t block = position / kBlockSize;
    const std::uint64_t bit = std::uint64_t{1} << (position % kBlockSize);
    match_masks_[byte * block_count_ + block] |= bit;
    if (is_ascii_letter(byte)) match_masks_[(byte ^ 0x20) * block_count_ + block] |= bit;
  }
}

MyersSearch::MyersSearch(const MyersPattern& pattern, std::string_view text, std::uint64_t limit)
    : pattern_(&pattern),
      text_(reinterpret_cast<const unsigned char*>(text.data())),
      text_size_(text.size()),
      limit_(static_cast<std::int64_t>(std::min<std::uint64_t>(limit, pattern.length()))),
      blocks_(pattern.block_count()) {
  // Before the first byte the column holds each position's depth: the blocks whose first position
  // lies within the limit start active, and always the first one.
  const auto limit_blocks = (static_cast<std::size_t>(limit_) + MyersPattern::kBlockSize - 1) / MyersPattern::kBlockSize;
  active_blocks_ = std::max<std::size_t>(1, limit_blocks);
  std::int64_t depth = 0;
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    depth += static_cast<std::int64_t>(pattern.block_height(block));
    blocks_[block] = Block{~std::uint64_t{0}, 0, depth};
  }
}

void MyersSearch::lower_limit(std::uint64_t limit) {
  limit_ = std::min(limit_, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, pattern_->length())));
}

std::optional<Occurrence> MyersSearch::next() {
  const MyersPattern& pattern = *pattern_;
  const std::size_t block_count = pattern.block_count();
  const std::size_t final_block = block_count - 1;
  const std::uint64_t final_mask = pattern.last_position_mask(final_block);
  constexpr std::uint64_t kFullBlockMask = std::uint64_t{1} << 63;
  const std::int64_t limit = limit_;
  const std::int64_t drop_score = limit + static_cast<std::int64_t>(MyersPattern::kBlockSize);
  Block* const blocks = blocks_.data();
  std::size_t active = active_blocks_;

  for (std::size_t index = position_; index < text_size_; ++index) {
    const std::uint64_t* equal = pattern.match_masks(text_[index]);
    const std::size_t last = active - 1;
    const std::int64_t last_score_before = blocks[last].score;

    int carry = 0;
    for (std::size_t block = 0; block < last; ++block) {
      carry = advance_block(blocks[block].positive, blocks[block].negative, equal[block], carry, kFullBlockMask);
      blocks[block].score += carry;
    }
    carry = advance_block(blocks[last].positive, blocks[last].negative, equal[last], carry,
                          last == final_block ? final_mask : kFullBlockMask);
    blocks[last].score += carry;

    if (active < block_count && last_score_before <= limit && ((equal[active] & 1) != 0 || carry < 0)) {
      // The next block may now hold cells within the limit: bring it in, starting from the column
      // below the last active block's previous score, and advance it with the same byte.
      Block& added = blocks[active];
      added.positive = ~std::uint64_t{0};
      added.negative = 0;
      const int added_carry = advance_block(added.positive, added.negative, equal[active], carry,
                                            active == final_block ? final_mask : kFullBlockMask);
      added.score = last_score_before + static_cast<std::int64_t>(pattern.block_height(active)) + added_carry;
      ++active;
    } else {
      // A block whose last score is at least limit + 64 holds no cell within the limit.
      while (active > 1 && blocks[active - 1].score >= drop_score) --active;
    }

    if (active == block_count && blocks[final_block].score <= limit) {
      position_ = index + 1;
      active_blocks_ = active;
      return Occurrence{index, static_cast<std::size_t>(blocks[final_block].score)};
    }
  }
  position_ = text_size_;
  active_blocks_ = active;
  return std::nullopt;
}

std::optional<Occurrence> best_occurrence(const MyersPattern& pattern, std::string_view text, std::uint64_t limit) {
  MyersSearch search(pattern, text, limit);
  std::optional<Occurrence> best;
  while (auto found = search.next()) {
    best = found;
    if (found->distance == 0) break;
    search.lower_limit(found->distance - 1);
  }
  return best;
}

}  // namespace norvane::specificity
