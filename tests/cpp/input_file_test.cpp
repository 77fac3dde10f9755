// Gzip input: decompressed while read, member after member, and never a silent partial read. The
// compressed test data comes from zlib (gzip_member). These tests also run against every other
// inflater the build finds (tests/cpp/CMakeLists.txt): each must give the same text and errors.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/quoted_path.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/input_file.hpp"
#include "seqio/sequence_dir.hpp"
#include "support/test_support.hpp"

namespace norvane::seqio {
namespace {

using Records = std::vector<FastaRecord>;

using testing::gzip_member;

struct ReadOutcome {
  Records records;
  std::string error;  // empty when every record was read
  std::string note;
};

ReadOutcome read_records(const std::string& path, bool read_gzip,
                         std::size_t buffer_size = MultiFastaReader::kBufferSize) {
  ReadOutcome outcome;
  auto file = InputFile::open(path, read_gzip);
  if (!file) {
    outcome.error = file.error().message();
    return outcome;
  }
  MultiFastaReader reader(std::move(*file), buffer_size);
  FastaRecord record;
  for (;;) {
    auto got = reader.next(record);
    if (!got) {
      outcome.error = got.error().message();
      outcome.note = got.error().note();
      return outcome;
    }
    if (!*got) return outcome;
    outcome.records.push_back(record);
  }
}

// Text long enough to span many compressed blocks and reader buffers.
std::string genome_text(int records, int bases) {
  std::string text;
  unsigned state = 7;
  for (int r = 0; r < records; ++r) {
    text += ">contig " + std::to_string(r) + "\n";
    for (int i = 0; i < bases; ++i) {
      state = state * 1103515245 + 12345;
      text += "ACGTacgtN"[(state >> 16) % 9];
      if (i % 70 == 69) text += '\n';
    }
    text += '\n';
  }
  return text;
}

TEST(GzipInput, ReadsLikeThePlainTextAcrossMembersAndBuffers) {
  testing::ScratchDir dir;
  const std::string text = genome_text(3, 200000);
  const std::string plain = dir.write("g.fa", text);
  const ReadOutcome expected = read_records(plain, false);
  ASSERT_EQ(expected.error, "");
  ASSERT_EQ(expected.records.size(), 3u);

  // One member; one whose header holds a file name, as gzip writes it; several members (as bgzip and
  // `cat a.gz b.gz` write), split inside a record; an empty member among them. The name plays no
  // part: content decides.
  const std::size_t cut = text.size() / 3;
  std::string named = gzip_member(text);
  named[3] = 0x08;  // FNAME: a zero-terminated name follows the 10 bytes of the fixed header
  named.insert(10, std::string("g.fa\0", 5));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one.fa.gz", gzip_member(text)},
      {"header-name.fa.gz", named},
      {"members.fa.gz", gzip_member(text.substr(0, cut)) + gzip_member("") + gzip_member(text.substr(cut, cut), 1) +
                            gzip_member(text.substr(2 * cut), 9)},
      {"named-plain.fa", gzip_member(text)},
  };
  for (const auto& [name, bytes] : files) {
    const std::string path = dir.write(name, bytes);
    for (std::size_t buffer : {MultiFastaReader::kBufferSize, std::size_t{5}}) {
      const ReadOutcome got = read_records(path, true, buffer);
      EXPECT_EQ(got.error, "") << name;
      EXPECT_EQ(got.records, expected.records) << name << " buffer " << buffer;
    }
  }
  // Without gzip input the bytes are read as they are, and are no text.
  EXPECT_EQ(read_records(dir.write("off.fa.gz", gzip_member(text)), false).error, "stream did not contain valid UTF-8");
  // A plain file is read as it is with gzip input on, and an empty member holds no record.
  EXPECT_EQ(read_records(plain, true).records, expected.records);
  const ReadOutcome empty = read_records(dir.write("empty.fa.gz", gzip_member("")), true);
  EXPECT_EQ(empty.error, "");
  EXPECT_TRUE(empty.records.empty());
  const ReadOutcome no_bytes = read_records(dir.write("no-bytes.fa.gz", ""), true);
  EXPECT_EQ(no_bytes.error, "");
  EXPECT_TRUE(no_bytes.records.empty());
}

// The text is inflated ahead of the reader: a reader that stops early, or never reads, must still
// close the file at once, with the inflating thread waiting for room or busy.
TEST(GzipInput, AReaderMayStopAnywhere) {
  testing::ScratchDir dir;
  const std::string path = dir.write("big.fa.gz", gzip_member(genome_text(4, 1000000)));
  for (std::size_t bytes_read : {std::size_t{0}, std::size_t{5}, std::size_t{3} << 20}) {
    auto file = InputFile::open(path, true);
    ASSERT_TRUE(file);
    std::string buffer(1 << 16, '\0');
    for (std::size_t total = 0; total < bytes_read;) {
      auto n = file->read(std::span(buffer.data(), std::min(buffer.size(), bytes_read - total)));
      ASSERT_TRUE(n);
      ASSERT_GT(*n, 0u);
      total += *n;
    }
  }
}

TEST(GzipInput, CorruptOrTruncatedDataIsAnErrorNamingTheFile) {
  testing::ScratchDir dir;
  const std::string text = genome_text(2, 50000);
  const std::string compressed = gzip_member(text);
  std::string flipped = compressed;
  flipped[compressed.size() / 2] = static_cast<char>(flipped[compressed.size() / 2] ^ 0x5A);
  std::string wrong_length = compressed;
  wrong_length[compressed.size() - 1] = static_cast<char>(wrong_length[compressed.size() - 1] ^ 1);
  std::string wrong_crc = compressed;
  wrong_crc[compressed.size() - 8] = static_cast<char>(wrong_crc[compressed.size() - 8] ^ 1);

  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"flipped", flipped, "corrupt gzip data"},
      {"wrong-length", wrong_length, "corrupt gzip data"},
      {"wrong-crc", wrong_crc, "corrupt gzip data"},
      {"trailing-garbage", compressed + "not gzip", "corrupt gzip data"},
      {"zero-padding", compressed + std::string(512, '\0'), "corrupt gzip data"},
      {"truncated", compressed.substr(0, compressed.size() - 20), "truncated gzip data"},
      {"trailer-cut", compressed.substr(0, compressed.size() - 3), "truncated gzip data"},
      {"header-only", compressed.substr(0, 10), "truncated gzip data"},
      {"magic-only", compressed.substr(0, 2), "truncated gzip data"},
      {"second-member-truncated", compressed + compressed.substr(0, 30), "truncated gzip data"},
      {"second-member-one-byte", compressed + "\x1f", "truncated gzip data"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(std::string(c.name) + ".fa.gz", c.bytes);
    const ReadOutcome got = read_records(path, true);
    EXPECT_EQ(got.error, c.message) << c.name;
    EXPECT_EQ(got.note, "while reading " + quoted_path(path)) << c.name;
  }
}

TEST(GzipInput, DirectoriesListAndLoadCompressedFilesWhenAsked) {
  testing::ScratchDir dir;
  dir.write("a.fa", ">a\nACGT\n");
  dir.write("b.fna.gz", gzip_member(">b\nGGCC\n"));
  dir.write("c.txt.gz", gzip_member(">c\nTTTT\n"));
  auto plain_only = load_sequences_from_directory(dir.path().string());
  ASSERT_TRUE(plain_only);
  EXPECT_EQ(*plain_only, (Records{{"a", "ACGT"}}));
  auto with_gzip = load_sequences_from_directory(dir.path().string(), true);
  ASSERT_TRUE(with_gzip);
  ASSERT_EQ(with_gzip->size(), 2u);
  EXPECT_TRUE((*with_gzip)[0] == (FastaRecord{"b", "GGCC"}) || (*with_gzip)[1] == (FastaRecord{"b", "GGCC"}));

  dir.write("d.fa.gz", gzip_member(">d\nAAAA\n").substr(0, 15));
  auto broken = load_sequences_from_directory(dir.path().string(), true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "truncated gzip data");
  EXPECT_EQ(broken.error().note(), "while reading " + quoted_path((dir.path() / "d.fa.gz").string()));
}

}  // namespace
}  // namespace norvane::seqio
