/*
 * Tests the exclusive-region scan, the files written from its results, and the whole reference
 * pass. find_exclusive_regions is checked against a table of small cases and against a
 * coverage-based model on random contigs. RegionFileWriter is checked for its report and FASTA
 * formats, and for what it leaves behind when creating or writing fails. process_reference_contigs
 * and count_contigs are then run on reference files in a ScratchDir, with a recording observer
 * that checks the order of calls. set_of and region build the k-mer sets and expected Region
 * values used throughout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.hpp"
#include "common/kmer.hpp"
#include "regions/kmer_set.hpp"
#include "regions/observer.hpp"
#include "regions/region_output.hpp"
#include "regions/region_scan.hpp"
#include "support/test_support.hpp"

namespace norvane::regions {
namespace {

using testing::read_file;
using testing::ScratchDir;

// Each k-mer goes through encode_kmer. A k-mer that fails to encode records a non-fatal failure,
// and its code is still inserted.
KmerSet set_of(std::initializer_list<std::string_view> kmers) {
  KmerSet set;
  for (std::string_view kmer : kmers) {
    KmerCode code = 0;
    EXPECT_TRUE(encode_kmer(kmer, code)) << kmer;
    set.insert(code);
  }
  return set;
}

// Regions are half-open, so end - start is the subsequence length; region("AAAA", 2, 6) covers
// bytes 2 through 5.
Region region(std::string subsequence, std::uint64_t start, std::uint64_t end) {
  return Region{std::move(subsequence), start, end};
}

// One row of the parameterised table. name becomes the test's suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct ScanCase {
  const char* name;
  std::string sequence;
  std::vector<std::string_view> exclusive;
  std::uint64_t k;
  std::uint64_t min_region_length;
  std::vector<Region> expected;
};

class ScanCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanCases, FindsTheRegions) {
  const ScanCase& c = GetParam();
  KmerSet exclusive;
  for (std::string_view kmer : c.exclusive) {
    KmerCode code = 0;
    // ASSERT rather than EXPECT, so a k-mer that cannot be encoded ends the case before the scan
    // runs on an incomplete set.
    ASSERT_TRUE(encode_kmer(kmer, code)) << kmer;
    exclusive.insert(code);
  }
  EXPECT_EQ(find_exclusive_regions(c.sequence, exclusive, c.k, c.min_region_length), c.expected);
}

// Traces: in "AAAATCCCC" AAAA covers bytes 0-3 and CCCC covers 5-8, so the uncovered T at 4 splits
// them into [0,4) and [5,9). In "ttacGTAcg" the windows acGT (2-5) and cGTA (3-6) match upper-case
// codes, and the region [2,7) keeps the text's own case. Offsets count bytes, so the two-byte é
// plus a space puts AAAA at 3.
INSTANTIATE_TEST_SUITE_P(
    Merge, ScanCases,
    ::testing::Values(
        ScanCase{"AllKmersExclusive", "ACGTACGT", {"ACGT", "CGTA", "GTAC", "TACG"}, 4, 0, {region("ACGTACGT", 0, 8)}},
        ScanCase{"TouchingKmersJoin", "AAAACCCC", {"AAAA", "CCCC"}, 4, 0, {region("AAAACCCC", 0, 8)}},
        ScanCase{
            "OneBaseApartStayApart", "AAAATCCCC", {"AAAA", "CCCC"}, 4, 0, {region("AAAA", 0, 4), region("CCCC", 5, 9)}},
        ScanCase{"OverlappingKmersJoin", "GAAAAAC", {"GAAA", "AAAC"}, 4, 0, {region("GAAAAAC", 0, 7)}},
        ScanCase{"NSplitsARun", "ACGTANCGTA", {"ACGT", "CGTA"}, 4, 0, {region("ACGTA", 0, 5), region("CGTA", 6, 10)}},
        ScanCase{"LowerCaseKept", "ttacGTAcg", {"ACGT", "CGTA"}, 4, 0, {region("acGTA", 2, 7)}},
        ScanCase{"NoReverseComplementLookup", "ACCC", {"GGGT"}, 4, 0, {}},
        ScanCase{"MinLengthEqualKept", "GAAAAAC", {"GAAA", "AAAC"}, 4, 7, {region("GAAAAAC", 0, 7)}},
        ScanCase{"MinLengthOneMoreDropped", "GAAAAAC", {"GAAA", "AAAC"}, 4, 8, {}},
        ScanCase{"MinLengthBelowKKeepsSingleKmers", "TTAAAATT", {"AAAA"}, 4, 1, {region("AAAA", 2, 6)}},
        ScanCase{"OnlyLongRunsKept", "AAAATCCCCC", {"AAAA", "CCCC"}, 4, 5, {region("CCCCC", 5, 10)}},
        ScanCase{"NonAsciiBytesShiftOffsets", "\xC3\xA9 AAAA", {"AAAA"}, 4, 0, {region("AAAA", 3, 7)}},
        ScanCase{"ShorterThanK", "AAA", {"AAAA"}, 4, 0, {}}, ScanCase{"EmptySequence", "", {"AAAA"}, 4, 0, {}},
        ScanCase{"EmptySet", "ACGTACGT", {}, 4, 0, {}},
        // k = 0: every base yields code 0 and an empty window starting after it.
        ScanCase{"KZero", "ANC", {""}, 0, 0, {region("", 1, 1), region("", 3, 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Regions as the maximal runs of bases covered by exclusive k-mers: touching windows cover
// adjacent bases, so they join; a gap of one base stays a gap.
std::vector<Region> regions_by_coverage(std::string_view sequence, const KmerSet& exclusive, std::uint64_t k,
                                        std::uint64_t min_length) {
  // A reference model: mark every base inside a window whose code is exclusive, then read off the
  // maximal marked runs.
  std::vector<bool> covered(sequence.size(), false);
  // The callback gets the index of a window's last byte, so the window spans end + 1 - k through
  // end; with k = 4 and end = 3 that is bytes 0 to 3.
  for_each_kmer(sequence, k, [&](std::size_t end, KmerCode code) {
    if (exclusive.contains(code))
      for (std::size_t i = end + 1 - k; i <= end; ++i) covered[i] = true;
  });
  std::vector<Region> regions;
  // i advances either by one uncovered byte or to the end of a run, so each run is read once.
  for (std::size_t i = 0; i < sequence.size();) {
    if (!covered[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < sequence.size() && covered[end]) ++end;
    // The length filter is inclusive, as in find_exclusive_regions: a run of exactly min_length is
    // kept.
    if (end - i >= min_length) regions.push_back(region(std::string(sequence.substr(i, end - i)), i, end));
    i = end;
  }
  return regions;
}

TEST(FindExclusiveRegions, AgreesWithBaseCoverageOnRandomContigs) {
  // A fixed seed keeps the random contigs, and so any failure, reproducible.
  std::mt19937_64 random(17);
  for (std::uint64_t k : {1, 3, 6, 11}) {
    std::string sequence(3000, 'A');
    // Nine symbols, N included, so roughly one byte in nine breaks every window over it, and lower
    // case tests case-insensitive encoding.
    for (char& c : sequence) c = "ACGTacgtN"[random() % 9];
    // About a third of the contig's k-mers are exclusive, so runs of every shape occur.
    KmerSet exclusive;
    for_each_kmer(sequence, k, [&](std::size_t, KmerCode code) {
      if (random() % 3 == 0) exclusive.insert(code);
    });
    // A minimum of 0 keeps everything, k keeps any single window, and k + 3 needs at least four
    // overlapping or touching windows.
    for (std::uint64_t min_length : {std::uint64_t{0}, k, k + 3}) {
      EXPECT_EQ(find_exclusive_regions(sequence, exclusive, k, min_length),
                regions_by_coverage(sequence, exclusive, k, min_length))
          << "k " << k << ", min length " << min_length;
    }
  }
}

// The output files of a writer that receives `contigs`.
struct Written {
  std::string report;
  std::string fasta;
};

// The files are read while writer is still in scope, so the expected contents must already be on
// disk when write_contig returns, not only once the writer is destroyed.
Written write_contigs(const std::vector<ContigRegions>& contigs) {
  ScratchDir dir;
  const std::string report = (dir.path() / "regions.txt").string();
  const std::string fasta = (dir.path() / "regions.fa").string();
  auto writer = RegionFileWriter::create(report, fasta);
  EXPECT_TRUE(writer.has_value());
  for (const ContigRegions& contig : contigs) EXPECT_TRUE(writer->write_contig(contig).has_value());
  return {read_file(report), read_file(fasta)};
}

// i * 7 % 4 cycles 0, 3, 2, 1, giving "ATGC" repeated, a fixed text with all four bases.
std::string bases(std::size_t length) {
  std::string text(length, 'A');
  for (std::size_t i = 0; i < length; ++i) text[i] = "ACGT"[i * 7 % 4];
  return text;
}

TEST(RegionFiles, WorkedExample) {
  const std::string first = bases(150);
  const std::string second = bases(31);
  // The third field is the contig's length, as the ProcessReferenceContigs expectations show (14
  // for the 14-base chr1).
  const Written written = write_contigs({{"chr1", {region(first, 100, 250), region(second, 400, 431)}, 1000}});
  EXPECT_EQ(written.report,
            "HEADER: chr1\n"
            "REGIONS: 2 exclusive regions found\n"
            "\tRegion 1: 100-250 (length: 150)\n"
            "\tRegion 2: 400-431 (length: 31)\n"
            "\n");
  // A 150-base region wraps into lines of 80 and 70, and the FASTA name joins header, per-contig
  // number and start:end.
  EXPECT_EQ(written.fasta, ">chr1_region_1_100:250\n" + first.substr(0, 80) + "\n" + first.substr(80) +
                               "\n>chr1_region_2_400:431\n" + second + "\n");
}

TEST(RegionFiles, SequenceLinesWrapAtEightyColumns) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> line_lengths;
  };
  // Lengths on and just past multiples of 80 check that a full line gets no empty line after it.
  for (const Case& c : {Case{1, {1}}, Case{80, {80}}, Case{81, {80, 1}}, Case{160, {80, 80}}, Case{161, {80, 80, 1}}}) {
    const std::string sequence = bases(c.length);
    const Written written = write_contigs({{"c", {region(sequence, 5, 5 + c.length)}, 500}});
    std::string expected = ">c_region_1_5:" + std::to_string(5 + c.length) + "\n";
    std::size_t at = 0;
    for (std::size_t line : c.line_lengths) {
      expected += sequence.substr(at, line) + "\n";
      at += line;
    }
    EXPECT_EQ(written.fasta, expected) << "length " << c.length;
  }
}

// A contig without regions still gets a report entry with a count of 0, but no FASTA record. An
// empty header is written as is, and region numbers start again at 1 for each contig.
TEST(RegionFiles, EveryContigIsReportedAndNumbersRestartPerContig) {
  const Written written = write_contigs({
      {"chr1 some description", {region("ACGT", 0, 4)}, 10},
      {"empty", {}, 0},
      {"", {region("acgtt", 7, 12)}, 30},
  });
  EXPECT_EQ(written.report,
            "HEADER: chr1 some description\n"
            "REGIONS: 1 exclusive regions found\n"
            "\tRegion 1: 0-4 (length: 4)\n"
            "\n"
            "HEADER: empty\n"
            "REGIONS: 0 exclusive regions found\n"
            "\n"
            "HEADER: \n"
            "REGIONS: 1 exclusive regions found\n"
            "\tRegion 1: 7-12 (length: 5)\n"
            "\n");
  EXPECT_EQ(written.fasta,
            ">chr1 some description_region_1_0:4\nACGT\n"
            ">_region_1_7:12\nacgtt\n");
}

// Creating the writer leaves both files existing but empty when no contig is written.
TEST(RegionFiles, NoContigsLeaveBothFilesEmpty) {
  const Written written = write_contigs({});
  EXPECT_EQ(written.report, "");
  EXPECT_EQ(written.fasta, "");
}

// Both files are opened before either is truncated, so a failure to create one destroys nothing.
TEST(RegionFiles, CreationFailureLeavesTheOtherFileAsItWas) {
  ScratchDir dir;
  const std::string report = dir.write("regions.txt", "old report");
  const std::string fasta = dir.write("regions.fa", "old fasta");
  const std::string missing = (dir.path() / "no-such-dir" / "regions.fa").string();

  auto writer = RegionFileWriter::create(report, missing);
  ASSERT_FALSE(writer.has_value());
  // The message carries the OS error text and number in parentheses.
  EXPECT_EQ(writer.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(report), "old report");
  // The same holds with the failing path first, so neither argument order truncates the file that
  // did open.
  writer = RegionFileWriter::create(missing, fasta);
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(read_file(fasta), "old fasta");

  // A report this call created is removed again when the FASTA file fails.
  const std::string new_report = (dir.path() / "new.txt").string();
  ASSERT_FALSE(RegionFileWriter::create(new_report, missing).has_value());
  EXPECT_FALSE(std::filesystem::exists(new_report));

  // Once both are open, both are truncated.
  ASSERT_TRUE(RegionFileWriter::create(report, fasta).has_value());
  EXPECT_EQ(read_file(report), "");
  EXPECT_EQ(read_file(fasta), "");
}

// /dev/full opens normally but fails every write with ENOSPC, so create succeeds and write_contig
// fails. The first pair puts the report there, the second the FASTA file.
TEST(RegionFiles, AFullDeviceFailsTheWrite) {
  ScratchDir dir;
  const std::string report = (dir.path() / "regions.txt").string();
  const ContigRegions contig{"chr1", {region("ACGT", 0, 4)}, 4};
  for (const auto& [report_path, fasta_path] :
       {std::pair<std::string, std::string>{"/dev/full", (dir.path() / "a.fa").string()},
        std::pair<std::string, std::string>{report, "/dev/full"}}) {
    // The second iteration reuses report, so its contents after the loop come from that run alone.
    auto writer = RegionFileWriter::create(report_path, fasta_path);
    ASSERT_TRUE(writer.has_value());
    auto written = writer->write_contig(contig);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "No space left on device (os error 28)");
  }
  // The report was written in full before its FASTA records failed.
  EXPECT_EQ(read_file(report), "HEADER: chr1\nREGIONS: 1 exclusive regions found\n\tRegion 1: 0-4 (length: 4)\n\n");
  EXPECT_EQ(read_file((dir.path() / "a.fa").string()), "") << "nothing follows a failed report";
}

// With one path for both outputs, each contig's report block comes first, then its FASTA records,
// and no write overwrites an earlier one.
TEST(RegionFiles, OnePathForBothFilesKeepsEveryByte) {
  ScratchDir dir;
  const std::string path = (dir.path() / "both.txt").string();
  auto writer = RegionFileWriter::create(path, path);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write_contig({"a", {region("ACGT", 0, 4)}, 4}).has_value());
  ASSERT_TRUE(writer->write_contig({"b", {}, 0}).has_value());
  EXPECT_EQ(read_file(path),
            "HEADER: a\nREGIONS: 1 exclusive regions found\n\tRegion 1: 0-4 (length: 4)\n\n"
            ">a_region_1_0:4\nACGT\n"
            "HEADER: b\nREGIONS: 0 exclusive regions found\n\n");
}

// Records what the scan reports, in order.
struct RecordingObserver : DiscoveryObserver {
  std::vector<std::string> events;
  void contigs_counted(std::uint64_t contigs) override { events.push_back("counted " + std::to_string(contigs)); }
  void contig_done(const ContigRegions& contig) override { events.push_back("done " + contig.header); }
};

// Member order matters: dir is declared first, so it exists before reference, report and fasta are
// built from it.
struct ScanRun {
  ScratchDir dir;
  std::string reference;
  std::string report = (dir.path() / "regions.txt").string();
  std::string fasta = (dir.path() / "regions.fa").string();
  RecordingObserver observer;

  // reference holds the path dir.write returns for the written file.
  explicit ScanRun(std::string_view reference_text) : reference(dir.write("reference.fa", reference_text)) {}

  Result<std::vector<ContigRegions>> run(const KmerSet& exclusive, std::uint64_t k, std::uint64_t min_length) {
    return process_reference_contigs(reference, exclusive, k, min_length, report, fasta, observer);
  }
};

// For chr1 the lines join into TTTTAAAACCCCGG. AAAA (4-7), AAAC (5-8), CCCC (8-11) and CCCG (9-12)
// join into [4,13). "short" is shorter than k, and is still reported and returned with no regions.
TEST(ProcessReferenceContigs, ScansWritesAndReturnsEveryContig) {
  ScanRun scan(
      ">chr1 plasmid\nTTTTAAAACC\nCCGG\n"
      ">no regions\nGGGGGGGG\n"
      ">short\nAA\n"
      ">lower\nttaaaac\n");
  const KmerSet exclusive = set_of({"AAAA", "AAAC", "CCCC", "CCCG"});
  auto result = scan.run(exclusive, 4, 4);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const std::vector<ContigRegions> expected = {
      {"chr1 plasmid", {region("AAAACCCCG", 4, 13)}, 14},
      {"no regions", {}, 8},
      {"short", {}, 2},
      {"lower", {region("aaaac", 2, 7)}, 7},
  };
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(read_file(scan.report),
            "HEADER: chr1 plasmid\nREGIONS: 1 exclusive regions found\n"
            "\tRegion 1: 4-13 (length: 9)\n\n"
            "HEADER: no regions\nREGIONS: 0 exclusive regions found\n\n"
            "HEADER: short\nREGIONS: 0 exclusive regions found\n\n"
            "HEADER: lower\nREGIONS: 1 exclusive regions found\n"
            "\tRegion 1: 2-7 (length: 5)\n\n");
  EXPECT_EQ(read_file(scan.fasta), ">chr1 plasmid_region_1_4:13\nAAAACCCCG\n>lower_region_1_2:7\naaaac\n");
  // The count comes first, then one done event per contig in file order.
  EXPECT_EQ(scan.observer.events, (std::vector<std::string>{"counted 4", "done chr1 plasmid", "done no regions",
                                                            "done short", "done lower"}));
}

// An empty reference still creates both files and reports a count of 0.
TEST(ProcessReferenceContigs, EmptyReferenceCreatesEmptyFiles) {
  ScanRun scan("");
  auto result = scan.run(set_of({"AAAA"}), 4, 0);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(read_file(scan.report), "");
  EXPECT_EQ(read_file(scan.fasta), "");
  EXPECT_EQ(scan.observer.events, std::vector<std::string>{"counted 0"});
}

// k = 32 raises FatalError only when a record is scanned, after both output files have been
// created empty. A reference without records returns an empty result instead.
TEST(ProcessReferenceContigs, KAboveThirtyOneFailsAtTheFirstRecord) {
  ScanRun with_record(">a\nACGT\n");
  try {
    (void)with_record.run(set_of({}), 32, 0);
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "k must be <= 31 for u64 representation");
  }
  EXPECT_EQ(read_file(with_record.report), "") << "files are created before the scan";
  EXPECT_EQ(read_file(with_record.fasta), "");

  ScanRun without_records("\n\n");
  auto result = without_records.run(set_of({}), 32, 0);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
}

// The reference is opened before the outputs, so a missing one leaves no file and no observer
// event.
TEST(ProcessReferenceContigs, MissingReferenceCreatesNoFile) {
  ScanRun scan("");
  std::filesystem::remove(scan.reference);
  auto result = scan.run(set_of({"AAAA"}), 4, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(scan.report));
  EXPECT_FALSE(std::filesystem::exists(scan.fasta));
  EXPECT_TRUE(scan.observer.events.empty());
}

// The bytes FF FE are not UTF-8, so reading contig b fails. Contig a was already written and
// reported done, and b and c produce no output.
TEST(ProcessReferenceContigs, ReadErrorKeepsTheContigsWrittenBeforeIt) {
  ScanRun scan(">a\nAAAAC\n>b\nAAAA\n\xFF\xFE\n>c\nAAAA\n");
  auto result = scan.run(set_of({"AAAA"}), 4, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(scan.report), "HEADER: a\nREGIONS: 1 exclusive regions found\n\tRegion 1: 0-4 (length: 4)\n\n");
  EXPECT_EQ(read_file(scan.fasta), ">a_region_1_0:4\nAAAA\n");
  // The count stops at the error, which counts as one contig.
  EXPECT_EQ(scan.observer.events, (std::vector<std::string>{"counted 2", "done a"}));
}

// Contig a's report block is written, but its FASTA record fails on /dev/full. contig_done is
// never called for a, so done follows a successful write.
TEST(ProcessReferenceContigs, WriteErrorStopsTheScan) {
  ScanRun scan(">a\nAAAA\n>b\nAAAA\n");
  scan.fasta = "/dev/full";
  auto result = scan.run(set_of({"AAAA"}), 4, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "No space left on device (os error 28)");
  EXPECT_EQ(read_file(scan.report), "HEADER: a\nREGIONS: 1 exclusive regions found\n\tRegion 1: 0-4 (length: 4)\n\n");
  EXPECT_EQ(scan.observer.events, std::vector<std::string>{"counted 2"});
}

// Text without a header line counts as one record, and an empty header (">") counts too. In the
// last case a is counted, the record holding FF counts as the second, and counting stops there.
TEST(CountContigs, CountsRecordsAndStopsAtTheFirstError) {
  struct Case {
    const char* text;
    std::uint64_t contigs;
  };
  for (const Case& c :
       {Case{"", 0}, Case{"ACGT\n", 1}, Case{">a\n>b\nAC\n>\n", 3}, Case{">a\nAC\n>b\n\xFF\n>c\nAC\n>d\nAC\n", 2}}) {
    ScratchDir dir;
    auto counted = count_contigs(dir.write("reference.fa", c.text));
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, c.contigs) << c.text;
  }
}

}  // namespace
}  // namespace norvane::regions
