#include "specificity/seed_filter.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "common/bases.hpp"
#include "parallel/for_each.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/sequence_text.hpp"

namespace norvane::specificity {
namespace {

// Upper-cased bases, or an empty text when a byte is not a base.
std::string folded_bases(std::string_view pattern) {
  std::string folded(pattern);
  for (char& byte : folded) {
    const std::uint8_t code = kBaseValues[static_cast<unsigned char>(byte)];
    if (code == kNotABase) return {};
    byte = "ACGT"[code];
  }
  return folded;
}

std::uint64_t code_of(std::string_view bases) {
  std::uint64_t code = 0;
  for (const char base : bases) code = (code << 2) | kBaseValues[static_cast<unsigned char>(base)];
  return code;
}

// The text is read in pieces of about this many bases, so the pool shares a long target.
constexpr std::size_t kScanPieceLength = 1 << 18;

}  // namespace

SeedIndex::SeedIndex(std::span<const std::string_view> patterns, std::span<const std::uint64_t> limits)
    : pattern_count_(patterns.size()), folded_(patterns.size()), seeds_needed_(patterns.size(), 0) {
  // How each pattern is cut (into how many pieces), and the shortest piece among them.
  std::vector<std::size_t> piece_counts(patterns.size(), 0);
  std::size_t shortest = kMaxSeedKeyLength;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const std::size_t length = patterns[p].size();
    if (limits[p] >= length) continue;  // even an empty piece could be all edits
    // k + 2 pieces where they are long enough, else k + 1 (limits[p] + 2 <= length: no overflow).
    const bool two_seeds = length / (limits[p] + 2) >= kMinSeedLength;
    const std::size_t count = limits[p] + (two_seeds ? 2 : 1);
    const std::size_t piece_length = length / count;
    if (piece_length < kMinSeedLength || count >= Seed::kMaxPieces) continue;
    folded_[p] = folded_bases(patterns[p]);
    if (folded_[p].empty()) continue;
    seeds_needed_[p] = two_seeds ? 2 : 1;
    piece_counts[p] = count;
    shortest = std::min(shortest, piece_length);
  }
  if (std::all_of(piece_counts.begin(), piece_counts.end(), [](std::size_t count) { return count == 0; })) return;
  key_length_ = shortest;

  // The pieces cover the pattern, the first (length mod count) of them one base longer.
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const std::size_t count = piece_counts[p];
    if (count == 0) continue;
    const std::size_t base_length = folded_[p].size() / count;
    const std::size_t longer = folded_[p].size() % count;
    std::size_t offset = 0;
    for (std::size_t piece = 0; piece < count; ++piece) {
      const std::size_t length = base_length + (piece < longer ? 1 : 0);
      const std::size_t coded = std::min(length, kMaxSeedKeyLength);
      const std::string_view bases = std::string_view(folded_[p]).substr(offset + length - coded, coded);
      pieces_.push_back(Piece{code_of(bases), static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(piece),
                              static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)});
      offset += length;
    }
  }
  slot_mask_ = (std::uint64_t{1} << (2 * std::min(key_length_, kMaxSlotBases))) - 1;
  std::sort(pieces_.begin(), pieces_.end(), [&](const Piece& a, const Piece& b) {
    return std::tuple(a.code & slot_mask_, a.pattern, a.number) < std::tuple(b.code & slot_mask_, b.pattern, b.number);
  });
  slot_starts_.assign(slot_mask_ + 2, 0);
  slot_filled_.assign((slot_mask_ + 64) / 64, 0);
  for (const Piece& piece : pieces_) {
    const std::uint64_t slot = piece.code & slot_mask_;
    ++slot_starts_[slot + 1];
    slot_filled_[slot / 64] |= std::uint64_t{1} << (slot % 64);
  }
  for (std::size_t slot = 0; slot <= slot_mask_; ++slot) slot_starts_[slot + 1] += slot_starts_[slot];
}

void SeedIndex::scan(std::string_view text, std::size_t begin, std::size_t end, std::vector<PatternSeed>& seeds) const {
  // Locals, so that the loop keeps them in registers whatever the stores to `seeds` might touch.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t key_length = key_length_;
  const std::uint64_t slot_mask = slot_mask_;
  const std::uint64_t* filled = slot_filled_.data();
  const std::uint32_t* starts = slot_starts_.data();
  const Piece* pieces = pieces_.data();
  std::uint64_t window = 0;  // the last 32 bases read, 2 bits each
  std::size_t run = 0;       // bases read since the last byte that is not one
  auto read = [&](std::size_t index) {
    const std::uint8_t code = kBaseValues[bytes[index]];
    if (code == kNotABase) {
      run = 0;
      return false;
    }
    window = (window << 2) | code;
    return ++run >= key_length;
  };
  // The bases before `begin` that a piece ending there may hold.
  for (std::size_t index = begin - std::min(begin, kMaxSeedKeyLength); index < begin; ++index) read(index);
  for (std::size_t index = begin; index < end; ++index) {
    if (!read(index)) continue;
    const std::uint64_t slot = window & slot_mask;
    if ((filled[slot / 64] >> (slot % 64) & 1) == 0) continue;
    for (std::uint32_t i = starts[slot]; i < starts[slot + 1]; ++i) {
      const Piece& piece = pieces[i];
      const std::size_t coded = std::min<std::size_t>(piece.length, kMaxSeedKeyLength);
      if (run < coded || (window & (~std::uint64_t{0} >> (64 - 2 * coded))) != piece.code) continue;
      // The bases of a longer piece before its last 32, compared one by one in either case.
      if (const std::size_t uncoded = piece.length - coded; uncoded != 0) {
        if (index + 1 < piece.length) continue;
        const unsigned char* text_bases = bytes + index + 1 - piece.length;
        const char* bases = folded_[piece.pattern].data() + piece.offset;
        bool whole = true;
        for (std::size_t at = 0; at < uncoded && whole; ++at)
          whole = (text_bases[at] & 0xDF) == static_cast<unsigned char>(bases[at]);
        if (!whole) continue;
      }
      const auto piece_start = static_cast<std::int64_t>(index + 1 - piece.length);
      seeds.push_back(
          PatternSeed{piece.pattern, Seed(piece_start - static_cast<std::int64_t>(piece.offset), piece.number)});
    }
  }
}

TargetSeeds SeedIndex::find(std::string_view text) const {
  TargetSeeds found;
  found.offsets_.assign(pattern_count_ + 1, 0);
  if (key_length_ == 0 || text.size() < key_length_) return found;

  const std::size_t piece_count = (text.size() + kScanPieceLength - 1) / kScanPieceLength;
  std::vector<std::vector<PatternSeed>> per_piece(piece_count);
  parallel::for_each_index(piece_count, [&](std::size_t piece) {
    const std::size_t begin = piece * kScanPieceLength;
    scan(text, begin, std::min(text.size(), begin + kScanPieceLength), per_piece[piece]);
  });

  // Group by pattern: count, then place.
  for (const auto& seeds : per_piece)
    for (const PatternSeed& seed : seeds) ++found.offsets_[seed.pattern + 1];
  for (std::size_t p = 0; p < pattern_count_; ++p) found.offsets_[p + 1] += found.offsets_[p];
  found.seeds_.resize(found.offsets_.back(), Seed(0, 0));
  std::vector<std::size_t> next(found.offsets_.begin(), found.offsets_.end() - 1);
  for (const auto& seeds : per_piece)
    for (const PatternSeed& seed : seeds) found.seeds_[next[seed.pattern]++] = seed.seed;
  return found;
}

void SeedIndex::diagonals_to_search(std::size_t pattern, std::span<const Seed> seeds, std::uint64_t limit,
                                    std::vector<std::int64_t>& diagonals) const {
  thread_local std::vector<Seed> sorted;
  sorted.assign(seeds.begin(), seeds.end());
  std::sort(sorted.begin(), sorted.end());
  diagonals.clear();
  if (seeds_needed_[pattern] < 2) {
    for (const Seed& seed : sorted)
      if (diagonals.empty() || diagonals.back() != seed.diagonal()) diagonals.push_back(seed.diagonal());
    return;
  }
  // An occurrence within the limit keeps two pieces i < j intact, on diagonals at most `limit` apart.
  // Whichever of their seeds comes later in (diagonal, piece) order has a seed of another piece at
  // most `limit` before it, and the text read around either diagonal holds the occurrence. In order,
  // the nearest earlier seed of another piece is the last one when its piece differs, else the last
  // seed before the current run of equal pieces; a piece repeated in tandem pairs with nothing.
  const auto span = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::uint64_t{1} << 62));
  const Seed* last = nullptr;
  const Seed* before_run = nullptr;  // the last seed of a piece other than last's
  for (const Seed& seed : sorted) {
    if (last != nullptr && last->piece() != seed.piece()) before_run = last;
    last = &seed;
    if (before_run == nullptr || seed.diagonal() - before_run->diagonal() > span) continue;
    if (diagonals.empty() || diagonals.back() != seed.diagonal()) diagonals.push_back(seed.diagonal());
  }
}

std::optional<Occurrence> best_occurrence_near_seeds(const MyersPattern& pattern, std::string_view text,
                                                     std::uint64_t limit, std::span<const std::int64_t> diagonals) {
  const auto length = static_cast<std::int64_t>(pattern.length());
  const auto k = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, pattern.length()));
  const auto text_end = static_cast<std::int64_t>(text.size());
  // An occurrence through a seed on diagonal d ends within k of d + length - 1. Its distance is
  // that over the whole text when reading starts length + k - 1 bases before its end or earlier,
  // since no substring longer than length + k is within k edits of the pattern.
  struct Stretch {
    std::int64_t read_from;
    std::int64_t first_end;
    std::int64_t last_end;
  };
  thread_local std::vector<Stretch> stretches;
  stretches.clear();
  std::int64_t to_read = 0;
  for (std::size_t i = 0; i < diagonals.size();) {
    const std::int64_t first_end = std::max<std::int64_t>(0, diagonals[i] + length - 1 - k);
    std::int64_t last_end = diagonals[i] + length - 1 + k;
    // Go on reading while the next seed's stretch would start inside this one.
    for (++i; i < diagonals.size() && diagonals[i] + length - 1 - k - (length + k - 1) <= last_end + 1; ++i)
      last_end = diagonals[i] + length - 1 + k;
    last_end = std::min(last_end, text_end - 1);
    if (first_end > last_end) continue;
    const std::int64_t read_from = std::max<std::int64_t>(0, first_end - (length + k - 1));
    stretches.push_back({read_from, first_end, last_end});
    to_read += last_end + 1 - read_from;
  }
  if (to_read > text_end / 2) return best_occurrence(pattern, text, limit);

  // Stretches in text order, each counting only for distances below the best found before it.
  std::optional<Occurrence> best;
  std::uint64_t current_limit = limit;
  for (const Stretch& stretch : stretches) {
    const auto from = static_cast<std::size_t>(stretch.read_from);
    const std::string_view part = text.substr(from, static_cast<std::size_t>(stretch.last_end + 1 - stretch.read_from));
    const auto found =
        best_occurrence(pattern, part, current_limit, static_cast<std::size_t>(stretch.first_end) - from);
    if (!found) continue;
    best = Occurrence{found->end + from, found->distance};
    if (found->distance == 0) break;
    current_limit = found->distance - 1;
  }
  return best;
}

RegionSearch::RegionSearch(std::span<const PrimerCandidate> candidates, double similarity_threshold) {
  std::vector<std::string> reverse_texts;
  std::vector<std::uint64_t> pattern_limits;
  patterns_.reserve(2 * candidates.size());
  for (const PrimerCandidate& candidate : candidates) {
    const std::uint64_t limit = distance_limit(similarity_threshold, candidate.region_sequence.size());
    limits_.push_back(limit);
    reverse_texts.push_back(reverse_complement(candidate.region_sequence));
    patterns_.emplace_back(candidate.region_sequence);
    patterns_.emplace_back(reverse_texts.back());
    pattern_limits.insert(pattern_limits.end(), {limit, limit});
  }
  std::vector<std::string_view> texts;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    texts.insert(texts.end(), {candidates[i].region_sequence, reverse_texts[i]});
  index_ = SeedIndex(texts, pattern_limits);
}

std::optional<Occurrence> RegionSearch::best_on_strand(std::size_t pattern, std::string_view target,
                                                       std::uint64_t limit, const TargetSeeds& seeds) const {
  if (!index_.serves(pattern)) return best_occurrence(patterns_[pattern], target, limit);
  thread_local std::vector<std::int64_t> diagonals;
  index_.diagonals_to_search(pattern, seeds.seeds(pattern), limit, diagonals);
  return best_occurrence_near_seeds(patterns_[pattern], target, limit, diagonals);
}

std::optional<PairedOccurrence> RegionSearch::best_in_target(std::size_t candidate, std::string_view target,
                                                             const TargetSeeds& seeds) const {
  const std::uint64_t limit = limits_[candidate];
  const std::optional<Occurrence> forward = best_on_strand(2 * candidate, target, limit, seeds);
  if (forward && forward->distance == 0) return PairedOccurrence{*forward, false};
  // The reverse strand only counts with a strictly smaller distance.
  const std::uint64_t reverse_limit = forward ? forward->distance - 1 : limit;
  if (const std::optional<Occurrence> reverse = best_on_strand(2 * candidate + 1, target, reverse_limit, seeds))
    return PairedOccurrence{*reverse, true};
  if (forward) return PairedOccurrence{*forward, false};
  return std::nullopt;
}

}  // namespace norvane::specificity
