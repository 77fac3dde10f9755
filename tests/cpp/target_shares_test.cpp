// The specificity check split into shares of target files, evaluated apart and merged: the same
// results and console lines as the check on one machine, whatever order the shares come back in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/fatal_error.hpp"
#include "parallel/global_pool.hpp"
#include "specificity/sequence_text.hpp"
#include "specificity/specificity_run.hpp"
#include "specificity/target_shares.hpp"
#include "support/test_support.hpp"

namespace norvane::specificity {
namespace {

namespace fs = std::filesystem;
using Tag = PrimerSpecificityTag;

using testing::candidate;
using testing::random_bases;

// Shares of files evaluated here through the bytes that would cross between processes, the last
// share first. `changed_targets` adds to the count a share reports, as files changed under it.
class SharesEvaluatedHere : public TargetShareDispatcher {
 public:
  explicit SharesEvaluatedHere(std::size_t files_per_share, std::uint64_t changed_targets = 0)
      : files_per_share_(files_per_share), changed_targets_(changed_targets) {}

 protected:
  Result<void> dispatch(const TargetShareJob& job, std::span<const std::string> paths,
                        TargetShareMerge& merge) override {
    // The job goes through to_bytes and from_bytes, so each share sees only what the byte form
    // carries; value() throws if the bytes are refused, which fails the test.
    const TargetShareJob received = TargetShareJob::from_bytes(job.to_bytes()).value();
    // Shares are cut from the end backwards, so the last share is taken first. With 7 paths and 3
    // per share, the shares are [4,7), [1,4) and then [0,1), so only the first share is short.
    for (std::size_t end = paths.size(); end > 0;) {
      const std::size_t begin = end > files_per_share_ ? end - files_per_share_ : 0;
      // Each share is evaluated on its own slice of paths. An evaluation error becomes dispatch's
      // result, and no later share is taken.
      auto share = evaluate_target_share(received, paths.subspan(begin, end - begin), 2);
      if (!share) return std::unexpected(share.error());
      // A nonzero changed_targets_ makes every share's target count disagree with the files it
      // covers. The test of a changed target count relies on this.
      share->targets += changed_targets_;
      // take returns a problem text when it refuses a share, and the refusal goes to fatal.
      if (auto problem = merge.take(begin, end - begin, share->to_bytes())) fatal(*problem);
      end = begin;
    }
    // Once every share is in, missing reports any file that no share covered.
    if (auto problem = merge.missing()) fatal(*problem);
    return {};
  }

 private:
  std::size_t files_per_share_;
  std::uint64_t changed_targets_;
};

class TargetShares : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaves colour unforced, so the captured console lines of the local and share-based checks
    // are produced under the same setting.
    unsetenv("CLICOLOR_FORCE");
    // A fixed seed gives the same genome, files and candidates on each run, since random_bases
    // draws with random() % size.
    std::mt19937 random(17);
    const std::string genome = random_bases(random, 3000);
    fs::create_directory(dir_.path() / "targets");
    // Seven files, one of two records; files 2 and 5 hold the same genome, so the most similar
    // target and the best penalties of a candidate are ties that the earlier file must win.
    for (int file = 0; file < 7; ++file) {
      std::string copy = genome;
      // Files other than 2 and 5 get 20 + 10 * file random substitutions: 20 for file 0, up to 80
      // for file 6.
      if (file != 2 && file != 5)
        for (int m = 0; m < 20 + 10 * file; ++m) copy[random() % copy.size()] = "ACGT"[random() % 4];
      // Files 1 and 4 hold the reverse complement, so matches on the minus strand are part of what
      // shares must reproduce.
      if (file % 3 == 1) copy = reverse_complement(copy);
      std::vector<seqio::FastaRecord> records = {{"t", copy}};
      records[0].header += std::to_string(file);
      // File 4 gets a second, unrelated record, so at least one file holds two records.
      if (file == 4) records.push_back({"t4b", random_bases(random, 800)});
      // Line width 0 puts each sequence on a single line.
      dir_.write("targets/f" + std::to_string(file) + ".fa", testing::fasta(records, 0));
    }
    for (int i = 0; i < 24; ++i) {
      // Region lengths run from 120 to 419, and each start leaves room for the whole region inside
      // the 3000-base genome.
      const std::size_t length = 120 + random() % 300;
      std::string region = genome.substr(random() % (genome.size() - length), length);
      // Candidate i gets i % 6 substitutions, from 0 to 5.
      for (int m = 0; m < i % 6; ++m) region[random() % length] = "ACGT"[random() % 4];
      if (i % 4 == 1)  // mismatches under both primers' 3' ends keep the pair from binding
        for (std::size_t at : {std::size_t{18}, std::size_t{19}, length - 20, length - 19})
          region[at] = region[at] == 'A' ? 'C' : 'A';
      // Every fifth region (i = 0, 5, 10, 15, 20) is replaced by unrelated bases, which also
      // discards the edits made above for i = 5.
      if (i % 5 == 0) region = random_bases(random, length);
      args_.candidates.push_back(candidate(std::to_string(i), region));
    }
    args_.sequences_dir = (dir_.path() / "targets").string();
    args_.similarity_threshold = 92.0;
    args_.local_mismatch_threshold = 4;
    args_.num_threads = 2;
    args_.penalty_array = {1, 2, 3, 3, 3, 3};
  }

  struct Run {
    // The result starts as a "not run" error, so it stays a failure if the body never assigns it.
    Result<std::vector<PrimerSpecificityResult>> result = std::unexpected(IoError::other("not run"));
    testing::CapturedOutput output;
  };

  Run run(TargetEvaluator& evaluator) {
    Run run;
    // Output is captured so the console lines of the local and share-based checks can be compared.
    run.output = testing::capture_output([&] { run.result = check_specificity(args_, evaluator); });
    return run;
  }

  testing::ScratchDir dir_;
  SpecificityArgs args_;
};

TEST_F(TargetShares, MergedInFileOrderTheyGiveTheResultsAndLinesOfTheLocalCheck) {
  const Run local = run(local_evaluator());
  ASSERT_TRUE(local.result) << local.result.error().message();
  std::set<Tag> tags;
  for (const auto& result : *local.result) tags.insert(result.tag);
  // All three tags must appear, so that the comparisons below cover every verdict.
  ASSERT_EQ(tags.size(), 3u) << "the candidates should reach every verdict";
  // A share size of 7 puts all files in one share. With size 2, the shares are [5,7), [3,5), [1,3)
  // and then [0,1).
  for (const std::size_t files_per_share : {1, 2, 3, 7}) {
    SharesEvaluatedHere shares(files_per_share);
    const Run spread = run(shares);
    ASSERT_TRUE(spread.result) << spread.result.error().message();
    EXPECT_EQ(*spread.result, *local.result) << files_per_share;
    EXPECT_EQ(spread.output.out, local.output.out) << files_per_share;
  }
}

TEST_F(TargetShares, ASharesCountOfTargetsThatDisagreesFailsTheCheck) {
  // Shares of 3 files each report one target more than they hold.
  SharesEvaluatedHere shares(3, 1);
  const Run spread = run(shares);
  ASSERT_FALSE(spread.result);
  EXPECT_EQ(spread.result.error().message(), "the target files changed while they were read");
}

TEST_F(TargetShares, AShareThatCannotBeReadFailsWithItsFile) {
  // The 0xFF byte makes the record invalid UTF-8. The share is evaluated on this file alone,
  // outside the check's folder listing.
  const std::string broken = dir_.write("targets/f9.fa", ">b\nAC\xFFGT\n");
  auto share = evaluate_target_share(TargetShareJob::of(args_), std::vector<std::string>{broken}, 2);
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error().message(), "stream did not contain valid UTF-8");
  // The error's note names the file that could not be read.
  EXPECT_EQ(share.error().note(), "while reading \"" + broken + "\"");
}

TEST(TargetShareBytes, JobsAndResultsArriveWholeOrAreRefused) {
  TargetShareJob job;
  // A non-ASCII header and an empty candidate both have to survive the byte form.
  job.candidates = {candidate("ä region", "ACGTACGTTT"), candidate("", "")};
  job.candidates[1].left_primer_offset = 3;
  job.similarity_threshold = 87.5;
  job.local_mismatch_threshold = 6;
  // Negative, fractional and very large penalties also have to round-trip.
  job.penalty_array = {0.5, -1, 1e300};
  job.read_gzip = true;
  EXPECT_EQ(TargetShareJob::from_bytes(job.to_bytes()).value(), job);

  // These tallies use edge values: the largest uint64, an empty string, a tab inside a string, and
  // -0.0.
  TargetShareResult result{9, {{~std::uint64_t{0}, "", false, 1.5, -0.0}, {3, "t\t2", true, 0, 7}}};
  EXPECT_EQ(TargetShareResult::from_bytes(result.to_bytes()).value(), result);

  const std::string job_bytes = job.to_bytes();
  const std::string result_bytes = result.to_bytes();
  struct Case {
    const char* name;
    Result<void> (*read)(std::string_view);
    std::string bytes;
    std::string error;
  };
  // Both readers drop the decoded value, so the captureless lambdas share one function-pointer
  // type in Case.
  const auto read_job = [](std::string_view bytes) -> Result<void> {
    auto read = TargetShareJob::from_bytes(bytes);
    if (!read) return std::unexpected(read.error());
    return {};
  };
  const auto read_result = [](std::string_view bytes) -> Result<void> {
    auto read = TargetShareResult::from_bytes(bytes);
    if (!read) return std::unexpected(read.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"a result as a job", read_job, result_bytes,
       "specificity job bytes are malformed: not a specificity job of this version"},
      {"a job cut short", read_job, job_bytes.substr(0, job_bytes.size() - 1),
       "specificity job bytes are malformed: length does not match the header"},
      {"a job with a byte more", read_job, job_bytes + "x",
       "specificity job bytes are malformed: length does not match the header"},
      {"a job as a result", read_result, job_bytes,
       "specificity share result bytes are malformed: not a specificity share result of this version"},
      {"a result cut short", read_result, result_bytes.substr(0, 40),
       "specificity share result bytes are malformed: length does not match the header"},
      {"a count past the bytes", read_result, result_bytes.substr(0, 16) + std::string(8, '\xFF'),
       "specificity share result bytes are malformed: length does not match the header"},
  };
  // Each damaged or mismatched input must be refused with exactly its expected message.
  for (const Case& c : cases) {
    auto read = c.read(c.bytes);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message(), c.error) << c.name;
  }
}

TEST(TargetShareMerge, RefusesSharesThatDoNotFitTheFiles) {
  const PrimerCandidate one = candidate("one", "ACGTACGTACGTACGTACGTACGT");
  std::vector<CandidateVerdict> verdicts;
  verdicts.emplace_back(one, 90.0, 3, kDefaultPositionWeights);
  CheckProgress silent(nullptr, 4);
  // This is the tally of a verdict that has not yet seen any target.
  const CandidateVerdict::Tally nothing = verdicts[0].tally();
  // The share claims 2 targets and holds one tally; it is reused below for shares of two files.
  const std::string share = TargetShareResult{2, {nothing}}.to_bytes();

  // The merge covers 4 files.
  TargetShareMerge merge(verdicts, 4, silent);
  EXPECT_EQ(merge.take(0, 1, "NVTR"),
            "a worker sent a result of another kind: specificity share result bytes are "
            "malformed: not a specificity share result of this version");
  // The share holds two tallies, but the merge has only one candidate.
  EXPECT_EQ(merge.take(0, 1, TargetShareResult{2, {nothing, nothing}}.to_bytes()),
            "a worker sent tallies for another number of candidates");
  EXPECT_EQ(merge.take(2, 2, share), std::nullopt);  // waits for the files before it
  // A share at index 3 with 2 files would end at 5, past the 4 files.
  EXPECT_EQ(merge.take(3, 2, share),
            "a worker sent a share past the end of the target files: 2 file(s) from index 3 on, of 4");
  // The share at index 2 was accepted, but it is not counted until every file before it is taken.
  EXPECT_EQ(merge.targets_taken(), 0u);
  EXPECT_EQ(merge.missing(),
            "the workers' shares do not cover the target files: no share holds the file at index 0 of 4");
  // A second share for the same range is refused even while it is still waiting.
  EXPECT_EQ(merge.take(2, 2, share), "a worker sent a share of the target files twice");
  // Filling files 0 and 1 releases the waiting share, so 2 + 2 targets are counted.
  EXPECT_EQ(merge.take(0, 2, share), std::nullopt);
  EXPECT_EQ(merge.targets_taken(), 4u);
  EXPECT_EQ(merge.missing(), std::nullopt);
  // A share is refused as a duplicate also after it has been merged.
  EXPECT_EQ(merge.take(0, 2, share), "a worker sent a share of the target files twice");
}

}  // namespace
}  // namespace norvane::specificity
