// Pairwise alignment of a candidate region inside a window of a target sequence.
//
// The scheme is Gotoh's affine-gap dynamic programme: pair score `dna_score`, a gap of n bytes
// scores -1 - n (open -1, each byte -1 more), the region is aligned end to end and the window's
// ends are free. Among equally scoring alignments the aligner's choice is fixed by three rules:
//   1. the alignment ends at the window's last byte when that ending scores as high as any other,
//      else after the earliest window byte at which the highest score is reached;
//   2. a gap layer prefers opening a gap from the best-score layer to extending a gap on equal
//      scores;
//   3. a cell's best score takes, in this order, the diagonal step, then a region-only column,
//      then a target-only column, then a fresh start in the window; a later candidate replaces an
//      earlier one only when strictly higher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace norvane::specificity {

constexpr unsigned char fold_ascii_case(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - ('a' - 'A')) : byte;
}

// +1 when the two bytes are equal once ASCII letters are folded to one case, -1 otherwise. No
// ambiguity code is expanded: "N" scores +1 against "N" and "n" only.
constexpr std::int32_t dna_score(unsigned char a, unsigned char b) {
  return fold_ascii_case(a) == fold_ascii_case(b) ? 1 : -1;
}

enum class ColumnKind : std::uint8_t {
  Match,         // a region byte against an equal window byte (letter case aside)
  Substitution,  // a region byte against a different window byte
  TargetOnly,    // a window byte against a gap in the region
  RegionOnly,    // a region byte against a gap in the window
};

struct Alignment {
  std::vector<ColumnKind> columns;  // from the region's first byte to its last
  std::size_t region_start = 0;     // always 0: the region is aligned end to end
  std::size_t region_end = 0;       // always the region's length
  std::size_t window_start = 0;     // first window byte inside the alignment
  std::size_t window_end = 0;       // one past the last window byte inside the alignment
  std::size_t region_length = 0;
  std::size_t window_length = 0;
  std::int64_t score = 0;

  friend bool operator==(const Alignment&, const Alignment&) = default;
};

// Aligns regions inside windows, keeping its tables from one call to the next. Not thread-safe:
// each thread uses its own (see BorrowedAligner).
class SemiglobalAligner {
 public:
  static constexpr std::size_t kInitialRegionCapacity = 200;
  static constexpr std::size_t kInitialWindowCapacity = 300;

  SemiglobalAligner();

  // The best alignment of the whole region inside the window, written into `result` (its column
  // storage is reused). Both inputs may have any length, empty included.
  void align(std::string_view region, std::string_view window, Alignment& result);
  Alignment align(std::string_view region, std::string_view window);

  // The largest region and window the tables currently hold without growing.
  std::size_t region_capacity() const { return region_capacity_; }
  std::size_t window_capacity() const { return window_capacity_; }

  // Gives back tables grown past the initial capacity, keeping tables of the initial size. A run
  // aligning a long region may grow them by hundreds of megabytes; they go when its call ends.
  void release_grown_tables();

 private:
  // Where the best alignment ends: its score and the window column after its last window byte.
  struct TableEnd {
    std::int64_t score;
    std::size_t column;
  };

  void reserve(std::size_t region_length, std::size_t window_length);
  TableEnd fill_tables(std::size_t rows, std::size_t window_length);
  void trace_back(std::size_t rows, std::size_t end_column, Alignment& result) const;

  std::size_t region_capacity_ = 0;
  std::size_t window_capacity_ = 0;
  // One byte per cell, column by column along the window: the choice of the best-score layer and
  // whether each gap layer extended or opened.
  std::vector<std::uint8_t> trace_;
  std::vector<std::int64_t> best_;        // best-score layer of the current window column, per region row
  std::vector<std::int64_t> window_gap_;  // target-only layer of the current window column, per region row
  std::vector<unsigned char> region_;     // the region with ASCII letters folded to upper case
  std::vector<unsigned char> window_;     // the window likewise
};

// Releases the grown tables (see SemiglobalAligner::release_grown_tables) of every thread's aligner
// that is not borrowed at this moment. Called when a run ends, so that between calls each aligner
// keeps only its initial size.
void release_grown_aligners();

// The calling thread's aligner, borrowed for the lifetime of this object. The aligner is created on
// the thread's first borrow and kept until the thread ends. Borrowing it again on the same thread
// while a borrow is alive is a programming error and a fatal one.
class BorrowedAligner {
 public:
  BorrowedAligner();
  ~BorrowedAligner();
  BorrowedAligner(const BorrowedAligner&) = delete;
  BorrowedAligner& operator=(const BorrowedAligner&) = delete;

  SemiglobalAligner& operator*() const { return *aligner_; }
  SemiglobalAligner* operator->() const { return aligner_; }

 private:
  SemiglobalAligner* aligner_;
};

}  // namespace norvane::specificity
