#include "regions/candidate_index.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>

#include "common/fatal_error.hpp"
#include "regions/exclusive_kmers.hpp"

namespace norvane::regions {
namespace {

constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kPreambleBytes = 8;  // the magic and the version

void put_u64(std::string& out, std::uint64_t value) {
  for (int byte = 0; byte < 8; ++byte) out.push_back(static_cast<char>((value >> (8 * byte)) & 0xFF));
}

std::uint64_t get_u64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int byte = 7; byte >= 0; --byte)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(byte)]);
  return value;
}

// The magic, the version and the header's numbers, with room for the body.
std::string header(std::string_view magic, std::initializer_list<std::uint64_t> numbers, std::size_t body_bytes) {
  std::string out;
  out.reserve(kPreambleBytes + 8 * numbers.size() + body_bytes);
  out.append(magic);
  for (int byte = 0; byte < 4; ++byte) out.push_back(static_cast<char>((kFormatVersion >> (8 * byte)) & 0xFF));
  for (const std::uint64_t number : numbers) put_u64(out, number);
  return out;
}

// Reads bytes sent as `what`: each check names what is wrong with them.
class Unpacker {
 public:
  Unpacker(std::string_view bytes, std::string_view what) : bytes_(bytes), what_(what) {}

  std::unexpected<IoError> malformed(std::string_view why) const {
    return std::unexpected(IoError::other(std::string(what_) + " bytes are malformed: " + std::string(why)));
  }

  // Whether the bytes start with the magic and this format's version, followed by `count` numbers.
  bool has_header(std::string_view magic, std::size_t count) const {
    return bytes_.size() >= kPreambleBytes + 8 * count && bytes_.substr(0, 4) == magic &&
           (get_u64(bytes_, 0) >> 32) == kFormatVersion;
  }
  // The header's number `i`.
  std::uint64_t number(std::size_t i) const { return get_u64(bytes_, kPreambleBytes + 8 * i); }
  // Whether the body after a header of `count` numbers holds exactly `words` 64-bit words.
  bool body_holds(std::size_t count, std::uint64_t words) const {
    return (bytes_.size() - kPreambleBytes - 8 * count) / 8 == words && bytes_.size() % 8 == 0;
  }
  std::uint64_t word(std::size_t count, std::size_t i) const { return get_u64(bytes_, kPreambleBytes + 8 * (count + i)); }

 private:
  std::string_view bytes_;
  std::string_view what_;
};

}  // namespace

std::size_t HitBitmap::count() const {
  std::size_t hits = 0;
  for (const std::uint64_t word : words_) hits += static_cast<std::size_t>(std::popcount(word));
  return hits;
}

HitBitmap& HitBitmap::operator|=(const HitBitmap& other) {
  if (other.size_ != size_)
    fatal("hit bitmaps of " + std::to_string(size_) + " and " + std::to_string(other.size_) + " candidates merged");
  for (std::size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
  return *this;
}

std::string HitBitmap::to_bytes() const {
  std::string out = header("NVHB", {size_}, words_.size() * 8);
  for (const std::uint64_t word : words_) put_u64(out, word);
  return out;
}

Result<HitBitmap> HitBitmap::from_bytes(std::string_view bytes) {
  const Unpacker in(bytes, "hit bitmap");
  if (!in.has_header("NVHB", 1)) return in.malformed("not a hit bitmap of this version");
  const std::uint64_t size = in.number(0);
  if (!in.body_holds(1, size / 64 + (size % 64 != 0))) return in.malformed("length does not match the header");
  HitBitmap bitmap(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < bitmap.words_.size(); ++i) bitmap.words_[i] = in.word(1, i);
  if (size % 64 != 0 && (bitmap.words_.back() >> (size % 64)) != 0) return in.malformed("bits set beyond its size");
  return bitmap;
}

CandidateIndex CandidateIndex::of(const KmerSet& candidates, std::uint64_t k) {
  CandidateIndex index;
  index.k_ = k;
  index.codes_.reserve(candidates.size());
  candidates.for_each([&](KmerCode code) { index.codes_.push_back(code); });
  std::sort(index.codes_.begin(), index.codes_.end());
  return index;
}

std::string CandidateIndex::to_bytes() const {
  std::string out = header("NVCI", {k_, codes_.size()}, codes_.size() * 8);
  for (const KmerCode code : codes_) put_u64(out, code);
  return out;
}

Result<CandidateIndex> CandidateIndex::from_bytes(std::string_view bytes) {
  const Unpacker in(bytes, "candidate index");
  if (!in.has_header("NVCI", 2)) return in.malformed("not a candidate index of this version");
  const std::uint64_t k = in.number(0);
  const std::uint64_t count = in.number(1);
  if (k > kMaxKmerLength) return in.malformed("k above 31");
  if (!in.body_holds(2, count)) return in.malformed("length does not match the header");
  CandidateIndex index;
  index.k_ = k;
  index.codes_.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < index.codes_.size(); ++i) {
    const KmerCode code = in.word(2, i);
    if (code > kmer_mask(k)) return in.malformed("a code longer than k bases");
    if (i > 0 && code <= index.codes_[i - 1]) return in.malformed("codes out of order");
    index.codes_[i] = code;
  }
  return index;
}

KmerSet CandidateIndex::to_set() const {
  KmerSet set(codes_.size());
  for (const KmerCode code : codes_) set.insert(code);
  return set;
}

HitBitmap CandidateIndex::hits_missing_from(const KmerSet& remaining) const {
  HitBitmap hits(codes_.size());
  for (std::size_t rank = 0; rank < codes_.size(); ++rank)
    if (!remaining.contains(codes_[rank])) hits.set(rank);
  return hits;
}

KmerSet CandidateIndex::without(const HitBitmap& hits) const {
  if (hits.size() != codes_.size())
    fatal("a hit bitmap of " + std::to_string(hits.size()) + " candidates applied to an index of " +
          std::to_string(codes_.size()));
  KmerSet exclusive(codes_.size() - hits.count());
  for (std::size_t rank = 0; rank < codes_.size(); ++rank)
    if (!hits.test(rank)) exclusive.insert(codes_[rank]);
  return exclusive;
}

Result<CandidateIndex> index_reference_candidates(const std::string& reference_path, std::uint64_t k,
                                                  std::uint32_t max_abundance, const DiscoveryOptions& options) {
  auto candidates = reference_candidates(reference_path, k, max_abundance, silent_observer(), options);
  if (!candidates) return std::unexpected(candidates.error());
  return CandidateIndex::of(*candidates, k);
}

ShardProbe probe_shard(const CandidateIndex& index, std::span<const std::string> paths,
                       const DiscoveryOptions& options, DiscoveryObserver& observer) {
  return probe_shard(index, index.to_set(), paths, options, observer);
}

ShardProbe probe_shard(const CandidateIndex& index, const KmerSet& candidates, std::span<const std::string> paths,
                       const DiscoveryOptions& options, DiscoveryObserver& observer) {
  ComparisonProbe probe = probe_comparison_files(candidates.clone(), paths, index.k(), observer, options);
  return {index.hits_missing_from(probe.remaining), std::move(probe.files)};
}

std::uint64_t CandidateIndex::fingerprint() const {
  // FNV-1a over k and the codes' bytes.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  const auto mix = [&](std::uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
      hash ^= (value >> (8 * byte)) & 0xFF;
      hash *= 0x100000001B3ull;
    }
  };
  mix(k_);
  for (const KmerCode code : codes_) mix(code);
  return hash;
}

}  // namespace norvane::regions
