#include "specificity/myers.hpp"

#include "common/fatal_error.hpp"

namespace norvane::specificity {
namespace {

using detail::MyersBlock;
using detail::MyersState;

constexpr std::uint64_t kFullBlockMask = std::uint64_t{1} << 63;

constexpr bool is_ascii_letter(unsigned char byte) {
  const unsigned char upper = byte & 0xDF;
  return upper >= 'A' && upper <= 'Z';
}

// Advances one block by one text byte with Myers' recurrences. `carry_in` is the horizontal
// difference (-1, 0 or +1) entering the block's first row from the row above it; the return value
// is the horizontal difference at the block's last position (`last`), which is both the change of
// the block's score and the carry into the next block. In the paper's names: `equal` is Eq,
// `positive` and `block.negative` are Pv and Mv, `vertical_change` Xv, `horizontal_change` Xh, and
// `horizontal_positive` and `horizontal_negative` Ph and Mh (the carry enters them as Hyyro's
// block scheme does: into Eq for Xh, and as the bit shifted into Ph and Mh).
[[gnu::always_inline]] inline int advance_block(MyersBlock& block, std::uint64_t equal, int carry_in,
                                                std::uint64_t last) {
  const std::uint64_t carry_negative = carry_in < 0 ? 1 : 0;
  const std::uint64_t carry_positive = carry_in > 0 ? 1 : 0;
  const std::uint64_t positive = block.positive;
  const std::uint64_t vertical_change = equal | block.negative;
  equal |= carry_negative;
  const std::uint64_t horizontal_change = (((equal & positive) + positive) ^ positive) | equal;
  std::uint64_t horizontal_positive = block.negative | ~(horizontal_change | positive);
  std::uint64_t horizontal_negative = positive & horizontal_change;
  const int carry_out =
      static_cast<int>((horizontal_positive & last) != 0) - static_cast<int>((horizontal_negative & last) != 0);
  horizontal_positive = (horizontal_positive << 1) | carry_positive;
  horizontal_negative = (horizontal_negative << 1) | carry_negative;
  block.positive = horizontal_negative | ~(vertical_change | horizontal_positive);
  block.negative = horizontal_positive & vertical_change;
  block.score += carry_out;
  return carry_out;
}

// The pattern's constants as locals of the scanning loop: the block words it writes could alias
// the pattern's own fields, which would force a reload after every write.
struct PatternView {
  explicit PatternView(const MyersPattern& pattern)
      : masks(pattern.match_masks(0)),
        block_count(pattern.block_count()),
        final_mask(pattern.last_position_mask(block_count - 1)),
        final_height(static_cast<std::int64_t>(pattern.block_height(block_count - 1))) {}

  std::uint64_t last_mask(std::size_t block) const { return block + 1 == block_count ? final_mask : kFullBlockMask; }
  std::int64_t height(std::size_t block) const {
    return block + 1 == block_count ? final_height : static_cast<std::int64_t>(MyersPattern::kBlockSize);
  }

  const std::uint64_t* masks;
  std::size_t block_count;
  std::uint64_t final_mask;
  std::int64_t final_height;
};

// The blocks of a search while it reads text: the first two, which are the ones nearly always
// active, as locals of the scanning loop so that their vectors stay in registers from byte to
// byte; the others in memory (their slots 0 and 1 are not used while scanning).
struct ScanBlocks {
  ScanBlocks(MyersState& state)
      : first(state.blocks[0]),
        second(state.blocks.size() > 1 ? state.blocks[1] : MyersBlock{}),
        rest(state.blocks.data()),
        active(state.active) {}
  void store(MyersState& state) const {
    state.blocks[0] = first;
    if (state.blocks.size() > 1) state.blocks[1] = second;
    state.active = active;
  }
  std::int64_t score(std::size_t block) const {
    return block == 0 ? first.score : block == 1 ? second.score : rest[block].score;
  }

  MyersBlock first;
  MyersBlock second;
  MyersBlock* rest;
  std::size_t active;
};

// Reads one text byte into the blocks. Returns the distance at this byte when it is within the
// limit, else -1.
[[gnu::always_inline]] inline std::int64_t step(const PatternView& pattern, ScanBlocks& blocks, std::int64_t limit,
                                                unsigned char byte) {
  const std::uint64_t* equal = pattern.masks + static_cast<std::size_t>(byte) * pattern.block_count;
  const std::size_t last = blocks.active - 1;
  const std::int64_t last_score_before = blocks.score(last);
  int carry;
  if (last == 0) {
    carry = advance_block(blocks.first, equal[0], 0, pattern.last_mask(0));
  } else {
    carry = advance_block(blocks.first, equal[0], 0, kFullBlockMask);
    carry = advance_block(blocks.second, equal[1], carry, pattern.last_mask(1));
    for (std::size_t block = 2; block <= last; ++block)
      carry = advance_block(blocks.rest[block], equal[block], carry, pattern.last_mask(block));
  }

  const std::size_t next = blocks.active;
  if (next < pattern.block_count && last_score_before <= limit && ((equal[next] & 1) != 0 || carry < 0)) {
    // The next block may now hold cells within the limit: bring it in, starting from the column
    // below the last active block's previous score, and advance it with the same byte.
    MyersBlock& added = next == 1 ? blocks.second : blocks.rest[next];
    added = MyersBlock{~std::uint64_t{0}, 0, last_score_before + pattern.height(next)};
    advance_block(added, equal[next], carry, pattern.last_mask(next));
    ++blocks.active;
  } else {
    // A block whose last score is at least limit + 64 holds no cell within the limit.
    const std::int64_t drop_score = limit + static_cast<std::int64_t>(MyersPattern::kBlockSize);
    while (blocks.active > 1 && blocks.score(blocks.active - 1) >= drop_score) --blocks.active;
  }
  if (blocks.active != pattern.block_count) return -1;
  const std::int64_t final_score = blocks.score(blocks.active - 1);
  return final_score <= limit ? final_score : -1;
}

// Reads the whole text for one pattern, keeping its best occurrence from `first_end` on: each one
// found lowers the limit below its distance, so only strictly smaller distances follow, and the
// scan ends once the limit is negative.
std::optional<Occurrence> scan_for_best(const MyersPattern& pattern, std::string_view text, std::uint64_t limit,
                                        std::size_t first_end) {
  const PatternView view(pattern);
  MyersState state(pattern, limit);
  ScanBlocks blocks(state);
  std::int64_t current_limit = state.limit;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t index = 0;
  for (const std::size_t lead_end = std::min(first_end, text.size()); index < lead_end; ++index)
    (void)step(view, blocks, current_limit, bytes[index]);
  std::optional<Occurrence> best;
  for (; index < text.size() && current_limit >= 0; ++index) {
    const std::int64_t distance = step(view, blocks, current_limit, bytes[index]);
    if (distance >= 0) {
      best = Occurrence{index, static_cast<std::size_t>(distance)};
      current_limit = distance - 1;
    }
  }
  return best;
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

namespace detail {

MyersState::MyersState(const MyersPattern& pattern, std::uint64_t initial_limit)
    : blocks(pattern.block_count()),
      limit(static_cast<std::int64_t>(std::min<std::uint64_t>(initial_limit, pattern.length()))) {
  // Before the first byte the column holds each position's depth: the blocks whose first position
  // lies within the limit start active, and always the first one.
  const auto limit_blocks = (static_cast<std::size_t>(limit) + MyersPattern::kBlockSize - 1) / MyersPattern::kBlockSize;
  active = std::max<std::size_t>(1, limit_blocks);
  std::int64_t depth = 0;
  for (std::size_t block = 0; block < blocks.size(); ++block) {
    depth += static_cast<std::int64_t>(pattern.block_height(block));
    blocks[block] = MyersBlock{~std::uint64_t{0}, 0, depth};
  }
}

}  // namespace detail

std::optional<Occurrence> MyersSearch::next() {
  const PatternView pattern(*pattern_);
  ScanBlocks blocks(state_);
  const std::int64_t limit = state_.limit;
  const auto* text = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  std::optional<Occurrence> found;
  std::size_t index = position_;
  while (index < size && !found) {
    const std::int64_t distance = step(pattern, blocks, limit, text[index]);
    if (distance >= 0) found = Occurrence{index, static_cast<std::size_t>(distance)};
    ++index;
  }
  position_ = index;
  blocks.store(state_);
  return found;
}

std::optional<Occurrence> best_occurrence(const MyersPattern& pattern, std::string_view text, std::uint64_t limit,
                                          std::size_t first_end) {
  return scan_for_best(pattern, text, limit, first_end);
}

std::optional<PairedOccurrence> best_occurrence_of_either(const MyersPattern& first, const MyersPattern& second,
                                                          std::string_view text, std::uint64_t limit) {
  const std::optional<Occurrence> first_best = scan_for_best(first, text, limit, 0);
  if (first_best && first_best->distance == 0) return PairedOccurrence{*first_best, false};
  // The second pattern only counts with a strictly smaller distance.
  const std::uint64_t second_limit = first_best ? first_best->distance - 1 : limit;
  if (const std::optional<Occurrence> second_best = scan_for_best(second, text, second_limit, 0))
    return PairedOccurrence{*second_best, true};
  if (first_best) return PairedOccurrence{*first_best, false};
  return std::nullopt;
}

}  // namespace norvane::specificity
