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

#include "common/kmer.hpp"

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

// How many k-mers ahead of a table access its slot is prefetched: enough misses in flight to hide
// the memory latency (8 to 64 measure alike on 5 Mbp genomes; see bench/README.md).
inline constexpr std::size_t kTablePrefetchDepth = 16;

class KmerSet {
 public:
  // What find() returns for a code the set does not hold.
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  static constexpr std::size_t kMinCapacity = 16;

  // The slot a claimed code occupies, and whether the claim placed it there.
  struct Claim {
    std::size_t slot;
    bool inserted;
  };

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

  // An empty set of exactly `capacity` slots: a power of two of at least kMinCapacity, or 0.
  static KmerSet with_capacity(std::size_t capacity);
  // A copy of the set, storage and all: a copy of its slots rather than an insert per code.
  KmerSet clone() const;
  // The smallest capacity (a power of two, at least kMinCapacity) whose load limit admits
  // `entries`; 0 for none.
  static std::size_t capacity_for(std::size_t entries);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Number of slots; the storage takes capacity() * 8 bytes.
  std::size_t capacity() const { return capacity_; }
  std::size_t memory_bytes() const { return capacity_ * sizeof(std::uint64_t); }
  // No room for another code: the next insert grows the storage, which moves every code.
  bool full() const { return size_ >= load_limit_; }

  // True when the code was not in the set.
  bool insert(KmerCode code) {
    if (full()) grow();
    return claim(code).inserted;
  }

  // The slot of `code`, placing the code there when the set does not hold it yet. Needs !full():
  // the slot stays the code's until the storage changes, so that a caller can keep data of its own
  // beside the slots (the count table does).
  Claim claim(KmerCode code) {
    const std::size_t slot = probe(code);
    if (slots_[slot] != 0) return {slot, false};
    slots_[slot] = code + 1;
    ++size_;
    return {slot, true};
  }

  // The slot holding `code`, or kNoSlot.
  std::size_t find(KmerCode code) const {
    if (size_ == 0) return kNoSlot;
    const std::size_t slot = probe(code);
    return slots_[slot] != 0 ? slot : kNoSlot;
  }

  bool contains(KmerCode code) const { return find(code) != kNoSlot; }

  // True when the code was in the set.
  bool erase(KmerCode code) {
    const std::size_t slot = find(code);
    if (slot == kNoSlot) return false;
    remove_slot(slot);
    return true;
  }

  // The slot where a lookup of `code` starts. Needs capacity() > 0.
  std::size_t home_slot(KmerCode code) const { return (code * kHashMultiplier) >> shift_; }

  // Starts loading the cache line where `code` would sit; lookups right after it miss less.
  void prefetch(KmerCode code) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[home_slot(code)]);
  }

  // Room for `expected_size` codes without growing; never shrinks.
  void reserve(std::size_t expected_size);
  // Moves the codes into the smallest storage that holds them.
  void shrink_to_fit();

  // Calls visit(code) for every code, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for_each_slot([&](std::size_t, KmerCode code) { visit(code); });
  }

  // Calls visit(slot, code) for every code, in slot order.
  template <class Visit>
  void for_each_slot(Visit&& visit) const {
    for (std::size_t i = 0; i < capacity_; ++i)
      if (slots_[i] != 0) visit(i, slots_[i] - 1);
  }

  // Keeps the codes for which keep(slot, code) is true and drops the others, in place. Each code is
  // offered once, at the slot it held before the call; kept codes may move to other slots.
  template <class Keep>
  void retain_if(Keep&& keep);

  void swap(KmerSet& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(load_limit_, other.load_limit_);
    std::swap(size_, other.size_);
    std::swap(shift_, other.shift_);
  }

 private:
  static constexpr std::uint64_t kHashMultiplier = 0x517CC1B727220A95;

  std::size_t next(std::size_t slot) const { return (slot + 1) & (capacity_ - 1); }

  // The slot holding `code`, or the empty slot where it belongs. Needs capacity_ > 0.
  std::size_t probe(KmerCode code) const {
    const std::uint64_t stored = code + 1;
    std::size_t slot = home_slot(code);
    for (;;) {
      const std::uint64_t held = slots_[slot];
      if (held == stored || held == 0) return slot;
      slot = next(slot);
    }
  }

  // Places a code known to be absent. Needs a free slot.
  void place_new(KmerCode code) {
    std::size_t slot = home_slot(code);
    while (slots_[slot] != 0) slot = next(slot);
    slots_[slot] = code + 1;
  }

  // An empty slot; the load limit always leaves one. Needs size_ > 0.
  std::size_t some_empty_slot() const {
    std::size_t slot = 0;
    while (slots_[slot] != 0) ++slot;
    return slot;
  }

  void remove_slot(std::size_t slot);
  void grow() { rehash(capacity_ == 0 ? kMinCapacity : capacity_ * 2); }
  // Fresh storage of `capacity` slots (0 frees it), every code moved over.
  void rehash(std::size_t capacity);
  // Empty storage of `capacity` slots, dropping the old.
  void allocate(std::size_t capacity);

  detail::ZeroedArray<std::uint64_t> slots_;
  std::size_t capacity_ = 0;
  std::size_t load_limit_ = 0;  // full once the size reaches three quarters of the capacity
  std::size_t size_ = 0;
  unsigned shift_ = 64;  // 64 - log2(capacity)
};

template <class Keep>
void KmerSet::retain_if(Keep&& keep) {
  if (size_ == 0) return;
  // Walking from an empty slot visits each cluster from its start. Once a cluster has lost an
  // entry, its later entries are placed again from their home slots, which can only move them back
  // into the freed room, over slots already walked: no code is offered twice.
  const std::size_t start = some_empty_slot();
  bool cluster_lost_entry = false;
  for (std::size_t step = 1; step <= capacity_; ++step) {
    const std::size_t slot = (start + step) & (capacity_ - 1);
    const std::uint64_t held = slots_[slot];
    if (held == 0) {
      cluster_lost_entry = false;
    } else if (!keep(slot, held - 1)) {
      slots_[slot] = 0;
      --size_;
      cluster_lost_entry = true;
    } else if (cluster_lost_entry) {
      slots_[slot] = 0;
      place_new(held - 1);
    }
  }
}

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
  // Whether the next new code makes the table grow.
  bool full() const { return keys_.full(); }
  std::size_t memory_bytes() const { return keys_.memory_bytes() + keys_.capacity() * sizeof(std::uint32_t); }

  // Counts one occurrence of `code`.
  void add(KmerCode code) {
    if (keys_.full()) grow();
    const auto [slot, inserted] = keys_.claim(code);
    if (inserted) {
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
    const std::size_t slot = keys_.find(code);
    return slot == KmerSet::kNoSlot ? 0 : counts_[slot];
  }

  void prefetch(KmerCode code) const {
    if (keys_.capacity() == 0) return;
    keys_.prefetch(code);
    __builtin_prefetch(&counts_[keys_.home_slot(code)], 1);
  }

  void reserve(std::size_t expected_size);

  // Calls visit(code, count) for every code, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    keys_.for_each_slot([&](std::size_t slot, KmerCode code) { visit(code, counts_[slot]); });
  }

  // Makes the count of every code the number of its occurrences on either strand: its own count
  // plus that of its reverse complement (a palindromic k-mer, its own reverse complement, keeps its
  // count: each occurrence is one site). Counts still stop at kMaxCount.
  void count_both_strands(std::uint64_t k);

  // The codes counted at most `max_abundance` times, as a set shrunk to fit. The table's key
  // storage becomes the set's, so the codes are never held twice.
  KmerSet filter_by_abundance(std::uint32_t max_abundance) &&;

 private:
  void grow() { resize(keys_.capacity() == 0 ? KmerSet::kMinCapacity : keys_.capacity() * 2); }
  void resize(std::size_t capacity);

  KmerSet keys_;  // the count of the code in keys_ slot i is counts_[i]
  detail::ZeroedArray<std::uint32_t> counts_;
  KmerSet overflowed_;  // codes counted more than kMaxCount times
};

}  // namespace norvane::regions
