#include "specificity/alignment.hpp"

#include <pthread.h>
#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "common/fatal_error.hpp"

namespace norvane::specificity {
namespace {

constexpr std::int64_t kGapOpenAndFirstByte = 2;  // a gap's first byte: open -1 plus extend -1
constexpr std::int64_t kGapExtend = 1;
// Far below any reachable score, yet safe to subtract from.
constexpr std::int64_t kUnreachable = std::numeric_limits<std::int64_t>::min() / 4;

// The trace byte of a cell.
constexpr std::uint8_t kFromDiagonal = 0;
constexpr std::uint8_t kFromRegionOnly = 1;
constexpr std::uint8_t kFromTargetOnly = 2;
constexpr std::uint8_t kFromStart = 3;
constexpr std::uint8_t kChoiceBits = 3;
constexpr std::uint8_t kRegionOnlyExtends = 4;
constexpr std::uint8_t kTargetOnlyExtends = 8;

void fold_into(std::string_view text, std::vector<unsigned char>& out) {
  out.resize(text.size());
  std::transform(text.begin(), text.end(), out.begin(),
                 [](char byte) { return fold_ascii_case(static_cast<unsigned char>(byte)); });
}

// Every thread's aligner slot, so that the end of a run can release the tables that grew.
class SlotRegistry;

struct ThreadSlot {
  ThreadSlot();
  ~ThreadSlot();

  std::mutex in_use;  // held while borrowed, so that a release never touches a table in use
  std::unique_ptr<SemiglobalAligner> aligner;
  bool borrowed = false;
};

class SlotRegistry {
 public:
  static SlotRegistry& instance() {
    // Never destroyed: threads may exit after static destructors have run.
    static SlotRegistry* registry = new SlotRegistry();
    return *registry;
  }

  void add(ThreadSlot* slot) {
    std::lock_guard lock(mutex_);
    slots_.push_back(slot);
  }
  void remove(ThreadSlot* slot) {
    std::lock_guard lock(mutex_);
    std::erase(slots_, slot);
  }
  void release_grown_tables() {
    std::lock_guard lock(mutex_);
    for (ThreadSlot* slot : slots_) {
      std::unique_lock borrow(slot->in_use, std::try_to_lock);
      if (borrow.owns_lock() && slot->aligner) slot->aligner->release_grown_tables();
    }
  }

 private:
  SlotRegistry() {
    // A child made by fork has only the forking thread, so the registry's lock must not be held
    // by another one at that moment, and the slots of the threads left behind are forgotten (the
    // forking thread's own slot, if it has one, is simply no longer released).
    pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                   [] {
                     instance().slots_.clear();
                     instance().mutex_.unlock();
                   });
  }

  std::mutex mutex_;
  std::vector<ThreadSlot*> slots_;
};

// Made as the library loads, before any thread can hold the registry's lock: a fork handler
// registered while another thread forks is not run for that fork (see the descriptor locks in
// terminal.cpp).
[[maybe_unused]] const SlotRegistry& g_registry_made_at_load = SlotRegistry::instance();

thread_local ThreadSlot thread_slot;

ThreadSlot::ThreadSlot() { SlotRegistry::instance().add(this); }
ThreadSlot::~ThreadSlot() { SlotRegistry::instance().remove(this); }

}  // namespace

SemiglobalAligner::SemiglobalAligner() { reserve(kInitialRegionCapacity, kInitialWindowCapacity); }

void SemiglobalAligner::release_grown_tables() {
  if (region_capacity_ <= kInitialRegionCapacity && window_capacity_ <= kInitialWindowCapacity) return;
  SemiglobalAligner fresh;
  std::swap(*this, fresh);
}

void SemiglobalAligner::reserve(std::size_t region_length, std::size_t window_length) {
  if (region_length <= region_capacity_ && window_length <= window_capacity_) return;
  region_capacity_ = std::max(region_capacity_, region_length);
  window_capacity_ = std::max(window_capacity_, window_length);
  trace_.resize((region_capacity_ + 1) * (window_capacity_ + 1));
  best_.resize(region_capacity_ + 1);
  window_gap_.resize(region_capacity_ + 1);
  region_.reserve(region_capacity_);
  window_.reserve(window_capacity_);
}

Alignment SemiglobalAligner::align(std::string_view region, std::string_view window) {
  Alignment result;
  align(region, window, result);
  return result;
}

void SemiglobalAligner::align(std::string_view region_text, std::string_view window_text, Alignment& result) {
  const std::size_t rows = region_text.size();
  const std::size_t window_length = window_text.size();
  reserve(rows, window_length);
  fold_into(region_text, region_);
  fold_into(window_text, window_);
  const TableEnd end = fill_tables(rows, window_length);
  trace_back(rows, end.column, result);
  result.region_start = 0;
  result.region_end = rows;
  result.window_end = end.column;
  result.region_length = rows;
  result.window_length = window_length;
  result.score = end.score;
}

// Fills the trace column by column along the window and returns where the alignment ends. Cell
// (row, column) stands for the region's first `row` bytes aligned so that they end at the window's
// first `column` bytes. Three layers: best (any last column), region-only (the region byte `row`
// against a gap) and target-only (the window byte `column` against a gap).
SemiglobalAligner::TableEnd SemiglobalAligner::fill_tables(std::size_t rows, std::size_t window_length) {
  const unsigned char* region = region_.data();
  const unsigned char* window = window_.data();
  const std::size_t stride = rows + 1;
  std::int64_t* best = best_.data();
  std::int64_t* target_only = window_gap_.data();

  // Window column 0: the region so far can only stand against one gap, opened at its first byte.
  best[0] = 0;
  trace_[0] = kFromStart;
  for (std::size_t row = 1; row <= rows; ++row) {
    best[row] = -kGapOpenAndFirstByte - static_cast<std::int64_t>(row - 1) * kGapExtend;
    target_only[row] = kUnreachable;
    trace_[row] = kFromRegionOnly | (row > 1 ? kRegionOnlyExtends : 0);
  }
  TableEnd end{best[rows], 0};

  for (std::size_t column = 1; column <= window_length; ++column) {
    const unsigned char window_byte = window[column - 1];
    std::uint8_t* trace = trace_.data() + column * stride;
    // Row 0: the alignment may start at any window position for free.
    std::int64_t diagonal = best[0];
    std::int64_t above = 0;
    std::int64_t region_only = kUnreachable;
    trace[0] = kFromStart;
    // At the top of each row's step:
    //   diagonal        = best(row - 1, column - 1)
    //   above           = best(row - 1, column)
    //   region_only     = region-only(row - 1, column)
    //   best[row]       = best(row, column - 1), the previous column's value, about to be replaced
    //   target_only[row] = target-only(row, column - 1), likewise
    for (std::size_t row = 1; row <= rows; ++row) {
      std::uint8_t bits = 0;
      // Region-only: from the cell above; opening preferred to extending on equal scores.
      const std::int64_t region_open = above - kGapOpenAndFirstByte;
      const std::int64_t region_extend = region_only - kGapExtend;
      if (region_extend > region_open) {
        region_only = region_extend;
        bits |= kRegionOnlyExtends;
      } else {
        region_only = region_open;
      }
      // Target-only: from the cell to the left, with the same preference.
      const std::int64_t left = best[row];
      const std::int64_t target_open = left - kGapOpenAndFirstByte;
      const std::int64_t target_extend = target_only[row] - kGapExtend;
      if (target_extend > target_open) {
        target_only[row] = target_extend;
        bits |= kTargetOnlyExtends;
      } else {
        target_only[row] = target_open;
      }
      // Best: diagonal, then region-only, then target-only, each only when strictly higher.
      std::int64_t score = diagonal + (region[row - 1] == window_byte ? 1 : -1);
      std::uint8_t choice = kFromDiagonal;
      if (region_only > score) {
        score = region_only;
        choice = kFromRegionOnly;
      }
      if (target_only[row] > score) {
        score = target_only[row];
        choice = kFromTargetOnly;
      }
      diagonal = left;
      best[row] = score;
      above = score;
      trace[row] = bits | choice;
    }
    // The earliest highest ending so far; ending at the last window byte is settled after the loop.
    if (best[rows] > end.score) end = {best[rows], column};
  }
  if (best[rows] == end.score) end.column = window_length;
  return end;
}

// Follows the recorded choices from the end back to the region's first byte and writes the columns
// in order from there; the skipped window ends produce none.
void SemiglobalAligner::trace_back(std::size_t rows, std::size_t end_column, Alignment& result) const {
  const unsigned char* region = region_.data();
  const unsigned char* window = window_.data();
  const std::size_t stride = rows + 1;
  result.columns.clear();
  std::size_t row = rows;
  std::size_t column = end_column;
  std::uint8_t layer = kFromDiagonal;  // the best-score layer
  for (;;) {
    const std::uint8_t cell = trace_[column * stride + row];
    if (layer == kFromRegionOnly) {
      result.columns.push_back(ColumnKind::RegionOnly);
      layer = (cell & kRegionOnlyExtends) ? kFromRegionOnly : kFromDiagonal;
      --row;
    } else if (layer == kFromTargetOnly) {
      result.columns.push_back(ColumnKind::TargetOnly);
      layer = (cell & kTargetOnlyExtends) ? kFromTargetOnly : kFromDiagonal;
      --column;
    } else {
      const std::uint8_t choice = cell & kChoiceBits;
      if (choice == kFromStart) break;
      if (choice == kFromDiagonal) {
        result.columns.push_back(region[row - 1] == window[column - 1] ? ColumnKind::Match : ColumnKind::Substitution);
        --row;
        --column;
      } else {
        layer = choice;
      }
    }
  }
  std::reverse(result.columns.begin(), result.columns.end());
  result.window_start = column;
}

BorrowedAligner::BorrowedAligner() {
  if (thread_slot.borrowed) fatal("The aligner of this thread is already borrowed");
  std::unique_lock lock(thread_slot.in_use);
  if (!thread_slot.aligner) thread_slot.aligner = std::make_unique<SemiglobalAligner>();
  thread_slot.borrowed = true;
  aligner_ = thread_slot.aligner.get();
  lock.release();  // held until the borrow ends
}

BorrowedAligner::~BorrowedAligner() {
  thread_slot.borrowed = false;
  thread_slot.in_use.unlock();
}

void release_grown_aligners() { SlotRegistry::instance().release_grown_tables(); }

}  // namespace norvane::specificity
