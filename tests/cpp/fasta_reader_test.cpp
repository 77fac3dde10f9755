/*
 * Tests MultiFastaReader, which fills a caller-owned FastaRecord from a File one record per next()
 * call, together with the text helpers trim_white_space and is_valid_utf8. read_all calls next()
 * until it reports an error or the end of input, keeping a copy of each record. read_text first
 * writes the text to a scratch file, so every case goes through a real file. Each layout case is
 * read with the default buffer and with buffers of 1, 2 and 5 bytes, so the records must not
 * depend on where refills fall. Other tests cover a reused record, UTF-8 and system read errors,
 * very long lines and a pipe fed one byte at a time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "common/file.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/text.hpp"
#include "support/test_support.hpp"

namespace norvane::seqio {
namespace {

using Records = std::vector<FastaRecord>;

// The records gathered before reading stopped, and an error that is set only when next() failed;
// an empty error means the input ended normally.
struct ReadOutcome {
  Records records;
  std::optional<std::string> error;  // the message of the error that ended the reading
};

// Each next() result is either an error, which ends the loop with its message, or a flag that is
// false at end of input and true when the record was filled. The record is pushed as a copy
// because next() overwrites the same object on the following call. Records read before an error
// stay in the outcome, so tests can check what came through before it.
ReadOutcome read_all(File file, std::size_t buffer_size = MultiFastaReader::kBufferSize) {
  MultiFastaReader reader(std::move(file), buffer_size);
  ReadOutcome outcome;
  FastaRecord record;
  for (;;) {
    auto got = reader.next(record);
    if (!got) {
      outcome.error = got.error().message();
      return outcome;
    }
    if (!*got) return outcome;
    outcome.records.push_back(record);
  }
}

// The scratch directory is removed when this function returns, which happens only after read_all
// has consumed the whole file.
ReadOutcome read_text(std::string_view text, std::size_t buffer_size = MultiFastaReader::kBufferSize) {
  testing::ScratchDir dir;
  auto file = File::open_for_reading(dir.write("input.fa", text));
  EXPECT_TRUE(file.has_value());
  return read_all(std::move(*file), buffer_size);
}

// name becomes the test name through the lambda passed to INSTANTIATE_TEST_SUITE_P; expected lists
// the records in file order.
struct ReaderCase {
  const char* name;
  std::string input;
  Records expected;
};

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, YieldsTheExpectedRecords) {
  // Tiny buffers make every line cross refills, the byte-order mark included.
  for (std::size_t buffer_size : {MultiFastaReader::kBufferSize, std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    // Each buffer size writes and reads a fresh scratch file, so one size's result cannot affect
    // another's.
    const ReadOutcome outcome = read_text(GetParam().input, buffer_size);
    // gtest builds the streamed message only when the check fails, and that happens only when
    // error holds a value.
    EXPECT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_EQ(outcome.records, GetParam().expected) << "buffer of " << buffer_size << " bytes";
  }
}

// The two ACGT lines of the record are joined with no separator.
const Records kChr1 = {{"chr1", "ACGTACGT"}};

// The cases fix the reader's rules. Each line is trimmed before it is classified, so "  >chr1" is
// a header and "> chr1" gives the header " chr1". Blank lines are skipped anywhere. Text before
// the first header forms a record with an empty header. A header with no sequence lines gives an
// empty sequence. Sequence lines keep inner white space, case, ';' and '>' and are joined without
// separators. The byte-order mark is skipped only at the very start of the file.
INSTANTIATE_TEST_SUITE_P(
    Layout, ReaderCases,
    ::testing::Values(
        ReaderCase{"EmptyFile", "", {}}, ReaderCase{"OnlyBlankLines", "\n  \n\t\r\n", {}},
        ReaderCase{"OneRecord", ">chr1\nACGT\nACGT\n", kChr1}, ReaderCase{"CrLf", ">chr1\r\nACGT\r\nACGT\r\n", kChr1},
        ReaderCase{"BlankLinesBetweenAndAfter", ">chr1\nACGT\n\n  \nACGT\n\n\n", kChr1},
        ReaderCase{"NoFinalLineFeed", ">chr1\nACGT\nACGT", kChr1},
        ReaderCase{"BlankFirstLine", "\n>chr1\nACGT\nACGT\n", kChr1},
        ReaderCase{"WhiteSpaceFirstLine", " \t \r\n>chr1\nACGT\nACGT\n", kChr1},
        ReaderCase{"ByteOrderMark", "\xEF\xBB\xBF>chr1\nACGT\nACGT\n", kChr1},
        ReaderCase{"ByteOrderMarkThenBlankLine", "\xEF\xBB\xBF\n>chr1\nACGT\nACGT\n", kChr1},
        ReaderCase{"TwoRecords", ">a\nAC\nGT\n>b\nTT\n", {{"a", "ACGT"}, {"b", "TT"}}},
        ReaderCase{"HeaderWithDescription", ">chr1 description text\nAC\n", {{"chr1 description text", "AC"}}},
        ReaderCase{"SpaceAfterMarker", "> chr1\nAC\n", {{" chr1", "AC"}}},
        ReaderCase{"HeaderEndsWithTrimmedSpace", ">chr1 \t\r\nAC\n", {{"chr1", "AC"}}},
        ReaderCase{"IndentedHeader", "  >chr1\nAC\n", {{"chr1", "AC"}}},
        ReaderCase{"HeaderFollowedByHeader", ">a\n>b\nGG\n", {{"a", ""}, {"b", "GG"}}},
        ReaderCase{"HeaderAtEndOfFile", ">a\nGG\n>b\n", {{"a", "GG"}, {"b", ""}}},
        ReaderCase{"LoneMarkerWithSequence", ">\nACGT\n", {{"", "ACGT"}}},
        ReaderCase{"LoneMarkerBeforeHeader", ">\n>chr2\nAC\n", {{"", ""}, {"chr2", "AC"}}},
        ReaderCase{"LoneMarkerAtEnd", ">chr1\nAC\n>\n", {{"chr1", "AC"}, {"", ""}}},
        ReaderCase{"TextBeforeFirstHeader", "junk\nACGT\n>chr1\nGG\n", {{"", "junkACGT"}, {"chr1", "GG"}}},
        ReaderCase{"OneTextLineBeforeHeader", "ACGT\n>chr1\nGG\n", {{"", "ACGT"}, {"chr1", "GG"}}},
        ReaderCase{"SequenceWithoutHeader", "ACGT", {{"", "ACGT"}}},
        ReaderCase{"InnerWhiteSpaceAndCaseKept", ">r\nAC GT\tac\n", {{"r", "AC GT\tac"}}},
        ReaderCase{"SemicolonAndInnerMarkerAreSequence", ">r\n;note\nA>C\n", {{"r", ";noteA>C"}}},
        ReaderCase{"MarkOnlyAtFileStartIsSkipped",
                   ">r\n\xEF\xBB\xBF"
                   "AC\n",
                   {{"r",
                     "\xEF\xBB\xBF"
                     "AC"}}},
        ReaderCase{"UnicodeWhiteSpaceTrimmed",
                   ">r\xE3\x80\x80\n\xC2\xA0"
                   "AC\xE2\x80\xA8\n",
                   {{"r", "AC"}}},
        ReaderCase{"NonWhiteSpaceKept",
                   ">r\n\xE2\x80\x8B"
                   "AC\x1C\n",
                   {{"r",
                     "\xE2\x80\x8B"
                     "AC\x1C"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same FastaRecord is passed to both calls. After the twelve-base sequence, the second call
// must leave exactly {"s", "C"} in it, with nothing left over from the first record.
TEST(FastaReader, ReusedRecordIsOverwrittenEachTime) {
  testing::ScratchDir dir;
  auto file = File::open_for_reading(dir.write("in.fa", ">long\nAAAAAAAAAAAA\n>s\nC\n"));
  ASSERT_TRUE(file);
  MultiFastaReader reader(std::move(*file));
  FastaRecord record;
  ASSERT_TRUE(reader.next(record).value());
  EXPECT_EQ(record, (FastaRecord{"long", "AAAAAAAAAAAA"}));
  ASSERT_TRUE(reader.next(record).value());
  EXPECT_EQ(record, (FastaRecord{"s", "C"}));
  EXPECT_FALSE(reader.next(record).value());
  EXPECT_FALSE(reader.next(record).value());  // exhausted stays exhausted
}

// The bad byte sits in the first sequence line of record b, so the error is reported after record
// a has been yielded and before b is finished.
TEST(FastaReader, InvalidUtf8LineIsAnError) {
  const ReadOutcome outcome = read_text(
      ">a\nAC\n>b\nA\xFF"
      "C\nGG\n");
  ASSERT_EQ(outcome.records, (Records{{"a", "AC"}}));  // the record being built is dropped
  EXPECT_EQ(outcome.error, "stream did not contain valid UTF-8");
}

// Lines before the first header are checked too, so the error comes before any record is yielded.
TEST(FastaReader, InvalidUtf8InFirstLine) {
  EXPECT_EQ(read_text("\xC0\x80>a\nAC\n").error, "stream did not contain valid UTF-8");
}

TEST(FastaReader, ReadErrorCarriesTheSystemText) {
  testing::ScratchDir dir;
  // A directory opens for reading, but reading it fails.
  auto file = File::open_for_reading(dir.path().string());
  ASSERT_TRUE(file);
  // The message is the system's error text followed by the error number in parentheses.
  EXPECT_EQ(read_all(std::move(*file)).error, "Is a directory (os error 21)");
}

TEST(FastaReader, LinesLongerThanTheBufferAndAcrossItsEdges) {
  // A 2.5 MiB single-line record, then 60-column lines that straddle every buffer boundary.
  std::string single_line;
  // The loop bound makes this line two and a half reader buffers long, so it has to be assembled
  // across several refills.
  for (std::size_t i = 0; i < 5 * MultiFastaReader::kBufferSize / 2; ++i) single_line.push_back("ACGT"[i * 7 % 4]);
  std::string wrapped_sequence;
  std::string text = ">single\n" + single_line + "\r\n>wrapped\n";
  // Each 60-base line repeats one of five letters, with a lowercase 'a' one column further along
  // on each line, and every third line ends in CRLF. A join in the wrong place or a stray '\r'
  // therefore changes the expected sequence.
  for (std::size_t line = 0; line < 50000; ++line) {
    std::string bases(60, "ACGTN"[line % 5]);
    bases[line % 60] = 'a';
    wrapped_sequence += bases;
    text += bases + (line % 3 == 0 ? "\r\n" : "\n");
  }
  const ReadOutcome outcome = read_text(text);
  ASSERT_FALSE(outcome.error.has_value());
  ASSERT_EQ(outcome.records.size(), 2u);
  EXPECT_EQ(outcome.records[0].header, "single");
  // EXPECT_TRUE on == is used here because EXPECT_EQ would print both multi-megabyte strings when
  // it fails.
  EXPECT_TRUE(outcome.records[0].sequence == single_line);
  EXPECT_EQ(outcome.records[1].header, "wrapped");
  EXPECT_TRUE(outcome.records[1].sequence == wrapped_sequence);
}

TEST(FastaReader, ShortReadsFromAPipe) {
  // One byte per write: the byte-order mark and every line arrive in pieces.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "\xEF\xBB\xBF>p1 x\r\nAC\nG\n\n>p2\nTT";
  // The writer runs while read_all blocks on the pipe, so each read returns only the few bytes
  // written so far. Closing the write end is what gives the reader its end of file.
  std::thread writer([&] {
    for (char c : text) {
      ASSERT_EQ(write(fds[1], &c, 1), 1);
    }
    close(fds[1]);
  });
  const ReadOutcome outcome = read_all(File::adopt(fds[0]));
  writer.join();
  EXPECT_FALSE(outcome.error.has_value());
  // "p1 x" comes from a CRLF header, the blank line is skipped, and "TT" ends the input with no
  // final line feed.
  EXPECT_EQ(outcome.records, (Records{{"p1 x", "ACG"}, {"p2", "TT"}}));
}

TEST(Text, TrimsEveryUnicodeWhiteSpaceCharacter) {
  const std::vector<std::string> white_space = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (const std::string& space : white_space) {
    // The white space appears doubled at the front, once at the end, and once inside next to a
    // space. Only the outer runs are removed: for " " the text "  A  C " becomes "A  C".
    const std::string text = space + space + "A " + space + "C" + space;
    EXPECT_EQ(trim_white_space(text), "A " + space + "C") << "white space bytes " << ::testing::PrintToString(space);
    EXPECT_EQ(trim_white_space(space), "");
  }
  // Characters outside the White_Space property stay: U+001C, U+180E, U+200B, U+2060, U+FEFF, U+2000's neighbours.
  for (const std::string other :
       {"\x1C", "\xE1\xA0\x8E", "\xE2\x80\x8B", "\xE2\x81\xA0", "\xEF\xBB\xBF", "\xE2\x80\x8C", "\xC2\x84"}) {
    // Each character must survive at both ends, beside the letter.
    EXPECT_EQ(trim_white_space(other + "A" + other), other + "A" + other);
  }
}

TEST(Text, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},          // é
      {"\xE2\x82\xAC", true},      // €
      {"\xF0\x9F\xA7\xAC", true},  // U+1F9EC
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xED\x9F\xBF", true},      // U+D7FF
      {std::string(40, 'A') + "\xC3\xA9" + std::string(40, 'C'), true},
      {"\x80", false},              // lone continuation byte
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xE2\x82", false},  // truncated
      {"A\xC3", false},     // truncated at the end
      {"\xC3\x28", false},  // continuation missing
      {std::string(64, 'G') + "\xFE", false},
  };
  // PrintToString shows the bytes escaped, so a failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace norvane::seqio
