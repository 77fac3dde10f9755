#include "verify/verification_pass.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/fatal_error.hpp"
#include "console/progress_bar.hpp"
#include "console/stage_output.hpp"
#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
#include "pcr/pcr_run.hpp"
#include "pcr/primer_sites.hpp"
#include "specificity/alignment.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/seed_filter.hpp"

namespace norvane::verify {
namespace {

using specificity::CandidateVerdict;

// The specificity check inside the pass. Files are read side by side, so each checked file's
// records go to verdicts of the file's own, and once the file is read its verdicts' tallies join the
// run's in the order of the checked files: every tie then goes where a check reading the files one
// after the other sends it (see CandidateVerdict::add_later).
class AmpliconCheck final : public pcr::RecordVisitor {
 public:
  // The checked files are the first `checked_files` of the files read; `products_wanted` says for
  // each file read whether its products are, `exempt` for each checked file which candidates it is
  // not checked against (an empty list: none).
  AmpliconCheck(const VerifyArgs& args, std::size_t checked_files, std::vector<bool> products_wanted,
                std::vector<std::vector<bool>> exempt)
      : args_(args),
        weights_(specificity::choose_position_weights(args.penalty_array)),
        search_(args.candidates, args.similarity_threshold),
        checked_files_(checked_files),
        products_wanted_(std::move(products_wanted)),
        exempt_(std::move(exempt)),
        per_file_(checked_files),
        verdicts_(new_verdicts()) {}

  bool finds_products(std::size_t file) const override { return products_wanted_[file]; }

  void visit(std::size_t file, std::span<const seqio::FastaRecord> records) override {
    if (file >= checked_files_ || args_.candidates.empty()) return;
    std::optional<std::vector<CandidateVerdict>>& verdicts = per_file_[file];  // this lane's alone
    if (!verdicts) verdicts = new_verdicts();
    targets_ += records.size();
    const std::vector<bool>& exempt = exempt_[file];
    for (const seqio::FastaRecord& record : records) {
      const specificity::TargetSeeds seeds = search_.find_seeds(record.sequence);
      parallel::for_each_index(verdicts->size(), [&](std::size_t i) {
        if (!exempt.empty() && exempt[i]) return;
        (*verdicts)[i].add_target(record, search_.best_in_target(i, record.sequence, seeds));
      });
    }
  }

  // The file has been read to its end (or failed, and then the pass fails whatever is merged).
  void file_done(std::size_t file) {
    if (file >= checked_files_) return;
    std::vector<CandidateVerdict::Tally> tallies;  // none for a file without records
    if (per_file_[file]) {
      tallies.reserve(per_file_[file]->size());
      for (const CandidateVerdict& verdict : *per_file_[file]) tallies.push_back(verdict.tally());
      per_file_[file].reset();
    }
    std::lock_guard lock(merge_mutex_);
    waiting_.emplace(file, std::move(tallies));
    for (auto next = waiting_.find(merged_); next != waiting_.end(); next = waiting_.find(merged_)) {
      for (std::size_t i = 0; i < next->second.size(); ++i) verdicts_[i].add_later(next->second[i]);
      waiting_.erase(next);
      ++merged_;
    }
  }

  // Each candidate's tally over every checked file, once all are merged.
  std::vector<CandidateVerdict::Tally> tallies() const {
    std::vector<CandidateVerdict::Tally> tallies;
    tallies.reserve(verdicts_.size());
    for (const CandidateVerdict& verdict : verdicts_) tallies.push_back(verdict.tally());
    return tallies;
  }

  std::uint64_t targets() const { return targets_.load(); }

 private:
  std::vector<CandidateVerdict> new_verdicts() const {
    std::vector<CandidateVerdict> verdicts;
    verdicts.reserve(args_.candidates.size());
    for (const specificity::PrimerCandidate& candidate : args_.candidates)
      verdicts.emplace_back(candidate, args_.similarity_threshold, args_.local_mismatch_threshold, weights_);
    return verdicts;
  }

  const VerifyArgs& args_;
  const specificity::PositionWeights weights_;
  const specificity::RegionSearch search_;
  const std::size_t checked_files_;
  const std::vector<bool> products_wanted_;
  const std::vector<std::vector<bool>> exempt_;
  std::vector<std::optional<std::vector<CandidateVerdict>>> per_file_;  // while each file is read
  std::vector<CandidateVerdict> verdicts_;                              // the run's, files merged in order
  std::mutex merge_mutex_;
  std::map<std::size_t, std::vector<CandidateVerdict::Tally>> waiting_;  // files read before an earlier one
  std::size_t merged_ = 0;                                               // the files merged so far
  std::atomic<std::uint64_t> targets_{0};                                // the records of the checked files
};

}  // namespace

std::optional<std::string> args_problem(const VerifyArgs& args) {
  if (auto problem = pcr::pairs_problem(args.pairs, args.rule)) return problem;
  if (args.exempt_files.empty() || args.exempt_files.size() == args.candidates.size()) return std::nullopt;
  return "exempt_files has " + std::to_string(args.exempt_files.size()) + " lists for " +
         std::to_string(args.candidates.size()) + " candidates: give one per candidate, or none";
}

std::vector<std::string> files_read(const VerifyArgs& args) {
  std::vector<std::string> files;
  std::unordered_set<std::string_view> listed;
  const auto add = [&](const std::vector<std::string>& list) {
    for (const std::string& path : list)
      if (listed.insert(path).second) files.push_back(path);
  };
  if (!args.candidates.empty()) add(args.check_files);
  if (!args.pairs.empty()) add(args.search_files);
  return files;
}

Result<PassTallies> read_for_tallies(const VerifyArgs& args) {
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(args.num_threads);
  // Tables a long region made the aligners grow go back when the call ends, however it ends.
  struct ReleaseGrownAligners {
    ~ReleaseGrownAligners() { specificity::release_grown_aligners(); }
  } release_on_exit;

  const std::vector<std::string> paths = files_read(args);
  std::unordered_map<std::string_view, std::size_t> index_of;
  for (std::size_t i = 0; i < paths.size(); ++i) index_of.emplace(paths[i], i);
  std::vector<bool> products_wanted(paths.size(), false);
  if (!args.pairs.empty())
    for (const std::string& path : args.search_files) products_wanted[index_of.at(path)] = true;
  std::size_t checked_files = 0;  // files_read puts them first
  if (!args.candidates.empty())
    for (const std::string& path : args.check_files) checked_files = std::max(checked_files, index_of.at(path) + 1);
  if (auto problem = args_problem(args)) fatal(*problem);
  std::vector<std::vector<bool>> exempt(checked_files);
  for (std::size_t candidate = 0; candidate < args.exempt_files.size(); ++candidate)
    for (const std::string& path : args.exempt_files[candidate]) {
      const auto file = index_of.find(path);
      if (file == index_of.end() || file->second >= checked_files) continue;  // not checked anyway
      std::vector<bool>& of_file = exempt[file->second];
      if (of_file.empty()) of_file.resize(args.candidates.size(), false);
      of_file[candidate] = true;
    }

  const pcr::PrimerIndex index(args.pairs, args.rule);
  AmpliconCheck check(args, checked_files, std::move(products_wanted), std::move(exempt));
  std::optional<console::ProgressBar> bar;
  if (args.show_progress) bar = console::start_stage_bar(console::StageBar::VerifyGenomes, paths.size());
  auto per_file = pcr::search_genome_files(
      index, paths, args.layout,
      [&](std::size_t file) {
        check.file_done(file);
        if (bar) bar->inc(1);
      },
      &check);
  if (bar) bar->finish_and_clear();
  for (const auto& products : per_file)
    if (!products) return std::unexpected(products.error());

  PassTallies pass{check.tallies(), check.targets(), {}};
  if (args.pairs.empty()) return pass;  // no file was searched
  std::vector<bool> taken(paths.size(), false);
  for (const std::string& path : args.search_files) {
    const std::size_t file = index_of.at(path);
    if (taken[file]) continue;
    taken[file] = true;
    pass.products.insert(pass.products.end(), std::make_move_iterator(per_file[file]->begin()),
                         std::make_move_iterator(per_file[file]->end()));
  }
  return pass;
}

std::vector<specificity::PrimerSpecificityResult> check_results(
    const VerifyArgs& args, std::span<const specificity::CandidateVerdict::Tally> tallies) {
  const specificity::PositionWeights weights = specificity::choose_position_weights(args.penalty_array);
  std::vector<specificity::PrimerSpecificityResult> results;
  results.reserve(args.candidates.size());
  for (std::size_t i = 0; i < args.candidates.size(); ++i) {
    CandidateVerdict verdict(args.candidates[i], args.similarity_threshold, args.local_mismatch_threshold, weights);
    verdict.add_later(tallies[i]);
    results.push_back(verdict.result());
  }
  return results;
}

Result<Verification> verify_genomes(const VerifyArgs& args) {
  auto pass = read_for_tallies(args);
  if (!pass) return std::unexpected(pass.error());
  return Verification{check_results(args, pass->tallies), std::move(pass->products)};
}

}  // namespace norvane::verify
