// The verification pass: one read of each genome file gives what the specificity check and the
// in-silico PCR give over their own lists, on any pool size and layout, with ties across files
// settled as the check settles them, and the first unreadable file's error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "parallel/global_pool.hpp"
#include "pcr/pcr_run.hpp"
#include "specificity/specificity_run.hpp"
#include "support/pcr_oracle.hpp"
#include "support/test_support.hpp"
#include "verify/verification_pass.hpp"
#include "verify/verification_shares.hpp"

namespace norvane::verify {
namespace {

using testing::fasta;
using testing::random_bases;
using testing::reverse_complement;

// Genomes holding copies of the amplicons (exact, with a few edits, reverse-complemented) and of
// their primers' sites, the same copy in several files so that the check's ties between files
// count; plain and gzip files, one without records. The first files are checked and searched, the
// next searched only (targets), the last checked only.
class VerificationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937_64 random(11);
    std::vector<std::string> amplicons;
    for (int p = 0; p < 8; ++p) {
      std::string amplicon = random_bases(random, 120 + random() % 180);
      const std::size_t right_length = 18 + random() % 6;
      args_.pairs.push_back(pcr::PcrPair{"pair" + std::to_string(p), amplicon.substr(0, 20),
                                         reverse_complement(amplicon.substr(amplicon.size() - right_length))});
      args_.candidates.push_back(testing::candidate("pair" + std::to_string(p), amplicon, 0, 100 * p));
      amplicons.push_back(std::move(amplicon));
    }
    const std::string shared_copy = amplicons[1];  // an exact copy in several files: a tie
    for (int f = 0; f < 10; ++f) {
      std::vector<seqio::FastaRecord> records;
      for (std::uint64_t r = 0; r < 1 + random() % 3; ++r) {
        std::string sequence = random_bases(random, 2000 + random() % 4000);
        for (int s = 0; s < 3; ++s) {
          std::string copy = amplicons[random() % amplicons.size()];
          for (std::uint64_t e = random() % 12; e > 0; --e) copy[random() % copy.size()] = "ACGT"[random() % 4];
          if (random() % 2) copy = reverse_complement(copy);
          sequence.replace(random() % (sequence.size() - copy.size()), copy.size(), copy);
        }
        if (f % 3 == 0) sequence.replace(500, shared_copy.size(), shared_copy);
        records.push_back({"genome" + std::to_string(f) + " record " + std::to_string(r), sequence});
      }
      const bool gzip = f % 4 == 1;
      const std::string path = dir_.write("g" + std::to_string(f) + (gzip ? ".fa.gz" : ".fa"),
                                          gzip ? testing::gzip_member(fasta(records)) : fasta(records));
      if (f < 6) args_.check_files.push_back(path);
      if (f < 9) args_.search_files.push_back(path);
      if (f == 9) args_.check_files.push_back(path);
    }
    const std::string empty = dir_.write("empty.fa", "");
    args_.check_files.insert(args_.check_files.begin() + 2, empty);
    args_.search_files.insert(args_.search_files.begin() + 2, empty);
    args_.similarity_threshold = 90.0;
    args_.local_mismatch_threshold = 4;
    args_.rule.max_product = 1000;
    args_.num_threads = 2;
    args_.show_progress = false;
    // The check's folder: its files come as more_files.
    no_genomes_ = (dir_.path() / "no-genomes").string();
    std::filesystem::create_directory(no_genomes_);
  }

  // The check's and the PCR's own results over the same lists.
  Verification separately() const { return separately(args_.candidates, args_.check_files); }

  // The check of `candidates` against `check_files`, and the PCR's results over the pass's lists.
  Verification separately(const std::vector<specificity::PrimerCandidate>& candidates,
                          const std::vector<std::string>& check_files) const {
    specificity::SpecificityArgs check;
    check.candidates = candidates;
    check.sequences_dir = no_genomes_;
    check.similarity_threshold = args_.similarity_threshold;
    check.local_mismatch_threshold = args_.local_mismatch_threshold;
    check.num_threads = args_.num_threads;
    check.penalty_array = args_.penalty_array;
    check.read_gzip = true;
    check.more_files = check_files;
    pcr::PcrArgs search;
    search.pairs = args_.pairs;
    search.genome_files = args_.search_files;
    search.rule = args_.rule;
    search.num_threads = args_.num_threads;
    search.show_progress = false;
    Verification expected;
    testing::capture_output([&] {
      expected.checks = specificity::check_specificity(check).value();
      expected.products = pcr::find_pcr_products(search).value();
    });
    return expected;
  }

  testing::ScratchDir dir_;
  std::string no_genomes_;
  VerifyArgs args_;
};

TEST_F(VerificationFiles, GivesTheCheckAndTheSearchOfEachList) {
  const Verification expected = separately();
  ASSERT_GT(expected.products.size(), 20u);
  std::set<specificity::PrimerSpecificityTag> tags;
  for (const auto& check : expected.checks) tags.insert(check.tag);
  ASSERT_GT(tags.size(), 1u) << "the amplicons should reach more than one verdict";

  const std::vector<pcr::SearchLayout> layouts = {
      {},
      {.chunk_bases = 97, .batch_bases = 0, .batch_records = 1},
      {.chunk_bases = 1000, .batch_bases = 5000, .batch_records = 2},
  };
  for (const pcr::SearchLayout& layout : layouts) {
    VerifyArgs args = args_;
    args.layout = layout;
    testing::CapturedOutput output;
    Result<Verification> result = std::unexpected(IoError::other("not run"));
    output = testing::capture_output([&] { result = verify_genomes(args); });
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->checks, expected.checks) << "chunks of " << layout.chunk_bases;
    EXPECT_EQ(result->products, expected.products) << "chunks of " << layout.chunk_bases;
    EXPECT_EQ(output.out, "") << "the pass prints nothing on standard output";
  }
}

TEST_F(VerificationFiles, ReadsEachFileOnceInCheckThenSearchOrder) {
  const std::vector<std::string> files = files_read(args_);
  std::vector<std::string> expected = args_.check_files;
  for (const std::string& path : args_.search_files)
    if (std::find(expected.begin(), expected.end(), path) == expected.end()) expected.push_back(path);
  EXPECT_EQ(files, expected);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size());
}

TEST_F(VerificationFiles, ChecksOnlyOrSearchesOnly) {
  const Verification expected = separately();
  VerifyArgs check_only = args_;
  check_only.pairs.clear();
  VerifyArgs search_only = args_;
  search_only.candidates.clear();
  Result<Verification> checked = std::unexpected(IoError::other("not run")), searched = checked;
  testing::capture_output([&] {
    checked = verify_genomes(check_only);
    searched = verify_genomes(search_only);
  });
  ASSERT_TRUE(checked && searched);
  EXPECT_EQ(files_read(check_only), args_.check_files) << "the files only searched are not read";
  EXPECT_EQ(files_read(search_only), args_.search_files) << "the files only checked are not read";
  EXPECT_EQ(checked->checks, expected.checks);
  EXPECT_TRUE(checked->products.empty());
  EXPECT_TRUE(searched->checks.empty());
  EXPECT_EQ(searched->products, expected.products);
}

TEST_F(VerificationFiles, TheFirstUnreadableFileInReadingOrderFails) {
  // A missing searched file late in the list and a broken checked one before it: the checked one's
  // error, as a pass reading the files one after the other would meet it first.
  args_.search_files.push_back((dir_.path() / "missing.fa").string());
  args_.check_files.insert(args_.check_files.begin() + 4, dir_.write("broken.fa.gz", "\x1f\x8b not gzip"));
  Result<Verification> result = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { result = verify_genomes(args_); });
  ASSERT_FALSE(result);
  specificity::SpecificityArgs check;
  check.candidates = args_.candidates;
  check.sequences_dir = no_genomes_;
  check.read_gzip = true;
  check.more_files = {args_.check_files[4]};
  Result<std::vector<specificity::PrimerSpecificityResult>> alone = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { alone = specificity::check_specificity(check); });
  ASSERT_FALSE(alone);
  EXPECT_EQ(result.error().message(), alone.error().message());
}

// Shares of every size, sent as bytes and taken back last first: the merge puts them in file order.
class ReversedShares : public VerifyShareDispatcher {
 public:
  explicit ReversedShares(std::size_t size) : size_(size) {}

 protected:
  void dispatch(const VerifyShareJob& job, std::span<const std::string> paths, VerifyShareMerge& merge) override {
    const auto sent = VerifyShareJob::from_bytes(job.to_bytes());
    ASSERT_TRUE(sent && *sent == job);
    std::vector<std::pair<std::size_t, std::string>> results;
    for (std::size_t first = 0; first < paths.size(); first += size_) {
      const std::size_t files = std::min(size_, paths.size() - first);
      results.emplace_back(first, verify_share(*sent, paths.subspan(first, files), 2).to_bytes());
    }
    for (auto result = results.rbegin(); result != results.rend(); ++result) {
      const std::size_t files = std::min(size_, paths.size() - result->first);
      ASSERT_EQ(merge.take(result->first, files, result->second), std::nullopt);
    }
  }

 private:
  std::size_t size_;
};

TEST_F(VerificationFiles, SharesJoinedInFileOrderGiveTheLocalPass) {
  Result<Verification> local = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { local = verify_genomes(args_); });
  ASSERT_TRUE(local);
  for (const std::size_t size : {1, 3, 100}) {
    ReversedShares shares(size);
    Result<Verification> spread = std::unexpected(IoError::other("not run"));
    testing::capture_output([&] { spread = verify_genomes(args_, shares); });
    ASSERT_TRUE(spread) << spread.error().message();
    EXPECT_EQ(spread->checks, local->checks) << "shares of " << size;
    EXPECT_EQ(spread->products, local->products) << "shares of " << size;
  }
  // A missing file in a late share and a broken one in an earlier: the earlier one's error.
  args_.search_files.push_back((dir_.path() / "missing.fa").string());
  args_.check_files.insert(args_.check_files.begin() + 4, dir_.write("broken.fa.gz", "\x1f\x8b not gzip"));
  testing::capture_output([&] { local = verify_genomes(args_); });
  ASSERT_FALSE(local);
  ReversedShares shares(2);
  Result<Verification> spread = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { spread = verify_genomes(args_, shares); });
  ASSERT_FALSE(spread);
  EXPECT_EQ(spread.error().message(), local.error().message());
  EXPECT_FALSE(VerifyShareResult::from_bytes("NVVR but not one"));
}

// Candidates of several targets in one pass, each target's own genomes left out of its candidates'
// checks: each candidate gets the check of the other files alone, locally and in shares.
TEST_F(VerificationFiles, ExemptFilesLeaveACandidatesCheckToTheOtherFiles) {
  // Even candidates are not checked against two files (one holding the copy every third file
  // shares, so their closest genome changes), odd ones against none but a file only searched.
  const std::vector<std::string> own = {args_.check_files[0], args_.check_files[4]};
  std::vector<std::string> others;
  for (const std::string& path : args_.check_files)
    if (std::find(own.begin(), own.end(), path) == own.end()) others.push_back(path);
  std::vector<specificity::PrimerCandidate> even, odd;
  for (std::size_t i = 0; i < args_.candidates.size(); ++i) {
    (i % 2 == 0 ? even : odd).push_back(args_.candidates[i]);
    args_.exempt_files.push_back(i % 2 == 0 ? own : std::vector<std::string>{args_.search_files.back()});
  }
  const Verification of_even = separately(even, others), of_odd = separately(odd, args_.check_files);
  ASSERT_NE(of_even.checks, separately(even, args_.check_files).checks) << "the exempt files should count";

  Result<Verification> local = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { local = verify_genomes(args_); });
  ASSERT_TRUE(local) << local.error().message();
  for (std::size_t i = 0; i < args_.candidates.size(); ++i)
    EXPECT_EQ(local->checks[i], (i % 2 == 0 ? of_even : of_odd).checks[i / 2]) << "candidate " << i;
  EXPECT_EQ(local->products, of_even.products) << "the search does not depend on them";
  ReversedShares shares(3);
  Result<Verification> spread = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { spread = verify_genomes(args_, shares); });
  ASSERT_TRUE(spread) << spread.error().message();
  EXPECT_EQ(spread->checks, local->checks);

  args_.exempt_files.pop_back();
  EXPECT_EQ(args_problem(args_), "exempt_files has 7 lists for 8 candidates: give one per candidate, or none");
  args_.exempt_files.clear();
  EXPECT_EQ(args_problem(args_), std::nullopt);
}

// Each pool size in a process of its own (ctest runs each case apart): the results never depend on it.
class VerificationOnPoolSize : public VerificationFiles, public ::testing::WithParamInterface<int> {};

TEST_P(VerificationOnPoolSize, MatchesTheSeparateRuns) {
  args_.num_threads = static_cast<std::uint64_t>(GetParam());
  ASSERT_TRUE(parallel::build_global_pool(args_.num_threads));
  const Verification expected = separately();
  Result<Verification> result = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { result = verify_genomes(args_); });
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->checks, expected.checks);
  EXPECT_EQ(result->products, expected.products);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VerificationOnPoolSize, ::testing::Values(1, 3));

}  // namespace
}  // namespace norvane::verify
