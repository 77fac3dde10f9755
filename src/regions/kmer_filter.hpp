// A bit per hash value of a set's codes, in a sixteenth of the set's storage: a code whose bit is
// clear is not in the set, so lookups that mostly miss read the set only for the few codes whose
// bit is set. Built from the set once, read-only afterwards (any number of threads).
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
  // A filter of the set's codes; with `k`, of their canonical codes (the smaller of a code and its
  // reverse complement's), so that one question about a k-mer's canonical code says whether the set
  // may hold the k-mer or its reverse complement.
  explicit KmerFilter(const KmerSet& set, std::optional<std::uint64_t> canonical_k = std::nullopt) {
    std::size_t bits = kMinBits;
    while (bits < set.size() * kBitsPerCode) bits *= 2;
    words_.assign(bits / 64, 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(bits));
    set.for_each([&](KmerCode code) {
      if (canonical_k) code = std::min(code, reverse_complement_code(code, *canonical_k));
      const std::uint64_t bit = position(code);
      words_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    });
  }

  // False when the set does not hold the code; true for its codes and about one in sixteen others.
  // A canonical filter is asked about canonical codes.
  bool may_hold(KmerCode code) const {
    const std::uint64_t bit = position(code);
    return (words_[bit / 64] >> (bit % 64)) & 1;
  }

  std::size_t memory_bytes() const { return words_.size() * sizeof(std::uint64_t); }

 private:
  static constexpr std::size_t kBitsPerCode = 16;
  static constexpr std::size_t kMinBits = 512;
  // A multiplier of its own, so that the bit does not follow the set's slot.
  std::uint64_t position(KmerCode code) const { return (code * 0x9E3779B97F4A7C15) >> shift_; }

  std::vector<std::uint64_t> words_;
  unsigned shift_ = 64;
};

}  // namespace norvane::regions
