/*
 * Checks reverse_complement and replace_invalid_utf8 byte for byte against tables of named cases,
 * and ties them together with a randomized round trip. In reverse complementing, only A, C, G and
 * T of either case are complemented (and come out upper case); every other byte is kept, and a
 * multibyte UTF-8 character or an invalid subpart moves as one unit. The replacement cases put one
 * U+FFFD per maximal invalid subpart and confirm the output is valid UTF-8. PrintTo and name_of
 * let gtest report each case by name instead of by its raw bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "seqio/text.hpp"
#include "specificity/sequence_text.hpp"

namespace norvane::specificity {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// gtest uses this overload to print a failing parameter, so failures show the case name instead of
// unprintable bytes.
void PrintTo(const TextCase& example, std::ostream* out) { *out << example.name; }

// The case name becomes the test name suffix, so names must stay valid identifiers.
std::string name_of(const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

class ReverseComplementCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReverseComplementCases, GiveTheExpectedText) {
  EXPECT_EQ(reverse_complement(GetParam().input), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Text, ReverseComplementCases,
    ::testing::Values(TextCase{"Empty", "", ""},
                      TextCase{"Bases", "AACGTTTG", "CAAACGTT"},
                      TextCase{"LowerCaseComesOutUpperCase", "aacgt", "ACGTT"},
                      TextCase{"AmbiguityLettersUnchanged", "NnRYKMSWBDHV", "VHDBWSMKYRnN"},
                      TextCase{"OtherBytesUnchanged", "A-*\r\nC", "G\n\r*-T"},
                      TextCase{"TwoByteCharacterStaysWhole", "A\xC3\xA9" "C", "G\xC3\xA9T"},
                      TextCase{"FourByteCharacterStaysWhole", "\xF0\x9F\x98\x80G", "C\xF0\x9F\x98\x80"},
                      TextCase{"ReplacementCharacterStaysWhole", "T\xEF\xBF\xBD" "A", "T\xEF\xBF\xBD" "A"},
                      TextCase{"InvalidSubpartStaysWhole", "A\xE2\x82" "C\xFFG", "C\xFFG\xE2\x82T"}),
    name_of);
// clang-format on

class ReplaceInvalidUtf8Cases : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReplaceInvalidUtf8Cases, ReplaceEachMaximalSubpart) {
  const std::string replaced = replace_invalid_utf8(GetParam().input);
  EXPECT_EQ(replaced, GetParam().expected);
  EXPECT_TRUE(seqio::is_valid_utf8(replaced));
}

// FFFD holds the three UTF-8 bytes of U+FFFD, the replacement character, and is undefined after
// the table.
#define FFFD "\xEF\xBF\xBD"
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Text, ReplaceInvalidUtf8Cases,
    ::testing::Values(TextCase{"ValidTextUnchanged", "AC\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "AC\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      // The example of maximal subparts that the Unicode standard gives.
                      TextCase{"UnicodeExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                               "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
                      TextCase{"LoneByte", "AC\xFFGT", "AC" FFFD "GT"},
                      TextCase{"OverlongForm", "\xC0\xAF", FFFD FFFD},
                      TextCase{"OverlongThreeByteForm", "\xE0\x80\x80", FFFD FFFD FFFD},
                      TextCase{"Surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
                      TextCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
                      TextCase{"TruncatedAtTheEnd", "AB\xE2\x82", "AB" FFFD},
                      TextCase{"TruncatedFourByteForm", "\xF0\x9F\x98G", FFFD "G"}),
    name_of);
// clang-format on
#undef FFFD

// Twice reverse-complemented, a text comes back with its lower-case bases in upper case and every
// other character as it was.
TEST(ReverseComplement, UndoesItselfUpToTheCaseOfBases) {
  std::mt19937_64 random(11);
  // The alphabet holds eleven one-byte characters at indices 0 to 10, then the two bytes of é at
  // 11 and 12.
  const std::string alphabet = "ACGTacgtNn-\xC3\xA9";
  for (int trial = 0; trial < 200; ++trial) {
    std::string text;
    for (std::size_t n = random() % 100; n > 0; --n) {
      const std::size_t pick = random() % 12;
      // Pick 11 takes both bytes of é, so the random text never splits a two-byte character.
      text += pick == 11 ? alphabet.substr(11, 2) : alphabet.substr(pick, 1);
    }
    std::string upper = text;
    // Only a, c, g and t are raised, because the cases above show n and other letters keep their
    // case.
    for (char& byte : upper)
      if (byte == 'a' || byte == 'c' || byte == 'g' || byte == 't') byte = static_cast<char>(byte - 'a' + 'A');
    EXPECT_EQ(reverse_complement(reverse_complement(text)), upper) << text;
  }
}

}  // namespace
}  // namespace norvane::specificity
