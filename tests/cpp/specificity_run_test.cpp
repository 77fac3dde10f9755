// The specificity check run end to end: console lines, order of results, tallies and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/fatal_error.hpp"
#include "parallel/global_pool.hpp"
#include "seqio/sequence_dir.hpp"
#include "specificity/sequence_text.hpp"
#include "specificity/specificity_run.hpp"
#include "support/test_support.hpp"

namespace norvane::specificity {
namespace {

namespace fs = std::filesystem;
using Tag = PrimerSpecificityTag;
using testing::candidate;

// Returns a base that surely differs from the given one: A becomes C and anything else becomes A,
// so a chosen position always turns into a mismatch.
char other_base(char base) { return base == 'A' ? 'C' : 'A'; }

class SpecificityRun : public ::testing::Test {
 protected:
  // Builds two fixed 2000-base random targets in a scratch directory, then four 200-base
  // candidates, each aimed at one verdict: an exact copy of t1, random bases found in neither
  // target, a copy of t2 with both primers' 3'-terminal bases changed, and the reverse complement
  // of a stretch of t1.
  void SetUp() override {
    // CLICOLOR_FORCE is the common switch for forced colour output; clearing it keeps the console
    // text comparable byte for byte with the expected strings below.
    unsetenv("CLICOLOR_FORCE");
    t1_ = testing::random_bases(std::mt19937(1), 2000);
    t2_ = testing::random_bases(std::mt19937(2), 2000);
    fs::create_directory(dir_.path() / "targets");
    // A line width of 0 writes each sequence on a single line (see fasta in the support code).
    dir_.write("targets/t1.fa", testing::fasta({{"t1 first target", t1_}}, 0));
    dir_.write("targets/t2.fa", testing::fasta({{"t2", t2_}}, 0));
    // The copy differs from t2 in exactly two of 200 bases, which is why the first test expects a
    // similarity of 198/200 = 99.0 against t2.
    std::string mismatched = t2_.substr(500, 200);
    mismatched[19] = other_base(mismatched[19]);    // the left primer's 3'-terminal base
    mismatched[180] = other_base(mismatched[180]);  // the right primer's 3'-terminal base
    // The tests index results 0 to 3 in this order, so reordering this list breaks their
    // expectations.
    args_.candidates = {
        candidate("copy of t1", t1_.substr(100, 200)),
        candidate("nowhere", testing::random_bases(std::mt19937(3), 200)),
        candidate("3' mismatches in t2", mismatched),
        candidate("reverse strand of t1", reverse_complement(t1_.substr(1000, 200))),
    };
    args_.sequences_dir = (dir_.path() / "targets").string();
    args_.similarity_threshold = 90.0;
    args_.local_mismatch_threshold = 3;
    // Two threads make the run go through the parallel path even in the single-process tests.
    args_.num_threads = 2;
  }

  struct Run {
    // Starting as an error makes a run that never assigns the result fail visibly instead of
    // looking empty.
    Result<std::vector<PrimerSpecificityResult>> result = std::unexpected(IoError::other("not run"));
    testing::CapturedOutput output;
  };

  // Each call reads args_ afresh, so tests change args_ before calling run() to vary one setting.
  Run run() {
    Run run;
    run.output = testing::capture_output([&] { run.result = check_specificity(args_); });
    return run;
  }

  testing::ScratchDir dir_;
  std::string t1_, t2_;
  SpecificityArgs args_;
};

TEST_F(SpecificityRun, EvaluatesEveryCandidateInOrderAndPrintsTheTallies) {
  const Run run = this->run();
  ASSERT_TRUE(run.result) << run.result.error().message();
  ASSERT_EQ(run.result->size(), 4u);
  const std::vector<std::pair<std::string, Tag>> expected = {
      {"copy of t1", Tag::NonSpecific_Amplification},
      {"nowhere", Tag::Specific_LowGlobalSim},
      {"3' mismatches in t2", Tag::Specific_PositionalMismatches},
      {"reverse strand of t1", Tag::NonSpecific_Amplification},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*run.result)[i].region_header, expected[i].first);
    EXPECT_EQ((*run.result)[i].tag, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ((*run.result)[0].most_similar_target, "t1 first target");
  EXPECT_EQ((*run.result)[0].max_similarity, 100.0);
  EXPECT_EQ((*run.result)[2].most_similar_target, "t2");
  EXPECT_EQ((*run.result)[2].max_similarity, 99.0);
  // A penalty of 3.0 is the single 3'-terminal mismatch under the default weights; the next test
  // shows a six-weight array ending in 3 giving the same results.
  EXPECT_EQ((*run.result)[2].left_primer_penalty, 3.0);
  // The candidate that matches no target reports -1.0, meaning no primer penalty was computed.
  EXPECT_EQ((*run.result)[1].left_primer_penalty, -1.0);
  // The tallies 1, 1 and 2 are the four expected tags counted by verdict.
  EXPECT_EQ(run.output.out,
            "      Loaded 2 target sequence(s) from disk\n"
            "\n[3/3] Specificity check  --  4 candidate(s)  x  2 target sequence(s)\n"
            "      Done. Specificity check done:\n"
            "        Specific (low global similarity)  1\n"
            "        Specific (positional mismatches)  1\n"
            "        Non-Specific (amplification)      2\n");
  EXPECT_EQ(run.output.err, "");
}

// Arrays of 0, 5 and 7 weights must give exactly the default results, as must {1,3,3,3,3,3}, which
// therefore matches the defaults.
TEST_F(SpecificityRun, PenaltyArraysOfAnotherLengthGiveTheDefaultWeights) {
  const auto default_results = this->run().result.value();
  for (std::vector<double> weights : {std::vector<double>{}, std::vector<double>(5, 9.0), std::vector<double>(7, 9.0),
                                      std::vector<double>{1, 3, 3, 3, 3, 3}}) {
    args_.penalty_array = weights;
    EXPECT_EQ(this->run().result.value(), default_results) << weights.size() << " weights";
  }
  // Six weights are used: a light 3'-terminal weight lets the mismatched pair bind.
  args_.penalty_array = {1, 3, 3, 3, 3, 0.5};
  const auto light = this->run().result.value();
  EXPECT_EQ(light[2].tag, Tag::NonSpecific_Amplification);
  // The left penalty drops from 3.0 to the 0.5 of the last weight.
  EXPECT_EQ(light[2].left_primer_penalty, 0.5);
}

TEST_F(SpecificityRun, NoCandidatesStillPrintsTheStage) {
  args_.candidates.clear();
  const Run run = this->run();
  ASSERT_TRUE(run.result);
  EXPECT_TRUE(run.result->empty());
  EXPECT_EQ(run.output.out,
            "      Loaded 2 target sequence(s) from disk\n"
            "\n[3/3] Specificity check  --  0 candidate(s)  x  2 target sequence(s)\n"
            "      Done. Specificity check done:\n"
            "        Specific (low global similarity)  0\n"
            "        Specific (positional mismatches)  0\n"
            "        Non-Specific (amplification)      0\n");
}

TEST_F(SpecificityRun, NoTargetsMakesEveryCandidateSpecific) {
  fs::remove_all(dir_.path() / "targets");
  fs::create_directory(dir_.path() / "targets");
  // The .txt file holds a valid record, yet the "Loaded 0" line below shows it is not read as a
  // target.
  dir_.write("targets/notes.txt", ">t\nACGT\n");
  const Run run = this->run();
  ASSERT_TRUE(run.result);
  for (const PrimerSpecificityResult& result : *run.result) {
    EXPECT_EQ(result.tag, Tag::Specific_LowGlobalSim);
    EXPECT_EQ(result.most_similar_target, "");
    EXPECT_EQ(result.left_primer_penalty, -1.0);
    EXPECT_EQ(result.right_primer_penalty, -1.0);
    // With no target, max_similarity keeps a very large negative value instead of 0.
    EXPECT_LT(result.max_similarity, -2e9);
  }
  EXPECT_EQ(run.output.out.rfind("      Loaded 0 target sequence(s) from disk\n", 0), 0u);
}

// Loading errors come back as an error value, and nothing reaches stdout, not even the stage
// banner.
TEST_F(SpecificityRun, UnloadableTargetsFailBeforeTheBanner) {
  struct Case {
    std::string setup, message;
  };
  for (const Case& c : {Case{"missing", "No such file or directory (os error 2)"},
                        Case{"invalid", "stream did not contain valid UTF-8"}}) {
    if (c.setup == "missing") {
      args_.sequences_dir = (dir_.path() / "missing").string();
    } else {
      args_.sequences_dir = (dir_.path() / "targets").string();
      // The byte 0xFE makes the file invalid UTF-8; this case runs after the missing-directory
      // case in the same fixture.
      dir_.write("targets/bad.fasta", ">x\nAC\xFE\n");
    }
    const Run run = this->run();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), c.message);
    EXPECT_EQ(run.output.out, "");
  }
}

// An empty region does not become an error result: check_specificity throws FatalError after
// printing the banner (5 candidates) and before the summary.
TEST_F(SpecificityRun, AnEmptyRegionEndsTheRunAsAnInternalFatalError) {
  args_.candidates.push_back(candidate("empty", ""));
  std::string fatal_message;
  const testing::CapturedOutput output = testing::capture_output([&] {
    try {
      (void)check_specificity(args_);
    } catch (const FatalError& error) {
      fatal_message = error.what();
    }
  });
  EXPECT_EQ(fatal_message, "Pattern is empty");
  EXPECT_NE(output.out.find("[3/3] Specificity check  --  5 candidate(s)"), std::string::npos);
  EXPECT_EQ(output.out.find("Specificity check done"), std::string::npos);  // no summary
}

// Results are the same for every pool size and schedule: each size runs in a process of its own and
// must match the candidates evaluated one by one on this thread.
class SpecificityOnPoolSize : public ::testing::TestWithParam<int> {};

TEST_P(SpecificityOnPoolSize, MatchesEvaluatingOneByOne) {
  const auto lambda = testing::genome_set("lambda");
  ASSERT_TRUE(lambda) << "lambda ships in examples/";
  // The global pool is built once per process, which is why each pool size needs a process of its
  // own.
  ASSERT_TRUE(parallel::build_global_pool(static_cast<std::uint64_t>(GetParam())));
  auto targets = seqio::load_sequences_from_directory((*lambda / "comparison").string());
  ASSERT_TRUE(targets);
  const std::string& genome = targets->front().sequence;
  // Candidates of unequal cost: regions of 60 to 900 bases, copied, mutated or reverse-complemented.
  SpecificityArgs args;
  std::mt19937 random(5);
  for (int i = 0; i < 40; ++i) {
    // Lengths range from 60 to 899 bases.
    const std::size_t length = 60 + random() % 840;
    std::string region = genome.substr(random() % (genome.size() - length), length);
    // Candidate i gets i % 7 random point mutations, from 0 to 6.
    for (int m = 0; m < i % 7; ++m) region[random() % length] = "ACGT"[random() % 4];
    if (i % 4 == 1)  // mismatches under both primers' 3' ends keep the pair from binding
      for (std::size_t at : {std::size_t{18}, std::size_t{19}, length - 20, length - 19})
        region[at] = other_base(region[at]);
    if (i % 3 == 0) region = reverse_complement(region);
    // Every fifth candidate is replaced outright by random bases, which discards the edits above
    // and aims it at the low-similarity verdict.
    if (i % 5 == 0) region = testing::random_bases(std::mt19937(100 + i), length);
    args.candidates.push_back(candidate("c" + std::to_string(i), region));
  }
  args.sequences_dir = (*lambda / "comparison").string();
  args.similarity_threshold = 95.0;
  args.local_mismatch_threshold = 4;
  args.num_threads = static_cast<std::uint64_t>(GetParam());
  Result<std::vector<PrimerSpecificityResult>> results = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { results = check_specificity(args); });
  ASSERT_TRUE(results);

  // The default position weights match args, which sets no penalty array.
  const EvaluationContext context{*targets, args.similarity_threshold, args.local_mismatch_threshold,
                                  kDefaultPositionWeights};
  std::vector<PrimerSpecificityResult> one_by_one;
  for (const PrimerCandidate& c : args.candidates) one_by_one.push_back(evaluate_candidate(c, context));
  // Equality checks both the verdicts and that results come back in candidate order whatever the
  // worker count.
  EXPECT_EQ(*results, one_by_one);
  std::set<Tag> tags;
  for (const auto& result : one_by_one) tags.insert(result.tag);
  EXPECT_EQ(tags.size(), 3u) << "the candidates should reach every verdict";
}

INSTANTIATE_TEST_SUITE_P(Workers, SpecificityOnPoolSize, ::testing::Values(1, 2, 3, 8));

}  // namespace
}  // namespace norvane::specificity
