// Hash tables keyed by KmerCode: the set of k-mers and the reference's count table.
//
// Both use open addressing with linear probing over a power-of-two array of 64-bit slots. A slot
// holds code + 1, so that memory fresh from the system, already zeroed, is an empty table and no
// code needs to be set aside as a marker; every KmerCode (below 2^62) fits. The home slot of a
// code is the top bits of code * 0x517CC1B727220A95: one multiplication, no seed. Deletion shifts
// later entries back, so there are no tombstones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "regions/kmer.hpp"

namespace norvane::regions {

namespace detail {

// Zero-filled memory straight from the system. Blocks of a few MiB and more are mapped on 2 MiB
// boundaries and offered huge pages: random probes over a big table then miss the TLB far less.
class ZeroedMemory {
 public:
  ZeroedMemory() = default;
  // No memory for 0 bytes. Throws std::bad_alloc when memory runs out.
  explicit ZeroedMemory(std::size_t bytes);
  ZeroedMemory(ZeroedMemory&& other) noexcept { swap(other); }
  ZeroedMemory& operator=(ZeroedMemory&& other) noexcept {
    ZeroedMemory(std::move(other)).swap(*this);
    return *this;
  }
  ~ZeroedMemory();

  void* data() const { return data_; }
  void swap(ZeroedMemory& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(mapping_, other.mapping_);
    std::swap(mapping_bytes_, other.mapping_bytes_);
  }

 private:
  void* data_ = nullptr;
  void* mapping_ = nullptr;  // set for mapped blocks, which data_ points into
  std::size_t mapping_bytes_ = 0;
};

template <class T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t count) : memory_(count * sizeof(T)) {}
  T& operator[](std::size_t i) const { return static_cast<T*>(memory_.data())[i]; }
  void reset() { memory_ = ZeroedMemory(); }

 private:
  ZeroedMemory memory_;
};

}  // namespace detail

class KmerCountTable;

// How many k-mers ahead of a table access its slot is prefetched: enough misses in flight to hide
// the memory latency (8 to 64 measure alike on 5 Mbp genomes; see bench/README.md).
inline constexpr std::size_t kTablePrefetchDepth = 16;

class KmerSet {
 public:
  KmerSet() = default;
  // An empty set with room for `expected_size` codes before its storage grows.
  explicit KmerSet(std::size_t expected_size) { reserve(expected_size); }
  KmerSet(KmerSet&& other) noexcept { swap(other); }
  KmerSet& operator=(KmerSet&& other) noexcept {
    KmerSet(std::move(other)).swap(*this);
    return *this;
  }
  KmerSet(const KmerSet&) = delete;
  KmerSet& operator=(const KmerSet&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Number of slots; the storage takes capacity() * 8 bytes.
  std::size_t capacity() const { return capacity_; }
  std::size_t memory_bytes() const { return capacity_ * sizeof(std::uint64_t); }

  // True when the code was not in the set.
  bool insert(KmerCode code) {
    if (size_ >= load_limit_) grow();
    const std::size_t slot = probe(code);
    if (slots_[slot] != 0) return false;
    slots_[slot] = code + 1;
    ++size_;
    return true;
  }

  bool contains(KmerCode code) const {
    if (size_ == 0) return false;
    return slots_[probe(code)] != 0;
  }

  // True when the code was in the set.
  bool erase(KmerCode code) {
    if (size_ == 0) return false;
    const std::size_t slot = probe(code);
    if (slots_[slot] == 0) return false;
    remove_slot(slot);
    return true;
  }

  // Removes every code of `other` (codes not in this set are ignored). Storage shrinks when at
  // most a quarter of it would still be needed.
  void erase_all(const KmerSet& other);

  // Starts loading the cache line where `code` would sit; lookups right after it miss less.
  void prefetch(KmerCode code) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[home(code)]);
  }

  // Room for `expected_size` codes without growing; never shrinks.
  void reserve(std::size_t expected_size);
  // Moves the codes into the smallest storage that holds them.
  void shrink_to_fit();

  // Calls visit(code) for every code, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t i = 0; i < capacity_; ++i)
      if (slots_[i] != 0) visit(slots_[i] - 1);
  }

  void swap(KmerSet& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(load_limit_, other.load_limit_);
    std::swap(size_, other.size_);
    std::swap(shift_, other.shift_);
  }

 private:
  friend class KmerCountTable;

  static constexpr std::uint64_t kHashMultiplier = 0x517CC1B727220A95;
  static constexpr std::size_t kMinCapacity = 16;

  std::size_t home(KmerCode code) const { return (code * kHashMultiplier) >> shift_; }
  std::size_t next(std::size_t slot) const { return (slot + 1) & (capacity_ - 1); }

  // The slot holding `code`, or the empty slot where it belongs. Needs capacity_ > 0.
  std::size_t probe(KmerCode code) const {
    const std::uint64_t stored = code + 1;
    std::size_t slot = home(code);
    for (;;) {
      const std::uint64_t held = slots_[slot];
      if (held == stored || held == 0) return slot;
      slot = next(slot);
    }
  }

  // Places a code known to be absent; returns its slot. Needs a free slot.
  std::size_t place_new(KmerCode code) {
    std::size_t slot = home(code);
    while (slots_[slot] != 0) slot = next(slot);
    slots_[slot] = code + 1;
    return slot;
  }

  void remove_slot(std::size_t slot);
  // erase_all's two walks: over the other set's codes, looking each up here, or over this set's
  // own codes, looking each up in the other. Either costs a pass over one set's storage and one
  // lookup per code of that set.
  void erase_codes_of(const KmerSet& other);
  void erase_codes_held_by(const KmerSet& other);
  void grow() { rehash(capacity_ == 0 ? kMinCapacity : capacity_ * 2); }
  // Fresh storage of `capacity` slots (0 frees it), every code moved over.
  void rehash(std::size_t capacity);
  // Empty storage of `capacity` slots, dropping the old.
  void allocate(std::size_t capacity);

  // The smallest power of two (at least kMinCapacity) whose load limit admits `entries`; 0 for
  // none.
  static std::size_t capacity_for(std::size_t entries);

  detail::ZeroedArray<std::uint64_t> slots_;
  std::size_t capacity_ = 0;
  std::size_t load_limit_ = 0;  // grow before the size passes three quarters of the capacity
  std::size_t size_ = 0;
  unsigned shift_ = 64;  // 64 - log2(capacity)
};

// How often each k-mer occurs. Counts stop at kMaxCount instead of wrapping; a code that goes past
// it is remembered, so that it never passes an abundance filter.
class KmerCountTable {
 public:
  static constexpr std::uint32_t kMaxCount = 0xFFFFFFFF;

  KmerCountTable() = default;
  explicit KmerCountTable(std::size_t expected_size) { reserve(expected_size); }

  // The number of distinct codes counted.
  std::size_t size() const { return keys_.size(); }
  std::size_t capacity() const { return keys_.capacity(); }
  std::size_t memory_bytes() const {
    return keys_.memory_bytes() + keys_.capacity() * sizeof(std::uint32_t);
  }

  // Counts one occurrence of `code`.
  void add(KmerCode code) {
    if (keys_.size_ >= keys_.load_limit_) grow();
    const std::size_t slot = keys_.probe(code);
    if (keys_.slots_[slot] == 0) {
      keys_.slots_[slot] = code + 1;
      ++keys_.size_;
      counts_[slot] = 1;
    } else if (counts_[slot] != kMaxCount) [[likely]] {
      ++counts_[slot];
    } else {
      overflowed_.insert(code);
    }
  }
  // Counts `occurrences` occurrences of `code` at once.
  void add(KmerCode code, std::uint32_t occurrences);

  // The count of `code`: 0 when absent, kMaxCount once it has been reached.
  std::uint32_t count(KmerCode code) const {
    if (keys_.empty()) return 0;
    const std::size_t slot = keys_.probe(code);
    return keys_.slots_[slot] == 0 ? 0 : counts_[slot];
  }

  void prefetch(KmerCode code) const {
    if (keys_.capacity_ == 0) return;
    const std::size_t slot = keys_.home(code);
    __builtin_prefetch(&keys_.slots_[slot], 1);
    __builtin_prefetch(&counts_[slot], 1);
  }

  void reserve(std::size_t expected_size);

  // Calls visit(code, count) for every code, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t i = 0; i < keys_.capacity_; ++i)
      if (keys_.slots_[i] != 0) visit(keys_.slots_[i] - 1, counts_[i]);
  }

  // Makes the count of every code the number of its occurrences on either strand: its own count
  // plus that of its reverse complement (a palindromic k-mer, its own reverse complement, keeps its
  // count: each occurrence is one site). Counts still stop at kMaxCount.
  void count_both_strands(std::uint64_t k);

  // The codes counted at most `max_abundance` times, as a set shrunk to fit. The table's key
  // storage becomes the set's, so the codes are never held twice.
  KmerSet filter_by_abundance(std::uint32_t max_abundance) &&;

 private:
  void grow() { resize(keys_.capacity_ == 0 ? KmerSet::kMinCapacity : keys_.capacity_ * 2); }
  void resize(std::size_t capacity);

  KmerSet keys_;  // the count of the code in keys_ slot i is counts_[i]
  detail::ZeroedArray<std::uint32_t> counts_;
  KmerSet overflowed_;  // codes counted more than kMaxCount times
};

}  // namespace norvane::regions
