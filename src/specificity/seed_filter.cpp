#include "specificity/seed_filter.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "common/bases.hpp"
#include "parallel/for_each.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/sequence_text.hpp"

namespace norvane::specificity {
namespace {

std::uint64_t hash_key(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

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

std::uint64_t key_of(std::string_view bases) {
  std::uint64_t key = 0;
  for (const char base : bases) key = (key << 2) | kBaseValues[static_cast<unsigned char>(base)];
  return key;
}

// Bits of a table index for at least `wanted` entries, a power of two.
unsigned index_bits(std::size_t wanted) {
  return static_cast<unsigned>(std::bit_width(std::max<std::size_t>(wanted, 2) - 1));
}

// The text is read in pieces of about this many bases, so the pool shares a long target.
constexpr std::size_t kScanPieceLength = 1 << 18;

}  // namespace

SeedIndex::SeedIndex(std::span<const std::string_view> patterns, std::span<const std::uint64_t> limits)
    : pattern_count_(patterns.size()), folded_(patterns.size()) {
  // Which patterns the pieces serve, and the shortest piece among them.
  std::size_t shortest = kMaxSeedKeyLength;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const std::size_t length = patterns[p].size();
    if (limits[p] >= length) continue;  // even an empty piece could be all edits
    const std::size_t piece_length = length / (limits[p] + 1);
    if (piece_length < kMinSeedLength) continue;
    folded_[p] = folded_bases(patterns[p]);
    if (!folded_[p].empty()) shortest = std::min(shortest, piece_length);
  }
  if (std::all_of(folded_.begin(), folded_.end(), [](const std::string& f) { return f.empty(); })) return;
  key_length_ = shortest;
  key_mask_ = key_length_ == 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * key_length_)) - 1;

  // k + 1 pieces covering the pattern, the first (length mod (k + 1)) of them one base longer.
  std::vector<std::pair<std::uint64_t, Piece>> keyed;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (folded_[p].empty()) continue;
    const std::size_t count = limits[p] + 1;
    const std::size_t base_length = folded_[p].size() / count;
    const std::size_t longer = folded_[p].size() % count;
    std::size_t offset = 0;
    for (std::size_t piece = 0; piece < count; ++piece) {
      const std::size_t length = base_length + (piece < longer ? 1 : 0);
      const std::string_view bases = std::string_view(folded_[p]).substr(offset, key_length_);
      keyed.push_back({key_of(bases), Piece{static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(offset),
                                            static_cast<std::uint32_t>(length)}});
      offset += length;
    }
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.pattern < b.second.pattern;
  });
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < keyed.size(); ++i) distinct += i == 0 || keyed[i].first != keyed[i - 1].first;

  const unsigned bucket_bits = index_bits(2 * distinct);
  bucket_shift_ = 64 - bucket_bits;
  buckets_.assign(std::size_t{1} << bucket_bits, Bucket{0, 0, 0});
  const unsigned presence_bits = std::max(12u, index_bits(16 * distinct));
  presence_shift_ = 64 - presence_bits;
  presence_.assign((std::size_t{1} << presence_bits) / 64, 0);
  pieces_.reserve(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    pieces_.push_back(keyed[i].second);
    if (i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first) continue;
    // The last piece of a key: its run of pieces ends here.
    const std::uint64_t key = keyed[i].first;
    const std::uint64_t hash = hash_key(key);
    std::size_t slot = hash >> bucket_shift_;
    while (buckets_[slot].begin != buckets_[slot].end) slot = (slot + 1) & (buckets_.size() - 1);
    std::size_t begin = i;
    while (begin > 0 && keyed[begin - 1].first == key) --begin;
    buckets_[slot] = Bucket{key, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(i + 1)};
    const std::uint64_t bit = hash >> presence_shift_;
    presence_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
}

const SeedIndex::Bucket* SeedIndex::bucket_of(std::uint64_t key) const {
  for (std::size_t slot = hash_key(key) >> bucket_shift_;; slot = (slot + 1) & (buckets_.size() - 1)) {
    const Bucket& bucket = buckets_[slot];
    if (bucket.begin == bucket.end) return nullptr;
    if (bucket.key == key) return &bucket;
  }
}

void SeedIndex::scan(std::string_view text, std::size_t begin, std::size_t end, std::vector<Seed>& seeds) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t stop = std::min(text.size(), end + key_length_ - 1);
  std::uint64_t key = 0;
  std::size_t run = 0;  // bases read since the last byte that is not one
  for (std::size_t index = begin; index < stop; ++index) {
    const std::uint8_t code = kBaseValues[bytes[index]];
    if (code == kNotABase) {
      run = 0;
      continue;
    }
    key = ((key << 2) | code) & key_mask_;
    if (++run < key_length_) continue;
    const std::uint64_t bit = hash_key(key) >> presence_shift_;
    if ((presence_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) continue;
    const Bucket* bucket = bucket_of(key);
    if (bucket == nullptr) continue;
    const std::size_t start = index + 1 - key_length_;
    for (std::uint32_t i = bucket->begin; i < bucket->end; ++i) {
      const Piece& piece = pieces_[i];
      if (start + piece.length > text.size()) continue;
      // The key holds the piece's first bases; the rest must match too, in either case.
      const char* rest = folded_[piece.pattern].data() + piece.offset;
      bool whole = true;
      for (std::size_t at = key_length_; at < piece.length && whole; ++at)
        whole = (bytes[start + at] & 0xDF) == static_cast<unsigned char>(rest[at]);
      if (whole)
        seeds.push_back(
            Seed{piece.pattern, static_cast<std::int64_t>(start) - static_cast<std::int64_t>(piece.offset)});
    }
  }
}

TargetSeeds SeedIndex::find(std::string_view text) const {
  TargetSeeds found;
  found.offsets_.assign(pattern_count_ + 1, 0);
  if (key_length_ == 0 || text.size() < key_length_) return found;

  const std::size_t starts = text.size() - key_length_ + 1;
  const std::size_t piece_count = (starts + kScanPieceLength - 1) / kScanPieceLength;
  std::vector<std::vector<Seed>> per_piece(piece_count);
  parallel::for_each_index(piece_count, [&](std::size_t piece) {
    const std::size_t begin = piece * kScanPieceLength;
    scan(text, begin, std::min(starts, begin + kScanPieceLength), per_piece[piece]);
  });

  // Group by pattern: count, then place.
  for (const auto& seeds : per_piece)
    for (const Seed& seed : seeds) ++found.offsets_[seed.pattern + 1];
  for (std::size_t p = 0; p < pattern_count_; ++p) found.offsets_[p + 1] += found.offsets_[p];
  found.diagonals_.resize(found.offsets_.back());
  std::vector<std::size_t> next(found.offsets_.begin(), found.offsets_.end() - 1);
  for (const auto& seeds : per_piece)
    for (const Seed& seed : seeds) found.diagonals_[next[seed.pattern]++] = seed.diagonal;
  return found;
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
  const std::span<const std::int64_t> found = seeds.diagonals(pattern);
  diagonals.assign(found.begin(), found.end());
  std::sort(diagonals.begin(), diagonals.end());
  diagonals.erase(std::unique(diagonals.begin(), diagonals.end()), diagonals.end());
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
