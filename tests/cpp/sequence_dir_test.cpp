/*
 * Tests the scan that lists a directory's sequence files by extension, loads their records, and
 * streams records from a list of paths. It also checks the error text that comes back when opening
 * or reading fails. Expected orders are built from the system's own directory listing, so the code
 * under test must keep that listing order rather than sort. A failure anywhere must fail the whole
 * load or count. A stream must end cleanly after the records that came before the failure.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/io_error.hpp"
#include "seqio/sequence_dir.hpp"
#include "support/test_support.hpp"

namespace norvane::seqio {
namespace {

// The names of a directory's entries in the order the system lists them.
std::vector<std::string> listing_order(const std::string& directory) {
  // Every entry is returned, including "." and "..", so callers pick out the names they want.
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

// Messages are the system's text for the error number followed by "(os error N)"; 2 and 28 are the
// standard no-such-file and no-space numbers.
TEST(IoError, OsErrorText) {
  EXPECT_EQ(IoError::from_os(2).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_os(28).message(), "No space left on device (os error 28)");
  EXPECT_EQ(IoError::from_os(2).os_code(), 2);
}

// Only the lower-case suffixes .fa, .fasta, .fna and .fas are accepted, after a non-empty stem. So
// "..fa" passes (stem "."), ".fa" fails, and a space inside the stem ("m .fa") is allowed.
TEST(SequenceDir, ExtensionRule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.fa", true}, {"b.fasta", true}, {"c.fna", true},    {"d.fas", true},  {"genome.v2.fa", true},
      {"..fa", true}, {"e.FA", false},   {"f.Fasta", false}, {"g.txt", false}, {"h.fa.gz", false},
      {".fa", false}, {"fa", false},     {"i.", false},      {"j.fa.", false}, {".", false},
      {"..", false},  {"k.faa", false},  {"l.fastq", false}, {"m .fa", true},  {"n.f a", false},
  };
  // The name is streamed into each failure so a broken case can be identified.
  for (const auto& [name, accepted] : cases) EXPECT_EQ(has_sequence_extension(name), accepted) << name;
  // With gzip input, compressed names of the accepted extensions are taken too, and only those.
  const std::vector<std::pair<std::string, bool>> gzip_cases = {
      {"a.fa.gz", true},  {"b.fasta.gz", true}, {"c.fna.gz", true},    {"d.fas.gz", true},
      {"e.fa", true},     {"f.gz", false},      {".fa.gz", false},     {"g.FA.gz", false},
      {"h.fa.GZ", false}, {"i.txt.gz", false},  {"j.fa.gz.gz", false}, {"k.fa.bz2", false},
  };
  // The second argument turns on gzip input, which adds the same four suffixes followed by ".gz"
  // and nothing else.
  for (const auto& [name, accepted] : gzip_cases) EXPECT_EQ(has_sequence_extension(name, true), accepted) << name;
}

// A '/' is inserted only when the directory is non-empty and does not already end with one; an
// empty directory yields the bare name.
TEST(SequenceDir, JoinPath) {
  EXPECT_EQ(join_path("dir", "a.fa"), "dir/a.fa");
  EXPECT_EQ(join_path("dir/", "a.fa"), "dir/a.fa");
  EXPECT_EQ(join_path("/", "a.fa"), "/a.fa");
  EXPECT_EQ(join_path("", "a.fa"), "a.fa");
}

// The listing is not recursive, paths come back as directory joined with the name, and order
// follows the system listing.
TEST(SequenceDir, ListsAcceptedNamesInListingOrder) {
  testing::ScratchDir dir;
  for (const char* name : {"a.fa", "b.fasta", "c.fna", "d.fas", "e.FA", "f.txt", "g.fa.gz", ".fa"})
    dir.write(name, ">x\nA\n");
  std::filesystem::create_directory(dir.path() / "sub");
  dir.write("sub/inner.fa", ">x\nA\n");  // not recursive

  std::vector<std::string> expected;
  for (const std::string& name : listing_order(dir.path().string()))
    if (name == "a.fa" || name == "b.fasta" || name == "c.fna" || name == "d.fas")
      expected.push_back((dir.path() / name).string());
  // Guards against an empty expected list, which would let an empty result pass.
  ASSERT_EQ(expected.size(), 4u);
  auto listed = list_sequence_files(dir.path().string());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, expected);
}

// A directory with no accepted names gives an empty list and no records, not an error.
TEST(SequenceDir, EmptyDirectoryGivesNothing) {
  testing::ScratchDir dir;
  dir.write("notes.txt", "nothing here");
  EXPECT_EQ(list_sequence_files(dir.path().string()).value(), std::vector<std::string>{});
  EXPECT_TRUE(load_sequences_from_directory(dir.path().string()).value().empty());
}

// The error number of the failed open comes back unchanged: 2 for a missing path, 20 when the path
// is a plain file.
TEST(SequenceDir, MissingOrWrongDirectory) {
  testing::ScratchDir dir;
  const std::string missing = (dir.path() / "missing").string();
  EXPECT_EQ(list_sequence_files(missing).error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(load_sequences_from_directory(missing).error().message(), "No such file or directory (os error 2)");
  const std::string plain_file = dir.write("file.fa", ">a\nA\n");
  EXPECT_EQ(list_sequence_files(plain_file).error().message(), "Not a directory (os error 20)");
}

// Records are concatenated file by file in listing order. A header repeated across files ("same")
// is kept each time, and an empty file or one with only blank lines adds no records.
TEST(SequenceDir, LoadsEveryRecordFileByFile) {
  testing::ScratchDir dir;
  dir.write("one.fa", ">same\nAAAA\n>x\nCC\n");
  dir.write("two.fasta", ">same\nGGGG\n");
  dir.write("empty.fna", "");
  dir.write("blank.fas", "\n\n");
  dir.write("ignored.txt", ">ignored\nTTTT\n");
  auto loaded = load_sequences_from_directory(dir.path().string());
  ASSERT_TRUE(loaded);

  std::vector<FastaRecord> expected;
  for (const std::string& name : listing_order(dir.path().string())) {
    if (name == "one.fa") expected.insert(expected.end(), {{"same", "AAAA"}, {"x", "CC"}});
    if (name == "two.fasta") expected.push_back({"same", "GGGG"});
  }
  EXPECT_EQ(*loaded, expected);
}

// The load returns one error and no partial records. Files are chosen by name alone, so a
// directory named "folder.fa" and a dangling symlink "dangling.fa" are listed and then fail when
// opened.
TEST(SequenceDir, AnyFailingFileFailsTheWholeLoad) {
  {
    testing::ScratchDir dir;
    dir.write("good.fa", ">a\nACGT\n");
    // The expected message shows this byte is rejected as invalid UTF-8.
    dir.write("bad.fa", ">b\nAC\xFFGT\n");
    EXPECT_EQ(load_sequences_from_directory(dir.path().string()).error().message(),
              "stream did not contain valid UTF-8");
  }
  {
    testing::ScratchDir dir;
    dir.write("good.fa", ">a\nACGT\n");
    std::filesystem::create_directory(dir.path() / "folder.fa");
    EXPECT_EQ(load_sequences_from_directory(dir.path().string()).error().message(), "Is a directory (os error 21)");
  }
  {
    testing::ScratchDir dir;
    dir.write("good.fa", ">a\nACGT\n");
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.fa");
    EXPECT_EQ(load_sequences_from_directory(dir.path().string()).error().message(),
              "No such file or directory (os error 2)");
  }
}

// The records of the listed files one at a time, and their count from the same reading.
TEST(SequenceStream, GivesTheRecordsOfTheFilesInListOrderAndCountsThemAlike) {
  testing::ScratchDir dir;
  const std::vector<std::string> paths = {dir.write("two.fasta", ">same\nGGGG\n"), dir.write("empty.fna", ""),
                                          dir.write("one.fa", ">same\nAAAA\n>x\nCC\n")};
  // Files are read in the order given, not sorted; the empty file in the middle contributes
  // nothing.
  SequenceStream stream(paths);
  std::vector<FastaRecord> records;
  FastaRecord record;
  while (stream.next(record).value()) records.push_back(record);
  EXPECT_EQ(records, (std::vector<FastaRecord>{{"same", "GGGG"}, {"same", "AAAA"}, {"x", "CC"}}));
  // Once the end is reached, further calls keep returning false instead of failing.
  EXPECT_FALSE(stream.next(record).value());  // stays at the end
  EXPECT_EQ(count_sequence_records(paths).value(), 3u);
  EXPECT_EQ(count_sequence_records({}).value(), 0u);
}

TEST(SequenceStream, EndsAtTheFirstErrorAfterTheRecordsBeforeIt) {
  testing::ScratchDir dir;
  const std::string good = dir.write("good.fa", ">a\nACGT\n");
  const std::string bad = dir.write("bad.fa", ">b\nAC\n>c\nAC\xFFGT\n");
  const std::string missing = (dir.path() / "missing.fa").string();
  struct Case {
    std::vector<std::string> paths;
    std::size_t records_before;
    std::string message;
  };
  // In the first case, two records come before the failure: "a" from the good file and "b" from
  // the bad file before its second record. In the second case, only "a" comes before the missing
  // file.
  for (const Case& c : {Case{{good, bad, good}, 2, "stream did not contain valid UTF-8"},
                        Case{{good, missing, good}, 1, "No such file or directory (os error 2)"}}) {
    SequenceStream stream(c.paths);
    FastaRecord record;
    for (std::size_t i = 0; i < c.records_before; ++i) ASSERT_TRUE(stream.next(record).value());
    auto failed = stream.next(record);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.message);
    // After an error, the stream reports a plain end rather than repeating the error.
    EXPECT_FALSE(stream.next(record).value());  // nothing follows an error
    // Counting reads the files the same way, so it fails with the same message instead of
    // returning a partial count.
    EXPECT_EQ(count_sequence_records(c.paths).error().message(), c.message);
  }
}

}  // namespace
}  // namespace norvane::seqio
