#include "regions/kmer_set.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace norvane::regions {

namespace detail {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a block comes from calloc: small tables gain nothing from huge pages.
constexpr std::size_t kMappedBlockMinimum = 2 * kHugePage;
}  // namespace

ZeroedMemory::ZeroedMemory(std::size_t bytes) {
  if (bytes == 0) return;
  if (bytes < kMappedBlockMinimum) {
    data_ = std::calloc(bytes, 1);
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
  // Map one huge page more than asked, so that the block can start on a huge-page boundary; the
  // slack is never touched and takes no memory.
  mapping_bytes_ = bytes + kHugePage;
  mapping_ = ::mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    throw std::bad_alloc();
  }
  const auto address = reinterpret_cast<std::uintptr_t>(mapping_);
  data_ = reinterpret_cast<void*>((address + kHugePage - 1) & ~(kHugePage - 1));
  ::madvise(data_, bytes, MADV_HUGEPAGE);  // advice only: without huge pages all still works
}

ZeroedMemory::~ZeroedMemory() {
  if (mapping_ != nullptr)
    ::munmap(mapping_, mapping_bytes_);
  else
    std::free(data_);
}

}  // namespace detail

std::size_t KmerSet::capacity_for(std::size_t entries) {
  if (entries == 0) return 0;
  std::size_t capacity = kMinCapacity;
  while (capacity / 4 * 3 < entries) capacity *= 2;
  return capacity;
}

void KmerSet::allocate(std::size_t capacity) {
  slots_ = detail::ZeroedArray<std::uint64_t>(capacity);
  capacity_ = capacity;
  load_limit_ = capacity / 4 * 3;
  size_ = 0;
  shift_ = capacity == 0 ? 64 : 64 - static_cast<unsigned>(std::countr_zero(capacity));
}

void KmerSet::rehash(std::size_t capacity) {
  KmerSet old;
  swap(old);
  allocate(capacity);
  for (std::size_t i = 0; i < old.capacity_; ++i)
    if (old.slots_[i] != 0) place_new(old.slots_[i] - 1);
  size_ = old.size_;
}

void KmerSet::reserve(std::size_t expected_size) {
  const std::size_t capacity = capacity_for(expected_size);
  if (capacity > capacity_) rehash(capacity);
}

void KmerSet::shrink_to_fit() {
  const std::size_t capacity = capacity_for(size_);
  if (capacity < capacity_) rehash(capacity);
}

void KmerSet::remove_slot(std::size_t hole) {
  // Backward shift: pull each later entry of the cluster into the hole unless that would put it
  // before its home slot.
  const std::size_t mask = capacity_ - 1;
  for (std::size_t slot = next(hole); slots_[slot] != 0; slot = next(slot)) {
    const std::size_t slot_home = home(slots_[slot] - 1);
    if (((slot - slot_home) & mask) >= ((slot - hole) & mask)) {
      slots_[hole] = slots_[slot];
      hole = slot;
    }
  }
  slots_[hole] = 0;
  --size_;
}

void KmerSet::erase_all(const KmerSet& other) {
  // Walk the smaller side. A lookup in the bigger set misses the cache more often, so walking this
  // set pays off once it holds fewer than half as many codes as the other (measured on 5 Mbp
  // genomes, where the candidates fall to a tenth of a comparison file's k-mers within 3 files).
  if (size_ * 2 < other.size_)
    erase_codes_held_by(other);
  else
    erase_codes_of(other);
  // A set that lost most of its codes moves to smaller storage: the memory goes back, and later
  // lookups mostly hit the cache instead of a big, nearly empty array.
  if (capacity_for(size_) * 4 <= capacity_) shrink_to_fit();
}

void KmerSet::erase_codes_of(const KmerSet& other) {
  // Each removal lands on a random slot; prefetching a few codes ahead overlaps those misses.
  constexpr std::size_t kDepth = kTablePrefetchDepth;
  KmerCode ring[kDepth];
  std::size_t produced = 0;
  for (std::size_t i = 0; i < other.capacity_ && size_ != 0; ++i) {
    if (other.slots_[i] == 0) continue;
    const KmerCode code = other.slots_[i] - 1;
    prefetch(code);
    KmerCode& pending = ring[produced & (kDepth - 1)];
    if (produced >= kDepth) erase(pending);
    pending = code;
    ++produced;
  }
  const std::size_t first = produced > kDepth ? produced - kDepth : 0;
  for (std::size_t n = first; n < produced; ++n) erase(ring[n & (kDepth - 1)]);
}

void KmerSet::erase_codes_held_by(const KmerSet& other) {
  if (size_ == 0 || other.size_ == 0) return;
  // The walk starts after an empty slot, so it meets every cluster from its first slot. A removal
  // shifts later entries of the same cluster back, the first of them into the slot just examined,
  // which is therefore examined again; no entry moves past the empty starting slot.
  const std::size_t mask = capacity_ - 1;
  std::size_t start = 0;
  while (slots_[start] != 0) ++start;  // the load limit leaves empty slots
  constexpr std::size_t kDepth = kTablePrefetchDepth;
  for (std::size_t step = 1; step < capacity_ && size_ != 0;) {
    // The lookups land on random slots of the other set: start loading them a few codes ahead.
    if (const std::uint64_t ahead = slots_[(start + step + kDepth) & mask]; ahead != 0)
      other.prefetch(ahead - 1);
    const std::size_t slot = (start + step) & mask;
    const std::uint64_t held = slots_[slot];
    if (held != 0 && other.contains(held - 1)) {
      remove_slot(slot);
      continue;
    }
    ++step;
  }
}

void KmerCountTable::add(KmerCode code, std::uint32_t occurrences) {
  if (occurrences == 0) return;
  if (keys_.size_ >= keys_.load_limit_) grow();
  const std::size_t slot = keys_.probe(code);
  std::uint64_t total = occurrences;
  if (keys_.slots_[slot] == 0) {
    keys_.slots_[slot] = code + 1;
    ++keys_.size_;
  } else {
    total += counts_[slot];
  }
  if (total > kMaxCount) {
    overflowed_.insert(code);
    total = kMaxCount;
  }
  counts_[slot] = static_cast<std::uint32_t>(total);
}

void KmerCountTable::reserve(std::size_t expected_size) {
  const std::size_t capacity = KmerSet::capacity_for(expected_size);
  if (capacity > keys_.capacity_) resize(capacity);
}

void KmerCountTable::resize(std::size_t capacity) {
  KmerSet old_keys;
  old_keys.swap(keys_);
  auto old_counts = std::move(counts_);
  keys_.allocate(capacity);
  counts_ = detail::ZeroedArray<std::uint32_t>(capacity);
  for (std::size_t i = 0; i < old_keys.capacity_; ++i)
    if (old_keys.slots_[i] != 0) counts_[keys_.place_new(old_keys.slots_[i] - 1)] = old_counts[i];
  keys_.size_ = old_keys.size_;
}

void KmerCountTable::count_both_strands(std::uint64_t k) {
  if (keys_.size_ == 0) return;
  // Both strands' counts are read from the old array while the sums go to a new one, so no code's
  // count is added twice.
  detail::ZeroedArray<std::uint32_t> sums(keys_.capacity_);
  std::vector<KmerCode> newly_overflowed;
  for (std::size_t slot = 0; slot < keys_.capacity_; ++slot) {
    if (keys_.slots_[slot] == 0) continue;
    const KmerCode code = keys_.slots_[slot] - 1;
    const KmerCode reverse = reverse_complement_code(code, k);
    std::uint64_t total = counts_[slot];
    if (reverse != code) {
      if (const std::uint32_t other = count(reverse); other != 0) {
        total += other;
        if (other == kMaxCount && overflowed_.contains(reverse)) total = std::uint64_t{kMaxCount} + 1;
      }
    }
    if (total >= kMaxCount && (total > kMaxCount || overflowed_.contains(code))) newly_overflowed.push_back(code);
    sums[slot] = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kMaxCount));
  }
  counts_ = std::move(sums);
  for (const KmerCode code : newly_overflowed) overflowed_.insert(code);
}

KmerSet KmerCountTable::filter_by_abundance(std::uint32_t max_abundance) && {
  KmerSet set;
  set.swap(keys_);
  auto counts = std::move(counts_);
  const KmerSet overflowed = std::move(overflowed_);
  const auto passes = [&](std::size_t slot) {
    const std::uint32_t count = counts[slot];
    if (count > max_abundance) return false;
    return count != kMaxCount || !overflowed.contains(set.slots_[slot] - 1);
  };

  // Drop the rejected codes in place. Walking from an empty slot visits each cluster from its
  // start; once a cluster has lost an entry, its later entries are placed again from their home
  // slots, which can only move them back into the freed room, over slots already walked.
  if (set.size_ != 0) {
    std::size_t start = 0;
    while (set.slots_[start] != 0) ++start;  // the load limit leaves empty slots
    bool cluster_lost_entry = false;
    for (std::size_t step = 1; step <= set.capacity_; ++step) {
      const std::size_t slot = (start + step) & (set.capacity_ - 1);
      const std::uint64_t held = set.slots_[slot];
      if (held == 0) {
        cluster_lost_entry = false;
      } else if (!passes(slot)) {
        set.slots_[slot] = 0;
        --set.size_;
        cluster_lost_entry = true;
      } else if (cluster_lost_entry) {
        set.slots_[slot] = 0;
        set.place_new(held - 1);
      }
    }
  }
  counts.reset();
  set.shrink_to_fit();
  return set;
}

}  // namespace norvane::regions
