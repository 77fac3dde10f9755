// The seeded search against the full scan of every target: the same best occurrences on random
// cases built to sit at the edges (region lengths around 64-position blocks, limits from 0 to past a
// block, copies planted with k - 1, k and k + 1 edits, ties between strands and between ends, lower
// case, N), and the same verdicts, field for field and bit for bit, on those and on the real sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "parallel/global_pool.hpp"
#include "seqio/sequence_dir.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/myers.hpp"
#include "specificity/seed_filter.hpp"
#include "specificity/sequence_text.hpp"
#include "specificity/specificity_run.hpp"
#include "support/test_support.hpp"

namespace norvane::specificity {
namespace {

using seqio::FastaRecord;

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
  char base() { return "ACGT"[below(4)]; }
  std::string bases(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += base();
    return text;
  }

 private:
  std::mt19937_64 engine_;
};

// The text with `edits` edits at distinct positions: substitutions, insertions and deletions.
std::string with_edits(Random& random, std::string text, std::size_t edits) {
  std::vector<std::size_t> positions(text.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  std::shuffle(positions.begin(), positions.end(), std::mt19937_64(random.below(1000000)));
  positions.resize(std::min(edits, positions.size()));
  std::sort(positions.rbegin(), positions.rend());  // back to front, so the others stay in place
  for (const std::size_t at : positions) {
    switch (random.below(3)) {
      case 0: {
        char other = random.base();
        while ((other | 0x20) == (text[at] | 0x20)) other = random.base();
        text[at] = other;
        break;
      }
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), random.base());
        break;
      default:
        text.erase(text.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  return text;
}

// prefix followed by the number (built without operator+, which g++ 12 warns about here wrongly).
std::string numbered(std::string prefix, std::size_t number) { return prefix.append(std::to_string(number)); }

std::string lower_case(std::string text) {
  for (char& byte : text) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  return text;
}

// One run's random case: a region of every length of interest and targets holding copies of them
// near the distance limit of the run's threshold.
struct RandomRun {
  double threshold;
  std::vector<PrimerCandidate> candidates;
  std::vector<FastaRecord> targets;
};

RandomRun random_run(double threshold, std::uint64_t seed) {
  Random random(seed);
  RandomRun run{threshold, {}, {}};
  for (const std::size_t length :
       {1, 2, 9, 10, 31, 63, 64, 65, 100, 127, 128, 129, 150, 191, 192, 193, 200, 255, 256, 257, 300}) {
    std::string region = random.bases(length);
    if (random.below(4) == 0) region = lower_case(region);  // a soft-masked region
    if (random.below(6) == 0) region[random.below(length)] = random.below(2) ? 'N' : 'n';
    run.candidates.push_back(testing::candidate(numbered("r", length), region, region.size() / 10));
  }
  for (int t = 0; t < 3; ++t) {
    std::string text = random.bases(random.below(3000));
    auto plant = [&](const std::string& copy) {
      text += copy;
      text += random.bases(random.below(400));
    };
    for (const PrimerCandidate& c : run.candidates) {
      if (random.below(3) == 0) continue;
      const std::string& region = c.region_sequence;
      const std::size_t k = distance_limit(threshold, region.size());
      const std::size_t edits = k + random.below(3) - std::min<std::size_t>(k, 1);  // k - 1, k or k + 1
      const std::string forward = with_edits(random, region, edits);
      const std::string reverse = reverse_complement(with_edits(random, region, edits));
      switch (random.below(4)) {
        case 0:  // the same copy twice: equal distances at two ends
          plant(forward);
          plant(forward);
          break;
        case 1:  // as close on both strands, the reverse copy first
          plant(reverse);
          plant(forward);
          break;
        case 2:
          plant(lower_case(reverse));
          break;
        default:
          plant(forward);
      }
    }
    // A few Ns, and the copies at the very start and end of the text now and then.
    for (int n = 0; n < 5 && !text.empty(); ++n) text[random.below(text.size())] = 'N';
    if (random.below(2) == 0) text = run.candidates[random.below(run.candidates.size())].region_sequence + text;
    if (random.below(2) == 0) text += run.candidates[random.below(run.candidates.size())].region_sequence;
    run.targets.push_back({numbered("t", static_cast<std::size_t>(t)), text});
  }
  return run;
}

// Thresholds from 50 to 100: limits from a third of the region to none, those that put k at 63, 64
// and 65 for the long regions (the edge of the first block), and those where the pieces are just
// long enough or just too short to serve as seeds.
const std::vector<double> kThresholds = {50, 60, 70, 75,   78.5, 79, 80, 85,   87.5, 88,
                                         89, 90, 91, 92.5, 95,   97, 99, 99.7, 100};

TEST(SeedIndex, ServesPatternsWhosePiecesAreLongEnoughAndAllBases) {
  struct Case {
    std::string pattern;
    std::uint64_t limit;
    bool served;
  };
  Random random(1);
  const std::string bases = random.bases(200);
  const std::vector<Case> cases = {
      {bases, 19, true},             // 20 pieces of 10
      {bases, 24, true},             // 25 pieces of 8
      {bases, 25, false},            // 26 pieces of 7: too short
      {lower_case(bases), 9, true},  // letter case does not matter
      {bases.substr(0, 100) + "N" + bases.substr(101), 9, false},
      {bases.substr(0, 8), 0, true},  // one piece of 8
      {bases.substr(0, 7), 0, false},
      {bases.substr(0, 8), 8, false},  // a limit of the whole length
      {"ACGUACGUACGUACGU", 0, false},
  };
  std::vector<std::string_view> patterns;
  std::vector<std::uint64_t> limits;
  for (const Case& c : cases) {
    patterns.push_back(c.pattern);
    limits.push_back(c.limit);
  }
  const SeedIndex index(patterns, limits);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(index.serves(i), cases[i].served) << "case " << i;
  EXPECT_EQ(index.key_length(), 8u);  // the shortest piece of the served patterns
  EXPECT_EQ(SeedIndex({}, {}).key_length(), 0u);
}

TEST(SeedIndex, FindsEveryPlaceWhereAWholePieceOccurs) {
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  Random random(2);
  const std::string pattern = random.bases(40);  // limit 1: pieces [0, 20) and [20, 40)
  const std::string second_piece = pattern.substr(20);
  std::string text = random.bases(1000);
  text.replace(100, 20, lower_case(second_piece));                                  // whole, in lower case: a seed
  text.replace(300, 20, pattern.substr(0, 19) + (pattern[19] == 'A' ? "C" : "A"));  // one base off
  text.replace(500, 20, pattern.substr(0, 10) + "N" + pattern.substr(11, 9));       // an N inside
  text.replace(980, 20, pattern.substr(0, 20));                                     // at the very end
  const std::string_view patterns[] = {pattern};
  const std::uint64_t limits[] = {1};
  const SeedIndex index(patterns, limits);
  ASSERT_EQ(index.key_length(), 20u);
  const TargetSeeds seeds = index.find(text);
  std::vector<std::int64_t> diagonals(seeds.diagonals(0).begin(), seeds.diagonals(0).end());
  std::sort(diagonals.begin(), diagonals.end());
  EXPECT_EQ(diagonals, (std::vector<std::int64_t>{80, 980}));
}

TEST(SeededSearch, EqualsTheFullScanOnRandomCases) {
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  std::size_t seeded = 0, patterns = 0, found = 0, reverse_found = 0;
  for (std::size_t round = 0; round < kThresholds.size(); ++round) {
    const RandomRun run = random_run(kThresholds[round], 100 + round);
    const RegionSearch search(run.candidates, run.threshold);
    for (const FastaRecord& target : run.targets) {
      const TargetSeeds seeds = search.find_seeds(target.sequence);
      for (std::size_t i = 0; i < run.candidates.size(); ++i) {
        const std::string& region = run.candidates[i].region_sequence;
        SCOPED_TRACE("T " + std::to_string(run.threshold) + ", region length " + std::to_string(region.size()) + ", " +
                     target.header);
        const MyersPattern forward(region), reverse(reverse_complement(region));
        const auto expected = best_occurrence_of_either(forward, reverse, target.sequence, search.limit(i));
        ASSERT_EQ(search.best_in_target(i, target.sequence, seeds), expected);
        seeded += search.uses_seeds(i, false) + search.uses_seeds(i, true);
        patterns += 2;
        found += expected.has_value();
        reverse_found += expected && expected->of_second;
      }
    }
  }
  // The cases must exercise the seeds, and find occurrences on both strands.
  EXPECT_GT(seeded, patterns / 3);
  EXPECT_GT(reverse_found, found / 5);
}

TEST(SeededSearch, ReadsAroundSeedsExactlyAsTheWholeText) {
  // Two close copies with 6 edits each: seeds on every diagonal near their starts, and spurious
  // ones at many spacings. Wherever the stretches start and however they merge, the best occurrence
  // is that of the whole text.
  Random random(3);
  const std::string pattern = random.bases(130);
  const MyersPattern prepared(pattern);
  const std::string first = with_edits(random, pattern, 6);
  const std::string text =
      random.bases(300) + first + random.bases(40) + with_edits(random, pattern, 6) + random.bases(300);
  const std::int64_t starts[] = {300, 300 + static_cast<std::int64_t>(first.size()) + 40};
  for (const std::uint64_t limit : {3, 6, 12}) {
    const auto expected = best_occurrence(prepared, text, limit);
    for (std::int64_t step = 1; step < 400; step += 37) {
      std::vector<std::int64_t> diagonals;
      for (std::int64_t d = -150; d < static_cast<std::int64_t>(text.size()); d += step) diagonals.push_back(d);
      for (const std::int64_t start : starts)
        for (std::int64_t d = start - 12; d <= start + 12; ++d) diagonals.push_back(d);
      std::sort(diagonals.begin(), diagonals.end());
      diagonals.erase(std::unique(diagonals.begin(), diagonals.end()), diagonals.end());
      ASSERT_EQ(best_occurrence_near_seeds(prepared, text, limit, diagonals), expected) << limit << " " << step;
    }
    EXPECT_EQ(best_occurrence_near_seeds(prepared, text, limit, {}), std::nullopt);
  }
}

::testing::AssertionResult same_bits(const PrimerSpecificityResult& got, const PrimerSpecificityResult& expected) {
  auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  if (got.region_header == expected.region_header && got.most_similar_target == expected.most_similar_target &&
      got.region_start == expected.region_start && got.region_end == expected.region_end &&
      bits(got.max_similarity) == bits(expected.max_similarity) &&
      bits(got.left_primer_penalty) == bits(expected.left_primer_penalty) &&
      bits(got.right_primer_penalty) == bits(expected.right_primer_penalty) && got.tag == expected.tag)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.region_header << " " << got.most_similar_target << " "
                                       << got.max_similarity << " " << got.left_primer_penalty << " "
                                       << got.right_primer_penalty << " " << tag_name(got.tag) << ", expected "
                                       << expected.most_similar_target << " " << expected.max_similarity << " "
                                       << expected.left_primer_penalty << " " << expected.right_primer_penalty << " "
                                       << tag_name(expected.tag);
}

// The run over targets given one at a time, its console output discarded.
Result<std::vector<PrimerSpecificityResult>> run_streamed(const std::vector<PrimerCandidate>& candidates,
                                                          const std::vector<FastaRecord>& targets, double threshold,
                                                          std::size_t announced, std::uint32_t theta = 3) {
  std::size_t next = 0;
  Result<std::vector<PrimerSpecificityResult>> results = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] {
    results = check_primer_specificity_candidates(
        candidates, announced,
        [&](FastaRecord& record) -> Result<bool> {
          if (next == targets.size()) return false;
          record = targets[next++];
          return true;
        },
        theta, kDefaultPositionWeights, threshold);
  });
  return results;
}

TEST(SeededRun, GivesTheFullScansVerdictsOnRandomCases) {
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  for (std::size_t round = 0; round < kThresholds.size(); ++round) {
    const RandomRun run = random_run(kThresholds[round], 500 + round);
    for (const std::uint32_t theta : {0u, 3u, 10u}) {
      const auto results = run_streamed(run.candidates, run.targets, run.threshold, run.targets.size(), theta);
      ASSERT_TRUE(results);
      const EvaluationContext context{run.targets, run.threshold, theta, kDefaultPositionWeights};
      for (std::size_t i = 0; i < run.candidates.size(); ++i)
        EXPECT_TRUE(same_bits((*results)[i], evaluate_candidate(run.candidates[i], context)))
            << "T " << run.threshold << ", theta " << theta << ", region length "
            << run.candidates[i].region_sequence.size();
    }
  }
}

TEST(SeededRun, FailsWhenTheTargetsDoNotMatchTheirCount) {
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  const RandomRun run = random_run(90, 7);
  for (const std::size_t announced : {run.targets.size() - 1, run.targets.size() + 1}) {
    const auto results = run_streamed(run.candidates, run.targets, 90, announced);
    ASSERT_FALSE(results) << announced;
    EXPECT_EQ(results.error().message(), "the target files changed while they were read");
  }
}

// Regions cut from the reference of a real set, copied, mutated or reverse-complemented, checked
// against its comparison genomes by check_specificity and by the full scan.
class SeededRunOnRealSets : public ::testing::TestWithParam<std::tuple<std::string, double>> {};

TEST_P(SeededRunOnRealSets, GivesTheFullScansVerdicts) {
  const auto& [set, threshold] = GetParam();
  const auto folder = testing::genome_set(set);
  if (!folder)
    GTEST_SKIP() << "the genome set " << set << " is not on this machine (NORVANE_DATA_DIR names its folder)";
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  const auto references = seqio::load_sequences_from_directory((*folder / "reference").string());
  ASSERT_TRUE(references);
  const std::string& genome = references->front().sequence;
  Random random(11);
  SpecificityArgs args;
  for (int i = 0; i < 12; ++i) {
    const std::size_t length = 80 + random.below(240);
    std::string region = genome.substr(random.below(genome.size() - length), length);
    region = with_edits(random, region, random.below(length / 8));
    if (i % 3 == 0) region = reverse_complement(region);
    args.candidates.push_back(
        testing::candidate(numbered("c", static_cast<std::size_t>(i)), region, region.size() / 10));
  }
  args.sequences_dir = (*folder / "comparison").string();
  args.similarity_threshold = threshold;
  args.local_mismatch_threshold = 4;
  args.num_threads = 2;
  Result<std::vector<PrimerSpecificityResult>> results = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { results = check_specificity(args); });
  ASSERT_TRUE(results);

  const auto targets = seqio::load_sequences_from_directory(args.sequences_dir);
  ASSERT_TRUE(targets);
  const EvaluationContext context{*targets, threshold, args.local_mismatch_threshold, kDefaultPositionWeights};
  for (std::size_t i = 0; i < args.candidates.size(); ++i)
    EXPECT_TRUE(same_bits((*results)[i], evaluate_candidate(args.candidates[i], context))) << i;
}

INSTANTIATE_TEST_SUITE_P(Sets, SeededRunOnRealSets,
                         ::testing::Values(std::tuple{"lambda", 90.0}, std::tuple{"lambda", 97.0},
                                           std::tuple{"hpylori", 90.0}, std::tuple{"saureus", 95.0}));

}  // namespace
}  // namespace norvane::specificity
