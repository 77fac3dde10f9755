#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.hpp"
#include "specificity/myers.hpp"

namespace norvane::specificity {

void PrintTo(const Occurrence& occurrence, std::ostream* out) {
  *out << "(end " << occurrence.end << ", distance " << occurrence.distance << ")";
}

void PrintTo(const PairedOccurrence& paired, std::ostream* out) {
  PrintTo(paired.occurrence, out);
  *out << (paired.of_second ? " of the second pattern" : " of the first pattern");
}

namespace {

using Occurrences = std::vector<Occurrence>;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

unsigned char fold_case(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// D(i) for every text index by the textbook dynamic programme: a free start anywhere in the text,
// the whole pattern consumed, ASCII letters compared without regard to case.
std::vector<std::size_t> reference_distances(std::string_view pattern, std::string_view text) {
  const std::size_t m = pattern.size();
  std::vector<std::size_t> column(m + 1), next(m + 1);
  for (std::size_t row = 0; row <= m; ++row) column[row] = row;
  std::vector<std::size_t> distances;
  for (const char text_byte : text) {
    next[0] = 0;
    for (std::size_t row = 1; row <= m; ++row) {
      const bool same =
          fold_case(static_cast<unsigned char>(pattern[row - 1])) == fold_case(static_cast<unsigned char>(text_byte));
      next[row] = std::min({column[row - 1] + (same ? 0 : 1), column[row] + 1, next[row - 1] + 1});
    }
    std::swap(column, next);
    distances.push_back(column[m]);
  }
  return distances;
}

Occurrences within_limit(const std::vector<std::size_t>& distances, std::uint64_t limit) {
  Occurrences found;
  for (std::size_t end = 0; end < distances.size(); ++end)
    if (distances[end] <= limit) found.push_back({end, distances[end]});
  return found;
}

Occurrences enumerate(const MyersPattern& pattern, std::string_view text, std::uint64_t limit) {
  MyersSearch search(pattern, text, limit);
  Occurrences found;
  while (auto occurrence = search.next()) found.push_back(*occurrence);
  return found;
}

std::optional<Occurrence> reference_best(const std::vector<std::size_t>& distances, std::uint64_t limit) {
  std::optional<Occurrence> best;
  for (std::size_t end = 0; end < distances.size(); ++end)
    if (distances[end] <= limit && (!best || distances[end] < best->distance)) best = Occurrence{end, distances[end]};
  return best;
}

struct ExampleCase {
  const char* pattern;
  const char* text;
  std::uint64_t limit;
  Occurrences expected;
};

void PrintTo(const ExampleCase& example, std::ostream* out) {
  *out << "pattern \"" << example.pattern << "\", text \"" << example.text << "\", k " << example.limit;
}

class Examples : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(Examples, ReportExactlyTheEndsWithinTheLimit) {
  const ExampleCase& example = GetParam();
  EXPECT_EQ(enumerate(MyersPattern(example.pattern), example.text, example.limit), example.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Myers, Examples,
    ::testing::Values(
        ExampleCase{"ACGT", "TTACGTT", 0, {{5, 0}}},
        ExampleCase{"ACGT", "TTACGTT", 1, {{4, 1}, {5, 0}, {6, 1}}},
        // Letters match without regard to case, on either side.
        ExampleCase{"ACGT", "ttacgtt", 0, {{5, 0}}},
        ExampleCase{"acgt", "TTACGTT", 0, {{5, 0}}},
        ExampleCase{"ACGT", "TTaCgTT", 0, {{5, 0}}},
        ExampleCase{"aCgT", "TTAcGtT", 0, {{5, 0}}},
        // N is an ordinary letter: it matches N and n only, and nothing stands in for it.
        ExampleCase{"N", "AnNa", 0, {{1, 0}, {2, 0}}},
        ExampleCase{"ANA", "AAA", 0, {}},
        ExampleCase{"ANA", "AAA", 1, {{1, 1}, {2, 1}}},
        // Bytes that are not letters are compared exactly, also where a case flip would make a letter.
        ExampleCase{"@", "`@`", 0, {{1, 0}}},
        ExampleCase{"[", "{[{", 0, {{1, 0}}},
        ExampleCase{"\xC3\xA9", "\xC3\x89\xC3\xA9", 0, {{3, 0}}},
        // No text, and texts shorter than the pattern (reachable only by deletions).
        ExampleCase{"ACGT", "", 4, {}},
        ExampleCase{"ACGT", "CG", 1, {}},
        ExampleCase{"ACGT", "CG", 2, {{1, 2}}},
        ExampleCase{"ACGT", "CG", 3, {{0, 3}, {1, 2}}},
        // A limit at or beyond the pattern length reports every index.
        ExampleCase{"AC", "GGG", 2, {{0, 2}, {1, 2}, {2, 2}}},
        ExampleCase{"AC", "GAC", kNoLimit, {{0, 2}, {1, 1}, {2, 0}}}));
// clang-format on

TEST(MyersPattern, CutsThePatternIntoBlocksOf64Positions) {
  struct Shape {
    std::size_t length, blocks, final_height;
  };
  for (const Shape shape : {Shape{1, 1, 1}, Shape{63, 1, 63}, Shape{64, 1, 64}, Shape{65, 2, 1}, Shape{128, 2, 64},
                            Shape{129, 3, 1}, Shape{300, 5, 44}}) {
    const MyersPattern pattern(std::string(shape.length, 'A'));
    EXPECT_EQ(pattern.block_count(), shape.blocks) << shape.length;
    EXPECT_EQ(pattern.block_height(shape.blocks - 1), shape.final_height) << shape.length;
    EXPECT_EQ(pattern.last_position_mask(shape.blocks - 1), std::uint64_t{1} << (shape.final_height - 1));
    if (shape.blocks > 1) {
      EXPECT_EQ(pattern.last_position_mask(0), std::uint64_t{1} << 63);
    }
  }
}

TEST(MyersPattern, SetsBothCasesOfALetterAndOnlyTheByteOtherwise) {
  const MyersPattern pattern("aC-N");
  EXPECT_EQ(pattern.match_masks('a')[0], 0b0001u);
  EXPECT_EQ(pattern.match_masks('A')[0], 0b0001u);
  EXPECT_EQ(pattern.match_masks('c')[0], 0b0010u);
  EXPECT_EQ(pattern.match_masks('-')[0], 0b0100u);
  EXPECT_EQ(pattern.match_masks('\r')[0], 0u);  // '-' with the case bit flipped
  EXPECT_EQ(pattern.match_masks('n')[0], 0b1000u);
  EXPECT_EQ(pattern.match_masks('G')[0], 0u);
}

TEST(MyersPattern, RefusesAnEmptyPattern) {
  try {
    MyersPattern pattern("");
    FAIL() << "an empty pattern was accepted";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "Pattern is empty");
  }
}

// A text of random bytes with a few copies of the pattern planted in it, each with random edits, so
// that small distances occur and every block of a long pattern gets activated and dropped.
std::string planted_text(std::mt19937_64& random, std::string_view alphabet, std::string_view pattern,
                         std::size_t length) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::string text;
  while (text.size() < length) {
    if (pick(3) == 0) {
      const std::size_t edit_rate = pick(4) * 5;  // percent
      for (const char byte : pattern) {
        if (pick(100) >= edit_rate) {
          text += byte;
          continue;
        }
        switch (pick(3)) {
          case 0:
            text += alphabet[pick(alphabet.size())];
            break;  // substitution
          case 1:
            text += alphabet[pick(alphabet.size())];
            text += byte;
            break;  // insertion
          default:
            break;  // deletion
        }
      }
    } else {
      for (std::size_t n = pick(2 * pattern.size() + 2); n > 0; --n) text += alphabet[pick(alphabet.size())];
    }
  }
  text.resize(length);
  return text;
}

std::string all_byte_values() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

TEST(MyersSearch, EqualsTheDynamicProgrammeOnRandomCases) {
  std::mt19937_64 random(20240611);
  const std::vector<std::string> alphabets = {"ACGT", "ACGTacgtNn", "AB", all_byte_values()};
  const std::vector<std::size_t> pattern_lengths = {1,   2,   3,   7,   31,  63,  64,  65,  100, 127,
                                                    128, 129, 191, 192, 193, 255, 256, 257, 300};
  for (const std::string& alphabet : alphabets) {
    for (const std::size_t m : pattern_lengths) {
      std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
      std::string pattern;
      for (std::size_t i = 0; i < m; ++i) pattern += alphabet[letter(random)];
      const MyersPattern prepared(pattern);
      for (const std::size_t text_length : {std::size_t{0}, std::size_t{1}, m / 2, m - 1, m + 1, 4 * m + 100}) {
        const std::string text = planted_text(random, alphabet, pattern, text_length);
        const std::vector<std::size_t> distances = reference_distances(pattern, text);
        for (const std::uint64_t limit :
             {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{m / 10}, std::uint64_t{m / 4}, std::uint64_t{m / 2},
              std::uint64_t{m - 1}, std::uint64_t{m}, std::uint64_t{m + 1}, std::uint64_t{2 * m + 70}, kNoLimit}) {
          SCOPED_TRACE("alphabet size " + std::to_string(alphabet.size()) + ", m " + std::to_string(m) +
                       ", text length " + std::to_string(text.size()) + ", k " + std::to_string(limit));
          ASSERT_EQ(enumerate(prepared, text, limit), within_limit(distances, limit));
          ASSERT_EQ(best_occurrence(prepared, text, limit), reference_best(distances, limit));
          // Ends before first_end are read, not reported; the later ones keep their distances.
          const std::size_t first_end = text.size() / 3;
          std::optional<Occurrence> later = reference_best(
              std::vector<std::size_t>(distances.begin() + static_cast<std::ptrdiff_t>(first_end), distances.end()),
              limit);
          if (later) later->end += first_end;
          ASSERT_EQ(best_occurrence(prepared, text, limit, first_end), later);
        }
      }
    }
  }
}

// The two-pattern search against its definition: the first pattern's best occurrence, replaced by
// the second pattern's best one only when strictly smaller.
TEST(BestOccurrenceOfEither, EqualsTheFirstPatternsBestUnlessTheSecondsIsStrictlySmaller) {
  std::mt19937_64 random(31);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t m = 1 + random() % 140;
    std::string first, second;
    for (std::size_t i = 0; i < m; ++i) first += "ACGT"[random() % 4];
    // Half the time the second pattern is a close relative, so that both find occurrences.
    second = trial % 2 ? first : std::string();
    for (std::size_t i = 0; second.size() < m; ++i) second += "ACGT"[random() % 4];
    if (!second.empty() && trial % 2) second[random() % m] = 'N';
    // Either pattern's copies may come first in the text.
    std::string text = planted_text(random, "ACGT", first, 3 * m + random() % 200);
    const std::string second_copies = planted_text(random, "ACGT", second, 2 * m);
    text = trial % 4 < 2 ? text + second_copies : second_copies + text;
    const std::uint64_t limit = random() % (m / 2 + 2);
    const MyersPattern prepared_first(first), prepared_second(second);

    std::optional<PairedOccurrence> expected;
    if (auto best = reference_best(reference_distances(first, text), limit)) expected = PairedOccurrence{*best, false};
    if (auto best = reference_best(reference_distances(second, text), limit);
        best && (!expected || best->distance < expected->occurrence.distance))
      expected = PairedOccurrence{*best, true};
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_EQ(best_occurrence_of_either(prepared_first, prepared_second, text, limit), expected);
  }
}

TEST(MyersSearch, FoldsCaseOnRandomMixedCaseCases) {
  // The same cases in random letter case on both sides must give the distances of the upper-case
  // originals.
  std::mt19937_64 random(7);
  auto scramble_case = [&](std::string text) {
    for (char& byte : text)
      if (random() & 1) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    return text;
  };
  for (const std::size_t m : {5, 64, 65, 150, 257}) {
    std::string pattern;
    for (std::size_t i = 0; i < m; ++i) pattern += "ACGTN"[random() % 5];
    const std::string text = planted_text(random, "ACGTN", pattern, 6 * m);
    const std::vector<std::size_t> distances = reference_distances(pattern, text);
    const MyersPattern mixed(scramble_case(pattern));
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{m / 10}, std::uint64_t{m / 3}}) {
      EXPECT_EQ(enumerate(mixed, scramble_case(text), limit), within_limit(distances, limit)) << m << " " << limit;
    }
  }
}

}  // namespace
}  // namespace norvane::specificity
