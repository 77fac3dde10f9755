#include "regions/inclusion_probe.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/fatal_error.hpp"

namespace norvane::regions {
namespace {

// A compacted table gets twice the slots its codes need at the load limit.
constexpr std::size_t kCompactedRoom = 2;

// Counts, per candidate, the genomes read to their end that hold it.
class InclusionPass : public BatchedPass {
 public:
  InclusionPass(KmerSet candidates, double quorum, DiscoveryObserver& observer)
      : table_(std::move(candidates)), holders_(table_.capacity()), quorum_(quorum), observer_(observer) {}

  const KmerSet& table() const override { return table_; }

  void add_file(std::vector<std::uint64_t>& marks) override {
    genomes_.fetch_add(1, std::memory_order_relaxed);
    for_each_marked_slot(marks, [&](std::size_t slot) {
      std::atomic_ref<std::uint32_t>(holders_[slot]).fetch_add(1, std::memory_order_relaxed);
    });
    std::fill(marks.begin(), marks.end(), 0);
  }

  // Drops the candidates that stay below the quorum even if every file left is read and holds
  // them. The quorum's count can only fall when files fail, but never by more than the files that
  // fail, so the most that the files left can give is the test with all of them read.
  void end_batch(std::size_t files_left) override {
    if (files_left == 0) return;  // the final choice is made once n is known
    const std::size_t genomes = genomes_.load(std::memory_order_relaxed);
    const std::size_t needed = required_holders(quorum_, genomes + files_left);
    keep_if([&](std::uint32_t holders) { return holders + files_left >= needed; });
  }

  void file_done(const std::string& path) override { observer_.inclusion_file_done(path); }
  void file_failed(const std::string& path, const IoError& error) override {
    observer_.inclusion_file_failed(path, error);
  }

  // The candidates that reach the quorum of the genomes read, and the summary's counts.
  InclusionProbe finish() && {
    InclusionProbe result;
    result.genomes = genomes_.load(std::memory_order_relaxed);
    if (result.genomes == 0) return result;  // no genome read: nothing can be shown to be core
    result.required = required_holders(quorum_, result.genomes);
    std::size_t kept = 0;
    table_.for_each_slot([&](std::size_t slot, KmerCode) {
      kept += holders_[slot] >= result.required;
      result.held_by_all += holders_[slot] == result.genomes;
    });
    result.kept = KmerSet(kept);
    table_.for_each_slot([&](std::size_t slot, KmerCode code) {
      if (holders_[slot] >= result.required) result.kept.insert(code);
    });
    return result;
  }

 private:
  template <class Keep>
  void keep_if(Keep keep) {
    std::size_t kept = 0;
    table_.for_each_slot([&](std::size_t slot, KmerCode) { kept += keep(holders_[slot]); });
    // A compacted table must be smaller than the one it replaces, or memory would grow with the
    // batches; the candidates left behind are dropped by finish(), which applies the quorum itself.
    if (kept == table_.size() || KmerSet::capacity_for(kept * kCompactedRoom) >= table_.capacity()) return;
    KmerSet table(kept * kCompactedRoom);
    detail::ZeroedArray<std::uint32_t> holders(table.capacity());
    table_.for_each_slot([&](std::size_t slot, KmerCode code) {
      if (keep(holders_[slot])) holders[table.claim(code).slot] = holders_[slot];
    });
    table_ = std::move(table);
    holders_ = std::move(holders);
  }

  KmerSet table_;
  detail::ZeroedArray<std::uint32_t> holders_;  // per slot of table_: the genomes holding its code
  std::atomic<std::size_t> genomes_{0};
  double quorum_;
  DiscoveryObserver& observer_;
};

}  // namespace

bool valid_quorum(double quorum) { return quorum > 0.0 && quorum <= 1.0; }

std::size_t required_holders(double quorum, std::size_t genomes) {
  if (!valid_quorum(quorum)) fatal("an inclusion quorum must lie in (0, 1]");
  if (genomes == 0) return 0;
  const double share = quorum * static_cast<double>(genomes);
  const auto required = static_cast<std::size_t>(std::ceil(share * (1.0 - 1e-12)));
  return std::clamp<std::size_t>(required, 1, genomes);
}

InclusionProbe probe_inclusion_files(KmerSet candidates, std::span<const std::string> paths, std::uint64_t k,
                                     double quorum, DiscoveryObserver& observer, const DiscoveryOptions& options) {
  if (!valid_quorum(quorum)) fatal("an inclusion quorum must lie in (0, 1]");
  InclusionPass pass(std::move(candidates), quorum, observer);
  std::vector<GenomeFileOutcome> files = probe_files_in_batches(paths, k, options, pass);
  InclusionProbe result = std::move(pass).finish();
  result.files = std::move(files);
  return result;
}

}  // namespace norvane::regions
