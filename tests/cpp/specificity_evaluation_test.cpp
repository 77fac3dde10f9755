#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal_error.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/myers.hpp"
#include "specificity/sequence_text.hpp"
#include "support/test_support.hpp"

namespace norvane::specificity {
namespace {

using seqio::FastaRecord;
using Tag = PrimerSpecificityTag;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Weights whose sums show exactly which footprint indices were charged.
constexpr PositionWeights kPowersOfTwo = {1, 2, 4, 8, 16, 32};

// The sequence with a different base at each position.
std::string substituted(std::string sequence, std::initializer_list<std::size_t> positions) {
  for (const std::size_t position : positions) {
    char& base = sequence[position];
    base = base == 'A' ? 'C' : base == 'C' ? 'G' : base == 'G' ? 'T' : 'A';
  }
  return sequence;
}

std::string lower_case(std::string text) {
  for (char& byte : text) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  return text;
}

std::vector<ColumnKind> columns_from(std::string_view letters) {
  std::vector<ColumnKind> columns;
  for (const char letter : letters) {
    switch (letter) {
      case 'M':
        columns.push_back(ColumnKind::Match);
        break;
      case 'X':
        columns.push_back(ColumnKind::Substitution);
        break;
      case 'T':
        columns.push_back(ColumnKind::TargetOnly);
        break;
      case 'R':
        columns.push_back(ColumnKind::RegionOnly);
        break;
      default:
        ADD_FAILURE() << "unknown column letter " << letter;
    }
  }
  return columns;
}

// ---------------------------------------------------------------------------------------------
// The small rules of the evaluation.

TEST(DistanceLimit, TruncatesTheProductComputedInItsOrder) {
  struct Case {
    double threshold;
    std::size_t length;
    std::uint64_t expected;
  };
  for (const Case c : {Case{90, 100, 9},  // 9.999999999999998
                       Case{0, 100, 100}, Case{100, 100, 0}, Case{50, 7, 3}, Case{99.5, 200, 1}, Case{80, 0, 0},
                       Case{150, 100, 0}, Case{kNaN, 100, 0}, Case{-kInfinity, 100, kMax64}, Case{-1e300, 1000, kMax64},
                       Case{-1e17, 1000, 1000000000000001024}, Case{-1e17, 1000000, kMax64}})
    EXPECT_EQ(distance_limit(c.threshold, c.length), c.expected) << c.threshold << " " << c.length;
}

TEST(ChoosePositionWeights, TakesExactlySixValuesElseTheDefault) {
  const std::vector<double> six = {0.5, 1, 2, 3, 4, 5};
  EXPECT_EQ(choose_position_weights(six), (PositionWeights{0.5, 1, 2, 3, 4, 5}));
  for (const std::vector<double>& other :
       {std::vector<double>{}, std::vector<double>{9, 9, 9, 9, 9}, std::vector<double>{9, 9, 9, 9, 9, 9, 9}})
    EXPECT_EQ(choose_position_weights(other), (PositionWeights{1, 3, 3, 3, 3, 3})) << other.size();
}

TEST(PositionWeight, GrowsTowardsTheThreePrimeEnd) {
  const std::vector<std::pair<std::uint64_t, double>> expected = {{0, 32}, {1, 16}, {2, 8}, {3, 4},
                                                                  {4, 2},  {5, 1},  {6, 1}, {kMax64, 1}};
  for (const auto& [distance, weight] : expected)
    EXPECT_EQ(position_weight(kPowersOfTwo, distance), weight) << distance;
}

PrimerCandidate candidate_with_primers(std::uint64_t left_offset, std::size_t left_length, std::uint64_t right_offset,
                                       std::size_t right_length) {
  PrimerCandidate candidate;
  candidate.left_primer_offset = left_offset;
  candidate.left_primer_seq = std::string(left_length, 'A');
  candidate.right_primer_offset = right_offset;
  candidate.right_primer_seq = std::string(right_length, 'C');
  return candidate;
}

TEST(PrimerFootprints, CoverThePrimersOnTheRegion) {
  const PrimerCandidate usual = candidate_with_primers(10, 20, 89, 20);
  EXPECT_EQ(left_primer_footprint(usual), (PrimerFootprint{10, 30, true}));
  EXPECT_EQ(right_primer_footprint(usual), (PrimerFootprint{70, 90, false}));
  // A right primer longer than its offset allows is clipped at the region's start.
  EXPECT_EQ(right_primer_footprint(candidate_with_primers(0, 1, 3, 10)), (PrimerFootprint{0, 4, false}));
  EXPECT_EQ(right_primer_footprint(candidate_with_primers(0, 1, 9, 10)), (PrimerFootprint{0, 10, false}));
  EXPECT_EQ(left_primer_footprint(candidate_with_primers(5, 0, 0, 1)), (PrimerFootprint{5, 5, true}));
  // Offsets at the very top of the range stay ordered instead of wrapping around.
  EXPECT_EQ(left_primer_footprint(candidate_with_primers(kMax64 - 1, 5, 0, 1)),
            (PrimerFootprint{kMax64 - 1, kMax64, true}));
  EXPECT_EQ(right_primer_footprint(candidate_with_primers(0, 1, kMax64, 3)),
            (PrimerFootprint{kMax64 - 3, kMax64, false}));
}

TEST(SearchWindow, TakesTheRegionLengthPlus50BeforeAnd50AfterClippedToTheTarget) {
  struct Case {
    std::size_t end, region_length, target_length;
    WindowBounds expected;
  };
  for (const Case c : {Case{500, 100, 1000, {350, 550}}, Case{149, 100, 1000, {0, 199}}, Case{150, 100, 1000, {0, 200}},
                       Case{151, 100, 1000, {1, 201}}, Case{949, 100, 1000, {799, 999}},
                       Case{950, 100, 1000, {800, 1000}}, Case{999, 100, 1000, {849, 1000}}, Case{3, 4, 5, {0, 5}}})
    EXPECT_EQ(search_window(c.end, c.region_length, c.target_length), c.expected) << c.end;
}

struct PenaltyCase {
  const char* name;
  const char* columns;
  PrimerFootprint footprint;
  double threshold;
  PrimerPenalty expected;
};

void PrintTo(const PenaltyCase& example, std::ostream* out) { *out << example.name; }

class PenaltyCases : public ::testing::TestWithParam<PenaltyCase> {};

TEST_P(PenaltyCases, WeighTheColumnsUnderTheFootprint) {
  const PenaltyCase& example = GetParam();
  EXPECT_EQ(
      primer_positional_penalty(columns_from(example.columns), example.footprint, kPowersOfTwo, example.threshold),
      example.expected);
}

constexpr PrimerFootprint left(std::uint64_t begin, std::uint64_t end) { return {begin, end, true}; }
constexpr PrimerFootprint right(std::uint64_t begin, std::uint64_t end) { return {begin, end, false}; }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    PrimerPositionalPenalty, PenaltyCases,
    ::testing::Values(
        PenaltyCase{"AllMatches", "MMMMMMMMMM", left(2, 6), 1000, {true, 0}},
        PenaltyCase{"LeftThreePrimeEnd", "MMMMMXMMMM", left(2, 6), 1000, {true, 32}},
        PenaltyCase{"LeftFivePrimeEnd", "MMXMMMMMMM", left(2, 6), 1000, {true, 4}},
        PenaltyCase{"RightThreePrimeEnd", "MMXMMMMMMM", right(2, 6), 1000, {true, 32}},
        PenaltyCase{"RightFivePrimeEnd", "MMMMMXMMMM", right(2, 6), 1000, {true, 4}},
        PenaltyCase{"FarBasesWeighW0", "XMMXMMMM", left(0, 8), 1000, {true, 1 + 2}},
        PenaltyCase{"OutsideTheFootprintFree", "XXMMMMXX", left(2, 6), 1000, {true, 0}},
        // A region-only column (a primer base the target lacks) is charged and moves on like a
        // substitution; a target-only column (an extra target base) is charged without moving on.
        PenaltyCase{"RegionOnlyInside", "MMRXMM", left(0, 4), 1000, {true, 16 + 32}},
        PenaltyCase{"TargetOnlyInside", "MTMMXM", left(0, 4), 1000, {true, 8 + 32}},
        PenaltyCase{"RegionOnlyBeforeAdvances", "RRMXM", left(2, 4), 1000, {true, 32}},
        PenaltyCase{"TargetOnlyBeforeDoesNotAdvance", "TTMXMM", left(1, 3), 1000, {true, 16}},
        PenaltyCase{"TargetOnlyAfterTheFootprintIsFree", "MMTTX", left(0, 2), 1000, {true, 0}},
        // The walk stops as soon as the threshold is reached and reports the sum at that moment.
        PenaltyCase{"StopsAtTheThreshold", "XXXXXX", left(0, 6), 10, {false, 1 + 2 + 4 + 8}},
        PenaltyCase{"ReachingTheThresholdDoesNotBind", "XMMMMM", left(0, 6), 1, {false, 1}},
        PenaltyCase{"JustBelowTheThresholdBinds", "XMMMMM", left(0, 6), 2, {true, 1}},
        // With a threshold of 0 the check after the first footprint column ends the walk, a match
        // included: the penalty stays 0.0 and the primer does not bind.
        PenaltyCase{"ZeroThresholdStopsAtTheFirstColumn", "MMMMXM", left(1, 5), 0, {false, 0}},
        PenaltyCase{"ZeroThresholdFirstColumnMismatch", "MXMM", right(1, 3), 0, {false, 32}},
        // Footprints beyond the columns.
        PenaltyCase{"NeverReached", "MMMM", left(10, 14), 1000, {true, 0}},
        PenaltyCase{"NeverReachedZeroThreshold", "MMMM", left(10, 14), 0, {false, 0}},
        PenaltyCase{"ColumnsRunOut", "MMX", left(1, 5), 1000, {true, 8}},
        PenaltyCase{"ClippedRightFootprint", "XMMMM", right(0, 4), 1000, {true, 32}},
        PenaltyCase{"EmptyFootprint", "XXXX", left(2, 2), 1000, {true, 0}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// Whole evaluations. The region has 100 bases; the left primer covers [10, 30) and the right
// primer [70, 90). Targets embed the region between random flanks of 200 bases.

class Evaluation : public ::testing::Test {
 protected:
  const std::string region = testing::random_bases(std::mt19937_64(1), 100);
  const std::string flank_before = testing::random_bases(std::mt19937_64(2), 200);
  const std::string flank_after = testing::random_bases(std::mt19937_64(3), 200);

  PrimerCandidate candidate(std::string region_sequence) const {
    PrimerCandidate made = candidate_with_primers(10, 20, 89, 20);
    made.header = "candidate";
    made.region_sequence = std::move(region_sequence);
    made.start = 1000;
    made.end = 1100;
    return made;
  }
  PrimerCandidate candidate() const { return candidate(region); }

  FastaRecord target(std::string header, const std::string& holding) const {
    return {std::move(header), flank_before + holding + flank_after};
  }

  static PrimerSpecificityResult evaluate(const PrimerCandidate& candidate, const std::vector<FastaRecord>& targets,
                                          double similarity_threshold = 90,
                                          std::uint32_t local_mismatch_threshold = 3) {
    return evaluate_candidate(
        candidate, EvaluationContext{targets, similarity_threshold, local_mismatch_threshold, kDefaultPositionWeights});
  }
};

TEST_F(Evaluation, CopiesTheCandidateFieldsIntoTheResult) {
  const PrimerSpecificityResult result = evaluate(candidate(), {target("exact", region)});
  EXPECT_EQ(result.region_header, "candidate");
  EXPECT_EQ(result.region_start, 1000u);
  EXPECT_EQ(result.region_end, 1100u);
  EXPECT_EQ(result.most_similar_target, "exact");
  EXPECT_EQ(result.max_similarity, 100.0);
  EXPECT_EQ(result.left_primer_penalty, 0.0);
  EXPECT_EQ(result.right_primer_penalty, 0.0);
  EXPECT_EQ(result.tag, Tag::NonSpecific_Amplification);
}

TEST_F(Evaluation, TenEditsInAHundredBasesAreBeyondTheLimitOfT90) {
  const std::string ten_edits = substituted(region, {35, 38, 41, 44, 47, 50, 53, 56, 59, 62});
  const std::string nine_edits = substituted(region, {35, 38, 41, 44, 47, 50, 53, 56, 59});
  const FastaRecord ten = target("ten", ten_edits), nine = target("nine", nine_edits);
  ASSERT_EQ(best_occurrence(MyersPattern(region), ten.sequence, 100)->distance, 10u);

  const PrimerSpecificityResult beyond = evaluate(candidate(), {ten});
  EXPECT_EQ(beyond.most_similar_target, "");
  EXPECT_DOUBLE_EQ(beyond.max_similarity, -4294967195.0);  // (1 - 4294967295 / 100) * 100
  EXPECT_EQ(beyond.left_primer_penalty, -1.0);
  EXPECT_EQ(beyond.right_primer_penalty, -1.0);
  EXPECT_EQ(beyond.tag, Tag::Specific_LowGlobalSim);

  const PrimerSpecificityResult within = evaluate(candidate(), {ten, nine});
  EXPECT_EQ(within.most_similar_target, "nine");
  EXPECT_DOUBLE_EQ(within.max_similarity, 91.0);
  EXPECT_EQ(within.left_primer_penalty, 0.0);
  EXPECT_EQ(within.tag, Tag::NonSpecific_Amplification);
}

// One substitution at a time, with the default weights and a threshold of 3: a mismatch in any of
// a primer's five 3'-most bases weighs 3 and stops it binding; two farther away weigh 2 and do not.
TEST_F(Evaluation, WeighsSubstitutionsByTheirDistanceFromThePrimersThreePrimeEnds) {
  struct Case {
    std::initializer_list<std::size_t> substitutions;
    double left, right;
    Tag tag;
  };
  for (const Case c :
       {Case{{29}, 3, 0, Tag::Specific_PositionalMismatches}, Case{{25}, 3, 0, Tag::Specific_PositionalMismatches},
        Case{{12, 15}, 2, 0, Tag::NonSpecific_Amplification}, Case{{70}, 0, 3, Tag::Specific_PositionalMismatches},
        Case{{74}, 0, 3, Tag::Specific_PositionalMismatches}, Case{{75, 85}, 0, 2, Tag::NonSpecific_Amplification},
        Case{{50, 60}, 0, 0, Tag::NonSpecific_Amplification}}) {
    const PrimerSpecificityResult result = evaluate(candidate(), {target("t", substituted(region, c.substitutions))});
    SCOPED_TRACE("first substitution at " + std::to_string(*c.substitutions.begin()));
    EXPECT_EQ(result.left_primer_penalty, c.left);
    EXPECT_EQ(result.right_primer_penalty, c.right);
    EXPECT_EQ(result.tag, c.tag);
    EXPECT_DOUBLE_EQ(result.max_similarity, 100.0 - static_cast<double>(c.substitutions.size()));
  }
}

// A gap in the alignment before a primer must not shift the primer's footprint: the walk follows the
// region's own bases. Target base 5 missing, then a perfect left primer with a mismatch right after
// its 3' end: the primer binds. An extra target base after region base 5, then a mismatch at the left
// primer's 3'-terminal base: the primer does not bind.
TEST_F(Evaluation, GapsBeforeAPrimerDoNotShiftItsFootprint) {
  std::string deleted = substituted(region, {30});
  deleted.erase(5, 1);
  const PrimerSpecificityResult after_deletion = evaluate(candidate(), {target("t", deleted)});
  EXPECT_EQ(after_deletion.left_primer_penalty, 0.0);
  EXPECT_EQ(after_deletion.right_primer_penalty, 0.0);
  EXPECT_EQ(after_deletion.tag, Tag::NonSpecific_Amplification);

  std::string inserted = substituted(region, {29});
  const char extra = *std::find_if(std::begin("ACG"), std::end("ACG"),
                                   [&](char base) { return base != inserted[5] && base != inserted[6]; });
  inserted.insert(6, 1, extra);  // unlike both neighbours, so the gap has one place
  const PrimerSpecificityResult after_insertion = evaluate(candidate(), {target("t", inserted)});
  EXPECT_EQ(after_insertion.left_primer_penalty, 3.0);
  EXPECT_EQ(after_insertion.right_primer_penalty, 0.0);
  EXPECT_EQ(after_insertion.tag, Tag::Specific_PositionalMismatches);
}

TEST_F(Evaluation, AZeroMismatchThresholdNeverLetsAPrimerBind) {
  const PrimerSpecificityResult result = evaluate(candidate(), {target("exact", region)}, 90, 0);
  EXPECT_EQ(result.left_primer_penalty, 0.0);
  EXPECT_EQ(result.tag, Tag::Specific_PositionalMismatches);
}

TEST_F(Evaluation, AClippedRightFootprintCountsFromTheRegionStart) {
  PrimerCandidate clipped = candidate();
  clipped.right_primer_offset = 3;
  clipped.right_primer_seq = std::string(10, 'G');  // footprint [0, 4), its 3' end at position 0
  const PrimerSpecificityResult at_start = evaluate(clipped, {target("t", substituted(region, {0}))});
  EXPECT_EQ(at_start.right_primer_penalty, 3.0);
  EXPECT_EQ(at_start.tag, Tag::Specific_PositionalMismatches);
}

TEST_F(Evaluation, ALeftFootprintBeyondTheRegionWeighsNothingAndBinds) {
  PrimerCandidate beyond = candidate();
  beyond.left_primer_offset = 100;
  const PrimerSpecificityResult result = evaluate(beyond, {target("t", substituted(region, {29}))});
  EXPECT_EQ(result.left_primer_penalty, 0.0);
  EXPECT_EQ(result.tag, Tag::NonSpecific_Amplification);
}

TEST_F(Evaluation, AReverseStrandOccurrenceIsAlignedOnTheReverseComplementedWindow) {
  const PrimerSpecificityResult result =
      evaluate(candidate(), {target("reverse", reverse_complement(substituted(region, {29})))});
  EXPECT_EQ(result.most_similar_target, "reverse");
  EXPECT_DOUBLE_EQ(result.max_similarity, 99.0);
  EXPECT_EQ(result.left_primer_penalty, 3.0);
  EXPECT_EQ(result.right_primer_penalty, 0.0);
  EXPECT_EQ(result.tag, Tag::Specific_PositionalMismatches);
}

TEST_F(Evaluation, AForwardOccurrenceWinsATieWithAnEarlierReverseOne) {
  // Both strands hold the region one substitution away, the reverse copy earlier in the target:
  // the forward copy decides, with its mismatch under the left primer.
  const std::string holding = reverse_complement(substituted(region, {70})) + flank_after + substituted(region, {29});
  const PrimerSpecificityResult result = evaluate(candidate(), {target("both", holding)});
  EXPECT_EQ(result.left_primer_penalty, 3.0);
  EXPECT_EQ(result.right_primer_penalty, 0.0);
}

TEST_F(Evaluation, APalindromicRegionIsFoundOnTheForwardStrand) {
  const std::string half = testing::random_bases(std::mt19937_64(4), 50);
  const std::string palindrome = half + reverse_complement(half);
  ASSERT_EQ(reverse_complement(palindrome), palindrome);
  const PrimerSpecificityResult result = evaluate(candidate(palindrome), {target("palindrome", palindrome)});
  EXPECT_EQ(result.most_similar_target, "palindrome");
  EXPECT_EQ(result.max_similarity, 100.0);
  EXPECT_EQ(result.left_primer_penalty, 0.0);
  EXPECT_EQ(result.right_primer_penalty, 0.0);
  EXPECT_EQ(result.tag, Tag::NonSpecific_Amplification);
}

TEST_F(Evaluation, EarlierTargetsWinTiesAndStrictlyBetterOnesReplaceThem) {
  const FastaRecord left_mismatch = target("left mismatch", substituted(region, {29}));
  const FastaRecord right_mismatch = target("right mismatch", substituted(region, {70}));
  const FastaRecord two_mismatches = target("two mismatches", substituted(region, {29, 70}));

  const PrimerSpecificityResult tie = evaluate(candidate(), {two_mismatches, left_mismatch, right_mismatch});
  EXPECT_EQ(tie.most_similar_target, "left mismatch");
  EXPECT_EQ(tie.left_primer_penalty, 3.0);  // the later target's equal sum does not replace it
  EXPECT_EQ(tie.right_primer_penalty, 0.0);
  EXPECT_EQ(tie.tag, Tag::Specific_PositionalMismatches);

  const PrimerSpecificityResult swapped = evaluate(candidate(), {right_mismatch, left_mismatch});
  EXPECT_EQ(swapped.most_similar_target, "right mismatch");
  EXPECT_EQ(swapped.left_primer_penalty, 0.0);
  EXPECT_EQ(swapped.right_primer_penalty, 3.0);
}

TEST_F(Evaluation, AmplificationAndTheReportedPenaltiesMayComeFromDifferentTargets) {
  // The first target lets both primers bind (2 + 2); the second has the smaller sum (3 + 0) but its
  // left primer does not bind.
  const PrimerSpecificityResult result = evaluate(candidate(), {target("binds", substituted(region, {12, 15, 75, 85})),
                                                                target("smaller", substituted(region, {29}))});
  EXPECT_EQ(result.tag, Tag::NonSpecific_Amplification);
  EXPECT_EQ(result.most_similar_target, "smaller");
  EXPECT_EQ(result.left_primer_penalty, 3.0);
  EXPECT_EQ(result.right_primer_penalty, 0.0);
}

// Targets split into consecutive shares, each share's verdict tallied apart and the tallies taken in
// share order, give the verdict of the targets taken one by one, ties included: that is how shares
// evaluated by other processes are merged.
TEST_F(Evaluation, TalliesOfConsecutiveSharesMergeIntoTheSequentialVerdict) {
  const std::vector<FastaRecord> targets = {
      target("nothing", testing::random_bases(std::mt19937_64(9), 100)),
      target("two mismatches", substituted(region, {29, 70})),
      target("left mismatch", substituted(region, {29})),
      target("binds", substituted(region, {12, 15, 75, 85})),
      target("right mismatch", substituted(region, {70})),  // ties with "left mismatch" in both
      target("left mismatch again", substituted(region, {29})),
      target("nothing either", testing::random_bases(std::mt19937_64(10), 150)),
  };
  const PrimerCandidate made = candidate();
  const MyersPattern forward(made.region_sequence);
  const MyersPattern reverse(reverse_complement(made.region_sequence));
  const std::uint64_t limit = distance_limit(90, made.region_sequence.size());
  const auto verdict_of = [&](std::size_t begin, std::size_t end) {
    CandidateVerdict verdict(made, 90, 3, kDefaultPositionWeights);
    for (std::size_t i = begin; i < end; ++i)
      verdict.add_target(targets[i], best_occurrence_of_either(forward, reverse, targets[i].sequence, limit));
    return verdict;
  };
  const PrimerSpecificityResult sequential = verdict_of(0, targets.size()).result();
  EXPECT_EQ(sequential.most_similar_target, "left mismatch");
  EXPECT_EQ(sequential.tag, Tag::NonSpecific_Amplification);
  // Every way of cutting the targets into three consecutive shares, empty ones included.
  for (std::size_t first = 0; first <= targets.size(); ++first) {
    for (std::size_t second = first; second <= targets.size(); ++second) {
      CandidateVerdict merged = verdict_of(0, first);
      merged.add_later(verdict_of(first, second).tally());
      merged.add_later(verdict_of(second, targets.size()).tally());
      EXPECT_EQ(merged.result(), sequential) << "shares cut at " << first << " and " << second;
    }
  }
}

// Letters are compared without regard to case. Regions carry the reference's soft-masking, so a
// byte-exact comparison would miss a target that holds the region and call a non-specific pair
// specific: a soft-masked target holding the region must count, and a lower-case region must be
// found on both strands of an upper-case target.
TEST_F(Evaluation, SoftMaskedTargetsAndLowerCaseRegionsMatchWithoutRegardToCase) {
  struct Case {
    std::string region_sequence;
    FastaRecord target;
  };
  std::string mixed_case = region;
  for (std::size_t i = 0; i < mixed_case.size(); i += 2) mixed_case[i] = static_cast<char>(std::tolower(mixed_case[i]));
  for (const Case& c : {Case{region, {"soft-masked target", lower_case(target("", region).sequence)}},
                        Case{region, target("soft-masked reverse strand", lower_case(reverse_complement(region)))},
                        Case{region, target("mixed case in one occurrence", mixed_case)},
                        Case{lower_case(region), target("lower-case region, forward", region)},
                        Case{lower_case(region), target("lower-case region, reverse", reverse_complement(region))}}) {
    const std::string& name = c.target.header;
    const PrimerSpecificityResult result = evaluate(candidate(c.region_sequence), {c.target});
    EXPECT_EQ(result.most_similar_target, name);
    EXPECT_EQ(result.max_similarity, 100.0) << name;
    EXPECT_EQ(result.left_primer_penalty, 0.0) << name;
    EXPECT_EQ(result.right_primer_penalty, 0.0) << name;
    EXPECT_EQ(result.tag, Tag::NonSpecific_Amplification) << name;
  }
}

TEST_F(Evaluation, InvalidUtf8InAReverseWindowIsReplacedBeforeAligning) {
  // One stray byte inside the left footprint. On the forward strand the window keeps it as it is:
  // one target-only column. On the reverse strand it becomes U+FFFD, three bytes, three columns.
  const std::string with_stray_byte = region.substr(0, 15) + "\xFF" + region.substr(15);
  const PrimerSpecificityResult forward = evaluate(candidate(), {target("forward", with_stray_byte)});
  EXPECT_EQ(forward.left_primer_penalty, 1.0);
  EXPECT_EQ(forward.tag, Tag::NonSpecific_Amplification);

  const PrimerSpecificityResult reverse =
      evaluate(candidate(), {target("reverse", reverse_complement(with_stray_byte))});
  EXPECT_DOUBLE_EQ(reverse.max_similarity, 99.0);
  EXPECT_EQ(reverse.left_primer_penalty, 3.0);
  EXPECT_EQ(reverse.right_primer_penalty, 0.0);
  EXPECT_EQ(reverse.tag, Tag::Specific_PositionalMismatches);
}

TEST_F(Evaluation, OccurrencesAtTheVeryEdgesOfATargetAreAligned) {
  for (const FastaRecord& edge : {FastaRecord{"start", substituted(region, {29}) + flank_after},
                                  FastaRecord{"end", flank_before + substituted(region, {29})},
                                  FastaRecord{"whole", substituted(region, {29})}}) {
    const PrimerSpecificityResult result = evaluate(candidate(), {edge});
    EXPECT_EQ(result.most_similar_target, edge.header);
    EXPECT_EQ(result.left_primer_penalty, 3.0) << edge.header;
  }
}

TEST_F(Evaluation, WithoutTargetsACandidateHasNoOccurrence) {
  const PrimerSpecificityResult result = evaluate(candidate(), {});
  EXPECT_EQ(result.most_similar_target, "");
  EXPECT_DOUBLE_EQ(result.max_similarity, -4294967195.0);
  EXPECT_EQ(result.left_primer_penalty, -1.0);
  EXPECT_EQ(result.right_primer_penalty, -1.0);
  EXPECT_EQ(result.tag, Tag::Specific_LowGlobalSim);
  // A threshold at or below that similarity lets the candidate through to the positional verdict.
  EXPECT_EQ(evaluate(candidate(), {}, -5e9).tag, Tag::Specific_PositionalMismatches);
  EXPECT_EQ(evaluate(candidate(), {}, kNaN).tag, Tag::Specific_PositionalMismatches);
}

// Evaluations run on several threads at once over one shared context, each thread aligning with
// its own aligner, and give what they give one at a time.
TEST_F(Evaluation, GivesTheSameResultsFromManyThreadsAtOnce) {
  std::vector<FastaRecord> targets;
  std::vector<PrimerCandidate> candidates;
  for (std::size_t n = 0; n < 12; ++n) {
    const std::string other =
        testing::random_bases(std::mt19937_64(100 + n), 100 + 40 * (n % 5));  // some longer than the first tables
    targets.push_back(target(std::string("t").append(std::to_string(n)), substituted(other, {n, 20 + n, 75 + n})));
    candidates.push_back(candidate(n % 2 ? reverse_complement(other) : other));
  }
  const EvaluationContext context{targets, 90, 3, kDefaultPositionWeights};
  std::vector<PrimerSpecificityResult> one_at_a_time;
  for (const PrimerCandidate& each : candidates) one_at_a_time.push_back(evaluate_candidate(each, context));

  std::vector<std::vector<PrimerSpecificityResult>> per_thread(4,
                                                               std::vector<PrimerSpecificityResult>(candidates.size()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < per_thread.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::size_t index = (i + 3 * t) % candidates.size();
        per_thread[t][index] = evaluate_candidate(candidates[index], context);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& results : per_thread) EXPECT_EQ(results, one_at_a_time);
}

TEST_F(Evaluation, AnEmptyRegionIsAFatalError) {
  const std::vector<FastaRecord> targets = {target("t", region)};
  try {
    evaluate(candidate(""), targets);
    FAIL() << "an empty region was evaluated";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "Pattern is empty");
  }
}

}  // namespace
}  // namespace norvane::specificity
