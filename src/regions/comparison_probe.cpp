#include "regions/comparison_probe.hpp"

#include <atomic>
#include <bit>

namespace norvane::regions {
namespace {

// A compacted table gets twice the slots its codes need at the load limit, a load of at most 3/8:
// nearly every lookup misses by then, and a miss ends at the first empty slot.
constexpr std::size_t kCompactedRoom = 2;

// The hits of one batch: a bit per slot of the table the batch probes, set by any worker.
class BatchMarks {
 public:
  explicit BatchMarks(std::size_t slots) : words_((slots + 63) / 64) {}

  // Adds a finished file's marks and clears them for the worker's next file.
  void publish(std::vector<std::uint64_t>& file_marks) {
    for (std::size_t i = 0; i < file_marks.size(); ++i) {
      if (file_marks[i] == 0) continue;
      words_[i].fetch_or(file_marks[i], std::memory_order_relaxed);
      file_marks[i] = 0;
    }
  }

  bool marked(std::size_t slot) const { return (words_[slot / 64].load(std::memory_order_relaxed) >> (slot % 64)) & 1; }

  std::size_t count() const {
    std::size_t marked = 0;
    for (const auto& word : words_)
      marked += static_cast<std::size_t>(std::popcount(word.load(std::memory_order_relaxed)));
    return marked;
  }

 private:
  std::vector<std::atomic<std::uint64_t>> words_;
};

// The table without its `marked` marked codes, in storage sized for lookups that mostly miss.
KmerSet without_marked(const KmerSet& table, const BatchMarks& marks, std::size_t marked) {
  KmerSet kept((table.size() - marked) * kCompactedRoom);
  table.for_each_slot([&](std::size_t slot, KmerCode code) {
    if (!marks.marked(slot)) kept.insert(code);
  });
  return kept;
}

// The candidates that some file holds leave the table between batches.
class SubtractionPass : public BatchedPass {
 public:
  SubtractionPass(KmerSet candidates, DiscoveryObserver& observer)
      : remaining_(std::move(candidates)), observer_(observer) {}

  const KmerSet& table() const override { return remaining_; }
  void begin_batch() override { marks_.emplace(remaining_.capacity()); }
  void add_file(std::vector<std::uint64_t>& marks) override { marks_->publish(marks); }
  void end_batch(std::size_t /*files_left*/) override {
    if (const std::size_t marked = marks_->count(); marked != 0)
      remaining_ = without_marked(remaining_, *marks_, marked);
  }
  void file_done(const std::string& path) override { observer_.comparison_file_done(path); }
  void file_failed(const std::string& path, const IoError& error) override {
    observer_.comparison_file_failed(path, error);
  }

  KmerSet take_remaining() && { return std::move(remaining_); }

 private:
  KmerSet remaining_;
  std::optional<BatchMarks> marks_;
  DiscoveryObserver& observer_;
};

}  // namespace

ComparisonProbe probe_comparison_files(KmerSet candidates, std::span<const std::string> paths, std::uint64_t k,
                                       DiscoveryObserver& observer, const DiscoveryOptions& options) {
  SubtractionPass pass(std::move(candidates), observer);
  std::vector<ComparisonFileOutcome> files = probe_files_in_batches(paths, k, options, pass);
  return {std::move(pass).take_remaining(), std::move(files)};
}

}  // namespace norvane::regions
