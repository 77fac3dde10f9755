// Two bits per code added, both in one 64-bit word chosen by the code's hash, 16 bits a code (a
// sixteenth of a set's storage): a code with either bit clear was never added, so lookups that
// mostly miss read the set only for the few codes (about one in seventy) whose two bits are set.
// One word a question, as with a single bit, at a fifth of its false answers (one in sixteen).
// Filled once, read-only afterwards (any number of threads).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/kmer.hpp"

#include "regions/kmer_set.hpp"

namespace norvane::regions {

class KmerFilter {
 public:
  KmerFilter() = default;
  // An empty filter for about `codes` codes, in at most kMostBytes.
  explicit KmerFilter(std::size_t codes) {
    std::size_t bits = kMinBits;
    while (bits < codes * kBitsPerCode && bits < kMostBytes * 8) bits *= 2;
    words_.assign(bits / 64, 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(bits / 64));
  }
  // A filter of the set's codes; with `k`, of their canonical codes (the smaller of a code and its
  // reverse complement's), so that one question about a k-mer's canonical code says whether the set
  // may hold the k-mer or its reverse complement.
  explicit KmerFilter(const KmerSet& set, std::optional<std::uint64_t> canonical_k = std::nullopt)
      : KmerFilter(set.size()) {
    set.for_each([&](KmerCode code) { add(canonical_k ? canonical_code(code, *canonical_k) : code); });
  }

  void add(KmerCode code) {
    const std::uint64_t hash = hash_of(code);
    words_[word_of(hash)] |= bits_of(hash);
  }

  // False when no code added was this one; true for those and about one in seventy others (at most
  // the codes the filter was made for). A canonical filter is asked about canonical codes.
  bool may_hold(KmerCode code) const {
    const std::uint64_t hash = hash_of(code);
    const std::uint64_t bits = bits_of(hash);
    return (words_[word_of(hash)] & bits) == bits;
  }

  std::size_t memory_bytes() const { return words_.size() * sizeof(std::uint64_t); }

  static constexpr std::size_t kMostBytes = std::size_t{4} << 20;

 private:
  static constexpr std::size_t kBitsPerCode = 16;
  static constexpr std::size_t kMinBits = 512;
  // A multiplier of its own, so that the bits do not follow the set's slot. The word comes from the
  // hash's top bits, the two bits from the 12 below them: independent of the word up to 2^19 words
  // (kMostBytes).
  static std::uint64_t hash_of(KmerCode code) { return code * 0x9E3779B97F4A7C15; }
  std::size_t word_of(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }
  static std::uint64_t bits_of(std::uint64_t hash) {
    return (std::uint64_t{1} << ((hash >> 39) & 63)) | (std::uint64_t{1} << ((hash >> 33) & 63));
  }

  std::vector<std::uint64_t> words_;
  unsigned shift_ = 64;
};

}  // namespace norvane::regions
