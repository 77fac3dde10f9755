#include "regions/inclusion_probe.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "common/fatal_error.hpp"

namespace norvane::regions {
namespace {

// A compacted table gets twice the slots its codes need at the load limit.
constexpr std::size_t kCompactedRoom = 2;

// What a canonical table's slot stands for: its code, its reverse complement's, or both (a
// candidate whose reverse complement is a candidate too).
enum Orientation : std::uint8_t { kCodeIsCandidate = 1, kReverseIsCandidate = 2 };

// Counts, per candidate, the genomes read to their end that hold it. With both strands the table
// holds the candidates' canonical codes, so that a file's k-mer is looked up once rather than on
// each strand (the table is the whole reference's candidates and seldom fits in cache): a genome
// holds a candidate or its reverse complement exactly when it holds a k-mer of the same canonical
// code, so the two candidates of one canonical code are held by the same genomes.
class InclusionPass : public BatchedPass {
 public:
  InclusionPass(KmerSet candidates, double quorum, DiscoveryObserver& observer,
                std::optional<std::uint64_t> canonical_k)
      : canonical_k_(canonical_k), quorum_(quorum), observer_(observer) {
    if (!canonical_k_) {
      table_ = std::move(candidates);
      holders_ = detail::ZeroedArray<std::uint32_t>(table_.capacity());
      return;
    }
    table_ = KmerSet(candidates.size());
    orientations_ = detail::ZeroedArray<std::uint8_t>(table_.capacity());
    candidates.for_each([&](KmerCode code) {
      const KmerCode canonical = canonical_code(code, *canonical_k_);
      orientations_[table_.claim(canonical).slot] |= canonical == code ? kCodeIsCandidate : kReverseIsCandidate;
    });
    candidates = KmerSet();
    holders_ = detail::ZeroedArray<std::uint32_t>(table_.capacity());
  }

  const KmerSet& table() const override { return table_; }
  bool canonical_table() const override { return canonical_k_.has_value(); }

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
      const std::size_t candidates = candidates_at(slot);
      kept += holders_[slot] >= result.required ? candidates : 0;
      result.held_by_all += holders_[slot] == result.genomes ? candidates : 0;
    });
    result.kept = KmerSet(kept);
    table_.for_each_slot([&](std::size_t slot, KmerCode code) {
      if (holders_[slot] < result.required) return;
      if (!canonical_k_) {
        result.kept.insert(code);
        return;
      }
      if (orientations_[slot] & kCodeIsCandidate) result.kept.insert(code);
      if (orientations_[slot] & kReverseIsCandidate) result.kept.insert(reverse_complement_code(code, *canonical_k_));
    });
    return result;
  }

 private:
  // The candidates that the slot's code stands for.
  std::size_t candidates_at(std::size_t slot) const {
    if (!canonical_k_) return 1;
    return (orientations_[slot] & kCodeIsCandidate ? 1 : 0) + (orientations_[slot] & kReverseIsCandidate ? 1 : 0);
  }

  template <class Keep>
  void keep_if(Keep keep) {
    std::size_t kept = 0;
    table_.for_each_slot([&](std::size_t slot, KmerCode) { kept += keep(holders_[slot]); });
    // A compacted table must be smaller than the one it replaces, or memory would grow with the
    // batches; the candidates left behind are dropped by finish(), which applies the quorum itself.
    if (kept == table_.size() || KmerSet::capacity_for(kept * kCompactedRoom) >= table_.capacity()) return;
    KmerSet table(kept * kCompactedRoom);
    detail::ZeroedArray<std::uint32_t> holders(table.capacity());
    detail::ZeroedArray<std::uint8_t> orientations(canonical_k_ ? table.capacity() : 0);
    table_.for_each_slot([&](std::size_t slot, KmerCode code) {
      if (!keep(holders_[slot])) return;
      const std::size_t moved_to = table.claim(code).slot;
      holders[moved_to] = holders_[slot];
      if (canonical_k_) orientations[moved_to] = orientations_[slot];
    });
    table_ = std::move(table);
    holders_ = std::move(holders);
    orientations_ = std::move(orientations);
  }

  std::optional<std::uint64_t> canonical_k_;  // k, when the table holds canonical codes
  KmerSet table_;
  detail::ZeroedArray<std::uint32_t> holders_;      // per slot of table_: the genomes holding its code
  detail::ZeroedArray<std::uint8_t> orientations_;  // per slot of a canonical table_: its Orientation bits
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
  InclusionPass pass(std::move(candidates), quorum, observer,
                     options.both_strands ? std::optional<std::uint64_t>(k) : std::nullopt);
  std::vector<GenomeFileOutcome> files = probe_files_in_batches(paths, k, options, pass);
  InclusionProbe result = std::move(pass).finish();
  result.files = std::move(files);
  return result;
}

}  // namespace norvane::regions
