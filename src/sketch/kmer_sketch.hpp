// A genome's k-mer sketch: the distinct hash values of its canonical k-mers that fall below
// 2^64 / scale. Every genome keeps the same fixed fraction 1/scale of all possible k-mers, so the
// overlap of two sketches estimates how many k-mers the genomes share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/kmer.hpp"

namespace norvane::sketch {

// The hash of a canonical k-mer code: splitmix64's output for the state `code`, i.e. the code plus
// 0x9E3779B97F4A7C15 (mod 2^64), then its finalizer. A bijection of 64-bit values, so distinct
// k-mers never share a hash. Sketches are compared across runs and machines: never change it.
constexpr std::uint64_t kmer_hash(KmerCode code) {
  std::uint64_t z = code + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The largest hash a sketch of this scale keeps: hash < 2^64 / scale holds exactly when
// hash <= (2^64 - 1) / scale (integer division), so scale 1 keeps every hash. Requires scale >= 1.
constexpr std::uint64_t max_kept_hash(std::uint64_t scale) { return UINT64_MAX / scale; }

// Gathers one genome's sketch from its records. Only kept hashes are stored, and duplicates are
// dropped whenever the store doubles, so memory follows the sketch's size, not the genome's.
class SketchBuilder {
 public:
  // Requires 1 <= k <= 31 and scale >= 1.
  SketchBuilder(std::uint64_t k, std::uint64_t scale);

  // Adds the k-mers of one record: windows of k bases (A, C, G, T in either case) inside it; any
  // other byte restarts the window. A k-mer counts by its canonical code: the smaller of its own code
  // and its reverse complement's.
  void add_sequence(std::string_view sequence) {
    const std::uint64_t k = k_;
    const std::uint64_t max_hash = max_hash_;
    const std::uint64_t top_pair = 2 * (k - 1);
    // The reverse complement rolls along with the walk: each new base's complement enters at the top.
    // A window that restarted is computed afresh. No offset follows the initial previous_end.
    KmerCode reverse = 0;
    std::size_t previous_end = SIZE_MAX - 1;
    for_each_kmer(sequence, k, [&](std::size_t end, KmerCode code) {
      reverse =
          end == previous_end + 1 ? (reverse >> 2) | ((3 ^ (code & 3)) << top_pair) : reverse_complement_code(code, k);
      previous_end = end;
      const std::uint64_t hash = kmer_hash(std::min(code, reverse));
      if (hash > max_hash) return;
      hashes_.push_back(hash);
      if (hashes_.size() >= compact_at_) compact();
    });
  }

  // The sketch of every record added: sorted, distinct, its storage no larger than it.
  std::vector<std::uint64_t> finish() &&;

 private:
  void compact();

  std::uint64_t k_;
  std::uint64_t max_hash_;
  std::vector<std::uint64_t> hashes_;
  std::size_t compact_at_;
};

}  // namespace norvane::sketch
