// K-mers packed two bits per base into one 64-bit word, and the walk over a sequence's k-mers: the
// codes of region discovery's tables and of the sketches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bases.hpp"
#include "common/fatal_error.hpp"

namespace norvane {

// A k-mer of at most 31 bases: A 0, C 1, G 2, T 3, the first base in the highest occupied pair of
// bits. Bits from 2k upwards are zero, so a code never reaches 2^62. Read on the given strand only:
// a k-mer and its reverse complement have different codes.
using KmerCode = std::uint64_t;

inline constexpr std::uint64_t kMaxKmerLength = 31;

// Applied to every record before its sequence is walked, so that a file without records never
// trips it.
inline void check_kmer_length(std::uint64_t k) {
  if (k > kMaxKmerLength) fatal("k must be <= 31 for u64 representation");
}

// The low 2k bits set; 0 when k is 0.
constexpr KmerCode kmer_mask(std::uint64_t k) {
  return k > kMaxKmerLength ? ~KmerCode{0} : (KmerCode{1} << (2 * k)) - 1;
}

// Calls visit(end_offset, code) for every offset whose k bytes ending there are all A, C, G or T
// (either case), in increasing offset order. Any other byte restarts the window. Requires k <= 31;
// with k = 0 every base yields the code 0.
template <class Visit>
inline void for_each_kmer(std::string_view sequence, std::uint64_t k, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(sequence.data());
  const std::size_t length = sequence.size();
  const KmerCode mask = kmer_mask(k);
  // Bases needed before the first k-mer of a run: the window fills without masking or emitting,
  // then every further base emits, so the steady loop carries no run counter.
  const std::uint64_t lead = k == 0 ? 0 : k - 1;
  std::size_t i = 0;
  while (i < length) {
    KmerCode code = 0;
    std::uint64_t run = 0;
    while (run < lead && i < length) {
      const std::uint8_t value = kBaseValues[bytes[i++]];
      if (value == kNotABase) {
        code = 0;
        run = 0;
      } else {
        code = (code << 2) | value;
        ++run;
      }
    }
    for (; i < length; ++i) {
      const std::uint8_t value = kBaseValues[bytes[i]];
      if (value == kNotABase) {
        ++i;
        break;
      }
      code = ((code << 2) | value) & mask;
      visit(i, code);
    }
  }
}

// The code of the k-mer's reverse complement: the bases in reverse order, each replaced by its
// complement (A-T, C-G), which in two bits is 3 - value. Requires k <= 31.
constexpr KmerCode reverse_complement_code(KmerCode code, std::uint64_t k) {
  if (k == 0) return 0;
  KmerCode reversed = ~code;  // complements every pair
  reversed = ((reversed >> 2) & 0x3333333333333333ull) | ((reversed & 0x3333333333333333ull) << 2);
  reversed = ((reversed >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((reversed & 0x0F0F0F0F0F0F0F0Full) << 4);
  reversed = __builtin_bswap64(reversed);  // pairs now in reverse order, the first at the top
  return reversed >> (64 - 2 * k);
}

// The smaller of the code and its reverse complement's: one code for a k-mer and its reverse
// complement.
constexpr KmerCode canonical_code(KmerCode code, std::uint64_t k) {
  const KmerCode reverse = reverse_complement_code(code, k);
  return code < reverse ? code : reverse;
}

// The code of a text that is exactly one k-mer, or false when it holds a byte other than A, C, G,
// T (either case) or is longer than 31 bytes.
inline bool encode_kmer(std::string_view bases, KmerCode& code) {
  if (bases.size() > kMaxKmerLength) return false;
  code = 0;
  for (const char base : bases) {
    const std::uint8_t value = kBaseValues[static_cast<unsigned char>(base)];
    if (value == kNotABase) return false;
    code = (code << 2) | value;
  }
  return true;
}

// Delays each item of a stream by Depth items: push() hands over the item that arrived Depth pushes
// earlier, drain() the ones still held, in arrival order. A caller prefetches an item's table slot
// as it pushes the item and looks it up when it comes back, so that lookups missing the cache
// overlap instead of waiting one after another.
template <class Item, std::size_t Depth>
class PrefetchRing {
  static_assert(Depth > 0 && (Depth & (Depth - 1)) == 0, "the ring index wraps with a mask");

 public:
  template <class Visit>
  void push(const Item& item, Visit&& visit) {
    Item& slot = items_[pushed_ & (Depth - 1)];
    if (pushed_ >= Depth) visit(slot);
    slot = item;
    ++pushed_;
  }

  // Hands over every item still held and empties the ring.
  template <class Visit>
  void drain(Visit&& visit) {
    for (std::size_t n = pushed_ > Depth ? pushed_ - Depth : 0; n < pushed_; ++n) visit(items_[n & (Depth - 1)]);
    pushed_ = 0;
  }

 private:
  Item items_[Depth];
  std::size_t pushed_ = 0;
};

// Walks the k-mers like for_each_kmer, but hands each one to `visit` only after Depth later
// k-mers have been produced, calling prefetch(code) as soon as a code is known.
template <std::size_t Depth, class Prefetch, class Visit>
inline void for_each_kmer_prefetched(std::string_view sequence, std::uint64_t k, Prefetch&& prefetch, Visit&& visit) {
  struct Pending {
    std::size_t offset;
    KmerCode code;
  };
  PrefetchRing<Pending, Depth> ring;
  const auto visit_pending = [&](const Pending& pending) { visit(pending.offset, pending.code); };
  for_each_kmer(sequence, k, [&](std::size_t offset, KmerCode code) {
    prefetch(code);
    ring.push({offset, code}, visit_pending);
  });
  ring.drain(visit_pending);
}

}  // namespace norvane
