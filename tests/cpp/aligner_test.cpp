#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal_error.hpp"
#include "specificity/alignment.hpp"

namespace norvane::specificity {
namespace {

// Columns as letters: M match, X substitution, T target-only, R region-only.
std::string column_letters(const std::vector<ColumnKind>& columns) {
  std::string letters;
  for (const ColumnKind kind : columns) {
    switch (kind) {
      case ColumnKind::Match:
        letters += 'M';
        break;
      case ColumnKind::Substitution:
        letters += 'X';
        break;
      case ColumnKind::TargetOnly:
        letters += 'T';
        break;
      case ColumnKind::RegionOnly:
        letters += 'R';
        break;
    }
  }
  return letters;
}

TEST(DnaScore, ComparesBytesWithLetterCaseFolded) {
  struct Pair {
    char a, b;
    int score;
  };
  for (const Pair pair : {Pair{'A', 'A', 1}, Pair{'A', 'a', 1}, Pair{'g', 'G', 1}, Pair{'N', 'n', 1},
                          Pair{'N', 'A', -1}, Pair{'n', 'a', -1}, Pair{'A', 'C', -1}, Pair{'@', '`', -1},
                          Pair{'[', '{', -1}, Pair{'\xC9', '\xE9', -1}, Pair{'\xFF', '\xFF', 1}})
    EXPECT_EQ(dna_score(pair.a, pair.b), pair.score) << pair.a << " " << pair.b;
}

struct AlignCase {
  const char* name;
  std::string region;
  std::string window;
  std::string columns;
  std::size_t window_start, window_end;
  std::int64_t score;
};

void PrintTo(const AlignCase& example, std::ostream* out) {
  *out << "region \"" << example.region << "\", window \"" << example.window << "\"";
}

class AlignCases : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignCases, GiveTheChosenAlignment) {
  const AlignCase& example = GetParam();
  SemiglobalAligner aligner;
  const Alignment alignment = aligner.align(example.region, example.window);
  EXPECT_EQ(column_letters(alignment.columns), example.columns);
  EXPECT_EQ(alignment.window_start, example.window_start);
  EXPECT_EQ(alignment.window_end, example.window_end);
  EXPECT_EQ(alignment.score, example.score);
  EXPECT_EQ(alignment.region_start, 0u);
  EXPECT_EQ(alignment.region_end, example.region.size());
  EXPECT_EQ(alignment.region_length, example.region.size());
  EXPECT_EQ(alignment.window_length, example.window.size());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    SemiglobalAligner, AlignCases,
    ::testing::Values(
        AlignCase{"WindowEndsOutside", "ACGT", "TTACGTTT", "MMMM", 2, 6, 4},
        AlignCase{"RegionKeptWhole", "ACGT", "ACT", "MMRM", 0, 3, 1},
        AlignCase{"LongGapScoresOpenPlusEachByte", "ACGTAAAA", "ACG", "MMMRRRRR", 0, 3, -3},
        // Rule 1: the last window byte wins a tie for the end, otherwise the earliest best ending.
        AlignCase{"EndsAtTheLastWindowByteOnATie", "A", "AA", "M", 1, 2, 1},
        AlignCase{"EndsAtTheEarliestBestOtherwise", "A", "AAC", "M", 0, 1, 1},
        // Rule 2: opening a gap from the best-score layer beats extending one, in both gap layers
        // (MRR scores -2 too, RMMMTTMM scores 0 too).
        AlignCase{"RegionOnlyGapOpeningPreferred", "AAC", "CA", "XMR", 0, 2, -2},
        AlignCase{"TargetOnlyGapOpeningPreferred", "CCGAGA", "CGAACGA", "MXXMTMM", 0, 7, 0},
        // Rule 3: diagonal before region-only (MR scores -1 too), diagonal before target-only (MTM
        // scores 0 too), region-only before target-only (RMXMMTXM scores -2 too).
        AlignCase{"DiagonalBeforeRegionOnly", "AA", "A", "RM", 0, 1, -1},
        AlignCase{"DiagonalBeforeTargetOnly", "AA", "ACA", "XM", 1, 3, 0},
        AlignCase{"RegionOnlyBeforeTargetOnly", "AGACGGC", "GGCGAAC", "XMMRRXM", 2, 7, -2},
        // Letters match whatever their case; other bytes only themselves.
        AlignCase{"SoftMaskedWindowMatches", "ACGT", "ttacgttt", "MMMM", 2, 6, 4},
        AlignCase{"LowerCaseRegionMatches", "acGt", "TTACGTTT", "MMMM", 2, 6, 4},
        AlignCase{"NMatchesOnlyN", "ANA", "AnA", "MMM", 0, 3, 3},
        AlignCase{"NDoesNotMatchA", "ANA", "AAA", "MXM", 0, 3, 1},
        AlignCase{"EmptyRegion", "", "ACG", "", 3, 3, 0},
        AlignCase{"EmptyWindow", "AC", "", "RR", 0, 0, -3}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A separate formulation of the aligner's choices: three full matrices filled row by row along the
// region, each cell recording its choice by the three tie rules read literally, then a traceback over
// the full matrices.
Alignment reference_alignment(std::string_view region, std::string_view window) {
  const std::size_t rows = region.size(), columns = window.size();
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min() / 4;
  enum Choice : std::uint8_t { Diagonal, RegionOnly, TargetOnly, Start };
  const auto table = [&](auto value) {
    return std::vector<std::vector<decltype(value)>>(rows + 1, std::vector<decltype(value)>(columns + 1, value));
  };
  auto best = table(kNone), region_only = table(kNone), target_only = table(kNone);
  auto best_choice = table(Choice::Start);
  auto region_only_extends = table(false), target_only_extends = table(false);
  for (std::size_t j = 0; j <= columns; ++j) best[0][j] = 0;  // the window's prefix is free
  for (std::size_t i = 1; i <= rows; ++i) {
    for (std::size_t j = 0; j <= columns; ++j) {
      // Rule 2: a gap layer opens from the best-score layer unless extending is strictly better.
      const std::int64_t open_down = best[i - 1][j] - 2, extend_down = region_only[i - 1][j] - 1;
      region_only_extends[i][j] = extend_down > open_down;
      region_only[i][j] = std::max(open_down, extend_down);
      if (j > 0) {
        const std::int64_t open_right = best[i][j - 1] - 2, extend_right = target_only[i][j - 1] - 1;
        target_only_extends[i][j] = extend_right > open_right;
        target_only[i][j] = std::max(open_right, extend_right);
      }
      // Rule 3: diagonal, region-only, target-only, each replacing the kept one only when higher.
      std::int64_t score = kNone;
      Choice choice = Choice::Start;
      const auto offer = [&](std::int64_t candidate, Choice which) {
        if (choice == Choice::Start || candidate > score) {
          score = candidate;
          choice = which;
        }
      };
      if (j > 0) offer(best[i - 1][j - 1] + dna_score(region[i - 1], window[j - 1]), Choice::Diagonal);
      offer(region_only[i][j], Choice::RegionOnly);
      if (j > 0) offer(target_only[i][j], Choice::TargetOnly);
      best[i][j] = score;
      best_choice[i][j] = choice;
    }
  }
  // Rule 1: the last window byte when it scores as high as any ending, else the earliest best.
  std::size_t end = 0;
  for (std::size_t j = 1; j <= columns; ++j)
    if (best[rows][j] > best[rows][end]) end = j;
  if (best[rows][columns] == best[rows][end]) end = columns;

  Alignment result;
  std::size_t i = rows, j = end;
  Choice layer = Choice::Diagonal;  // the best-score layer
  while (!(layer == Choice::Diagonal && (i == 0 || best_choice[i][j] == Choice::Start))) {
    if (layer == Choice::RegionOnly) {
      result.columns.push_back(ColumnKind::RegionOnly);
      layer = region_only_extends[i][j] ? Choice::RegionOnly : Choice::Diagonal;
      --i;
    } else if (layer == Choice::TargetOnly) {
      result.columns.push_back(ColumnKind::TargetOnly);
      layer = target_only_extends[i][j] ? Choice::TargetOnly : Choice::Diagonal;
      --j;
    } else if (best_choice[i][j] == Choice::Diagonal) {
      result.columns.push_back(dna_score(region[i - 1], window[j - 1]) == 1 ? ColumnKind::Match
                                                                            : ColumnKind::Substitution);
      --i;
      --j;
    } else {
      layer = best_choice[i][j];
    }
  }
  std::reverse(result.columns.begin(), result.columns.end());
  result.region_end = result.region_length = rows;
  result.window_start = j;
  result.window_end = end;
  result.window_length = columns;
  result.score = best[rows][end];
  return result;
}

// The columns must spell out the whole region against the window's aligned part, and add up to the
// reported score.
void expect_consistent(std::string_view region, std::string_view window, const Alignment& alignment) {
  std::size_t i = 0, j = alignment.window_start;
  std::int64_t score = 0;
  ColumnKind previous = ColumnKind::Match;
  for (const ColumnKind kind : alignment.columns) {
    switch (kind) {
      case ColumnKind::Match:
      case ColumnKind::Substitution:
        ASSERT_LT(i, region.size());
        ASSERT_LT(j, window.size());
        EXPECT_EQ(kind == ColumnKind::Match, dna_score(region[i], window[j]) == 1);
        score += dna_score(region[i++], window[j++]);
        break;
      case ColumnKind::TargetOnly:
        ASSERT_LT(j, window.size());
        ++j;
        score -= previous == kind ? 1 : 2;
        break;
      case ColumnKind::RegionOnly:
        ASSERT_LT(i, region.size());
        ++i;
        score -= previous == kind ? 1 : 2;
        break;
    }
    previous = kind;
  }
  EXPECT_EQ(i, region.size());
  EXPECT_EQ(j, alignment.window_end);
  EXPECT_EQ(score, alignment.score);
}

TEST(SemiglobalAligner, MakesTheReferenceChoicesOnRandomCases) {
  std::mt19937_64 random(99);
  SemiglobalAligner reused;  // grows and shrinks its inputs from call to call
  auto random_text = [&](std::size_t length, std::string_view alphabet) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int trial = 0; trial < 1000; ++trial) {
    // A two-letter alphabet makes equal scores, where the tie rules decide, common.
    const std::string_view alphabet = trial % 3 == 0 ? "ACGTacgtN" : trial % 3 == 1 ? "ACGT" : "AC";
    // Mostly short, some across the initial capacity of 200 x 300.
    const std::size_t region_length = random() % (trial % 10 == 0 ? 260 : 40);
    std::string region = random_text(region_length, alphabet);
    // A window around a mutated copy of the region, as the evaluation cuts them.
    std::string window = random_text(random() % 30, alphabet);
    for (const char byte : region) {
      const auto roll = random() % 100;
      if (roll < 8)
        window += alphabet[random() % alphabet.size()];
      else if (roll < 12)
        window += random_text(1 + random() % 3, alphabet) + byte;
      else if (roll >= 16)
        window += byte;
    }
    window += random_text(random() % 30, alphabet);
    SCOPED_TRACE("region " + region + " window " + window);
    const Alignment alignment = reused.align(region, window);
    const Alignment reference = reference_alignment(region, window);
    EXPECT_EQ(column_letters(alignment.columns), column_letters(reference.columns));
    EXPECT_EQ(alignment, reference);
    expect_consistent(region, window, alignment);
    EXPECT_EQ(alignment, SemiglobalAligner().align(region, window));
  }
}

TEST(SemiglobalAligner, GrowsForLongInputsWithTheSameResults) {
  std::mt19937_64 random(5);
  std::string region, window;
  for (int i = 0; i < 450; ++i) region += "ACGT"[random() % 4];
  for (int i = 0; i < 700; ++i) window += "ACGT"[random() % 4];
  window.replace(100, region.size(), region);
  window[150] = window[150] == 'A' ? 'C' : 'A';

  SemiglobalAligner aligner;
  EXPECT_EQ(aligner.region_capacity(), 200u);
  EXPECT_EQ(aligner.window_capacity(), 300u);
  const Alignment small_before = aligner.align("ACGTTGCA", "GGACGTAGCATT");
  const Alignment large = aligner.align(region, window);
  EXPECT_GE(aligner.region_capacity(), 450u);
  EXPECT_GE(aligner.window_capacity(), 700u);
  EXPECT_EQ(large.score, 448);
  EXPECT_EQ(large.window_start, 100u);
  EXPECT_EQ(large.window_end, 550u);
  EXPECT_EQ(std::count(large.columns.begin(), large.columns.end(), ColumnKind::Substitution), 1);
  EXPECT_EQ(aligner.align("ACGTTGCA", "GGACGTAGCATT"), small_before);
}

TEST(BorrowedAligner, KeepsOneAlignerPerThread) {
  SemiglobalAligner* first = nullptr;
  {
    BorrowedAligner borrowed;
    first = &*borrowed;
    borrowed->align(std::string(300, 'A'), std::string(500, 'A'));
  }
  {
    BorrowedAligner borrowed;
    EXPECT_EQ(&*borrowed, first);
    EXPECT_GE(borrowed->region_capacity(), 300u);  // the grown tables are kept
  }
  SemiglobalAligner* other = nullptr;
  std::thread([&] {
    BorrowedAligner borrowed;
    other = &*borrowed;
    EXPECT_EQ(borrowed->region_capacity(), 200u);
  }).join();
  EXPECT_NE(other, first);
}

// Tables grown for a long region go back at the end of a run, except in an aligner borrowed at
// that moment (by another run): that one keeps them until a later release.
TEST(BorrowedAligner, GrownTablesAreReleasedOnlyWhenNotBorrowed) {
  const std::string long_region(1000, 'C');
  const std::string long_window(1200, 'C');
  {
    BorrowedAligner borrowed;
    borrowed->align(long_region, long_window);
    std::thread(release_grown_aligners).join();  // from another thread, while this borrow lasts
    EXPECT_GE(borrowed->region_capacity(), 1000u);
    EXPECT_EQ(borrowed->align(long_region, long_window).score, 1000);
  }
  release_grown_aligners();
  BorrowedAligner borrowed;
  EXPECT_EQ(borrowed->region_capacity(), SemiglobalAligner::kInitialRegionCapacity);
  EXPECT_EQ(borrowed->window_capacity(), SemiglobalAligner::kInitialWindowCapacity);
  EXPECT_EQ(borrowed->align("ACGT", "TTACGTTT").score, 4);
}

TEST(BorrowedAligner, RefusesASecondBorrowOnTheSameThread) {
  BorrowedAligner outer;
  EXPECT_THROW(BorrowedAligner inner, FatalError);
  // The failed borrow leaves the first one intact and the aligner usable afterwards.
  EXPECT_EQ(outer->align("ACGT", "ACGT").score, 4);
}

}  // namespace
}  // namespace norvane::specificity
