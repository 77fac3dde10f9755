#include "regions/kmer_set.hpp"

#include <sys/mman.h>
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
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
  mapping_ = ::mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

KmerSet KmerSet::with_capacity(std::size_t capacity) {
  KmerSet set;
  set.allocate(capacity);
  return set;
}

KmerSet KmerSet::clone() const {
  KmerSet copy = with_capacity(capacity_);
  if (capacity_ != 0) std::memcpy(&copy.slots_[0], &slots_[0], capacity_ * sizeof(std::uint64_t));
  copy.size_ = size_;
  return copy;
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
    const std::size_t slot_home = home_slot(slots_[slot] - 1);
    if (((slot - slot_home) & mask) >= ((slot - hole) & mask)) {
      slots_[hole] = slots_[slot];
      hole = slot;
    }
  }
  slots_[hole] = 0;
  --size_;
}

void KmerCountTable::add(KmerCode code, std::uint32_t occurrences) {
  if (occurrences == 0) return;
  if (keys_.full()) grow();
  const auto [slot, inserted] = keys_.claim(code);
  const std::uint64_t total = std::uint64_t{occurrences} + (inserted ? 0 : counts_[slot]);
  if (total > kMaxCount) overflowed_.insert(code);
  counts_[slot] = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kMaxCount));
}

void KmerCountTable::reserve(std::size_t expected_size) {
  const std::size_t capacity = KmerSet::capacity_for(expected_size);
  if (capacity > keys_.capacity()) resize(capacity);
}

void KmerCountTable::resize(std::size_t capacity) {
  KmerSet keys = KmerSet::with_capacity(capacity);
  detail::ZeroedArray<std::uint32_t> counts(capacity);
  keys_.for_each_slot([&](std::size_t slot, KmerCode code) { counts[keys.claim(code).slot] = counts_[slot]; });
  keys_ = std::move(keys);
  counts_ = std::move(counts);
}

void KmerCountTable::count_both_strands(std::uint64_t k) {
  if (keys_.empty()) return;
  // Summed in place, each pair of reverse complements once, from its smaller code: a second
  // array of counts would add a third to the memory of the largest table of a run.
  std::vector<KmerCode> newly_overflowed;
  keys_.for_each_slot([&](std::size_t slot, KmerCode code) {
    const KmerCode reverse = reverse_complement_code(code, k);
    if (reverse <= code) return;  // a palindrome keeps its count; a larger code is summed with its pair
    const std::size_t other = keys_.find(reverse);
    if (other == KmerSet::kNoSlot) return;
    const std::uint64_t total = std::uint64_t{counts_[slot]} + counts_[other];
    // A saturated count that overflowed stays above kMaxCount in the sum.
    if (total > kMaxCount || overflowed_.contains(code) || overflowed_.contains(reverse)) {
      newly_overflowed.push_back(code);
      newly_overflowed.push_back(reverse);
    }
    counts_[slot] = counts_[other] = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kMaxCount));
  });
  for (const KmerCode code : newly_overflowed) overflowed_.insert(code);
}

KmerSet KmerCountTable::filter_by_abundance(std::uint32_t max_abundance) && {
  KmerSet set = std::move(keys_);
  {
    // The counts go back before the set shrinks into new storage.
    const auto counts = std::move(counts_);
    const KmerSet overflowed = std::move(overflowed_);
    set.retain_if([&](std::size_t slot, KmerCode code) {
      const std::uint32_t count = counts[slot];
      if (count > max_abundance) return false;
      return count != kMaxCount || !overflowed.contains(code);
    });
  }
  set.shrink_to_fit();
  return set;
}

}  // namespace norvane::regions
