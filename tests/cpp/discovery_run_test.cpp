// The region discovery run end to end: console lines, results, files, warnings and every way it fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/fatal_error.hpp"
#include "parallel/global_pool.hpp"
#include "regions/discovery_run.hpp"
#include "regions/exclusive_kmers.hpp"
#include "regions/region_scan.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/sequence_dir.hpp"
#include "support/test_support.hpp"

namespace norvane::regions {
namespace {

namespace fs = std::filesystem;

// Plain text on both streams: neither is a terminal, and nothing forces colours.
class DiscoveryRun : public ::testing::Test {
 protected:
  // Sets up a run whose numbers the tests below trace. The reference holds r1 ACGTTGCA and r2
  // GGGG. With k = 4 its k-mers are ACGT CGTT GTTG TTGC TGCA GGGG, six distinct and each seen
  // once, so all six pass max_abundance 1. The single comparison file holds only ACGT, so
  // subtraction leaves five. min_region_length 0 lets every region through.
  void SetUp() override {
    // The expected console strings carry no colour codes, so a CLICOLOR_FORCE left in the
    // environment would break every exact comparison of standard output.
    unsetenv("CLICOLOR_FORCE");
    comparison_dir_ = (dir_.path() / "comparison").string();
    fs::create_directory(comparison_dir_);
    args_.reference_path = dir_.write("reference.fa", ">r1\nACGTTGCA\n>r2 with description\nGGGG\n");
    dir_.write("comparison/c1.fa", ">c\nACGT\n");
    args_.sequences_dir = comparison_dir_;
    args_.k = 4;
    args_.num_threads = 2;
    args_.min_region_length = 0;
    args_.regions_output_path = (dir_.path() / "regions.txt").string();
    args_.fasta_output_path = (dir_.path() / "regions.fa").string();
    args_.max_abundance = 1;
  }

  struct Run {
    // Starts as an error, so a Run whose capture never assigned a result reads as a failure rather
    // than as an empty success.
    Result<std::vector<ContigRegions>> result = std::unexpected(IoError::other("not run"));
    testing::CapturedOutput output;
  };

  Run run() {
    Run run;
    // Both streams are collected while the whole run executes, and the result is assigned inside
    // the lambda through the captured reference.
    run.output = testing::capture_output([&] { run.result = discover_exclusive_regions(args_); });
    return run;
  }

  // True if either output exists. The failure tests use it to show that a run which fails early
  // creates neither file.
  bool output_files_exist() const {
    return fs::exists(args_.regions_output_path) || fs::exists(args_.fasta_output_path);
  }

  testing::ScratchDir dir_;
  std::string comparison_dir_;
  DiscoveryArgs args_;
};

// Tracing r1: ACGT at position 0 is removed by the comparison file, and the k-mers starting at
// positions 1 to 4 remain. They overlap into one span from 1 to 8, giving CGTTGCA with contig
// length 8. r2's only k-mer GGGG gives 0 to 4.
TEST_F(DiscoveryRun, FindsTheRegionsAndPrintsEveryStage) {
  const Run run = this->run();
  ASSERT_TRUE(run.result) << run.result.error().message();
  // r1's k-mers after ACGT, which the comparison file holds, join into one region; r2 is all exclusive.
  const std::vector<ContigRegions> expected = {
      {"r1", {{"CGTTGCA", 1, 8}}, 8},
      {"r2 with description", {{"GGGG", 0, 4}}, 4},
  };
  EXPECT_EQ(*run.result, expected);
  EXPECT_EQ(run.output.out,
            "      After abundance filter (<= 1)  --  6 candidate k-mers retained\n"
            "\n[2/3] Subtracting k-mers  --  1 comparison file(s)  |  2 thread(s)\n"
            "      Done. Subtraction done  --  5 exclusive k-mers remaining\n"
            "\n[2/3] Scanning 2 contig(s) for exclusive regions  (k=4, min-len=0 bp)...\n"
            "      Done. Contig scan done  --  2 exclusive region(s) extracted\n"
            "      Regions report  -->  " +
                args_.regions_output_path +
                "\n"
                "      Regions FASTA   -->  " +
                args_.fasta_output_path + "\n");
  EXPECT_EQ(run.output.err, "");  // no spinner or bar off a terminal
  // Region ends are exclusive, so the length is end minus start (8 - 1 = 7). The FASTA header is
  // the contig name, _region_, the region number and start:end.
  EXPECT_EQ(testing::read_file(args_.regions_output_path),
            "HEADER: r1\nREGIONS: 1 exclusive regions found\n\tRegion 1: 1-8 (length: 7)\n\n"
            "HEADER: r2 with description\nREGIONS: 1 exclusive regions found\n\tRegion 1: 0-4 (length: 4)\n\n");
  EXPECT_EQ(testing::read_file(args_.fasta_output_path),
            ">r1_region_1_1:8\nCGTTGCA\n>r2 with description_region_1_0:4\nGGGG\n");
}

// With c1.fa removed nothing is subtracted, so all six k-mers remain. The banners echo num_threads
// 0 and min-len 100 unchanged. No contig is 100 bp long, so each contig appears in the result with
// no regions.
TEST_F(DiscoveryRun, BannersShowTheArgumentsAsGiven) {
  fs::remove(fs::path(comparison_dir_) / "c1.fa");
  args_.num_threads = 0;
  args_.min_region_length = 100;
  const Run run = this->run();
  ASSERT_TRUE(run.result);
  EXPECT_NE(run.output.out.find("\n[2/3] Subtracting k-mers  --  0 comparison file(s)  |  0 thread(s)\n"),
            std::string::npos);
  EXPECT_NE(run.output.out.find("      Done. Subtraction done  --  6 exclusive k-mers remaining\n"), std::string::npos);
  EXPECT_NE(run.output.out.find("(k=4, min-len=100 bp)...\n"), std::string::npos);
  EXPECT_NE(run.output.out.find("--  0 exclusive region(s) extracted\n"), std::string::npos);
  ASSERT_EQ(run.result->size(), 2u);
  EXPECT_TRUE((*run.result)[0].regions.empty());
}

// folder.fasta is a directory with a FASTA extension, so it is listed as a comparison file and
// then fails to open. Together with broken.fa that gives two left-out files. The count stays at 5,
// which shows the broken file's GGGG was not subtracted.
TEST_F(DiscoveryRun, UnreadableComparisonFilesAreLeftOutAndReported) {
  // This file holds r2's GGGG before its bad line: a file that fails removes nothing.
  const std::string broken = dir_.write("comparison/broken.fa", ">b\nGGGG\nAC\xFF\n");
  fs::create_directory(fs::path(comparison_dir_) / "folder.fasta");
  const std::string folder = (fs::path(comparison_dir_) / "folder.fasta").string();
  const Run run = this->run();
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ((*run.result)[1].regions, (std::vector<Region>{{"GGGG", 0, 4}}));
  EXPECT_NE(run.output.out.find("      Done. Subtraction done  --  5 exclusive k-mers remaining\n"
                                "      WARNING 2 comparison file(s) could not be read and were left out\n"
                                "\n[2/3] Scanning"),
            std::string::npos)
      << run.output.out;
  // Off a terminal the warnings still reach standard error, one plain line per file.
  const std::string broken_line =
      "    WARNING: Error processing \"" + broken + "\": stream did not contain valid UTF-8\n";
  const std::string folder_line = "    WARNING: Error processing \"" + folder + "\": Is a directory (os error 21)\n";
  // The test accepts the two warning lines in either order.
  EXPECT_TRUE(run.output.err == broken_line + folder_line || run.output.err == folder_line + broken_line)
      << run.output.err;
}

TEST_F(DiscoveryRun, NoLeftOutLineWhenEveryFileIsRead) {
  const Run run = this->run();
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.output.out.find("could not be read"), std::string::npos);
}

// The reference is opened first, so its failure prints nothing and leaves no output files.
TEST_F(DiscoveryRun, MissingReferenceFailsBeforeAnyOutput) {
  args_.reference_path = (dir_.path() / "missing.fa").string();
  const Run run = this->run();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(run.output.out, "");
  EXPECT_FALSE(output_files_exist());
}

// The reference pass completes and prints its filter line before the missing comparison directory
// ends the run. The outputs are still not created.
TEST_F(DiscoveryRun, MissingComparisonDirectoryFailsAfterTheReferencePass) {
  args_.sequences_dir = (dir_.path() / "no-such-dir").string();
  const Run run = this->run();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(run.output.out, "      After abundance filter (<= 1)  --  6 candidate k-mers retained\n");
  EXPECT_FALSE(output_files_exist());
}

// The bytes C3 28 are not valid UTF-8, so the reference pass fails and no output files are
// created.
TEST_F(DiscoveryRun, InvalidReferenceTextFailsStageOne) {
  args_.reference_path = dir_.write("bad.fa", ">r\nAC\xC3\x28GT\n");
  const Run run = this->run();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "stream did not contain valid UTF-8");
  EXPECT_FALSE(output_files_exist());
}

// Each case must be rejected before anything is printed. The reference must stay byte for byte
// unchanged, and other.txt must never be created. This shows the path checks run before any output
// is opened, and that a symlink or a "." component is resolved to the file it names.
TEST_F(DiscoveryRun, OutputsNeverOverwriteTheReferenceOrEachOther) {
  const std::string reference_bytes = testing::read_file(args_.reference_path);
  const fs::path link = dir_.path() / "link-to-reference.fa";
  fs::create_symlink(args_.reference_path, link);
  struct Case {
    std::string report, fasta, message;
  };
  const std::string other = (dir_.path() / "other.txt").string();
  const std::vector<Case> cases = {
      {args_.reference_path, other, "regions report would overwrite the reference"},
      {other, args_.reference_path, "regions FASTA would overwrite the reference"},
      {link.string(), other, "regions report would overwrite the reference"},
      {other, other, "regions report and regions FASTA are the same file"},
      {other, (dir_.path() / "." / "other.txt").string(), "regions report and regions FASTA are the same file"},
  };
  for (const Case& c : cases) {
    args_.regions_output_path = c.report;
    args_.fasta_output_path = c.fasta;
    const Run run = this->run();
    ASSERT_FALSE(run.result) << c.report << " " << c.fasta;
    EXPECT_EQ(run.result.error().message(), c.message);
    EXPECT_EQ(run.output.out, "");
    EXPECT_EQ(testing::read_file(args_.reference_path), reference_bytes);
    EXPECT_FALSE(fs::exists(other));
  }
  // Existing files, one of them reached through a folder link, are the same file as well.
  dir_.write("existing.txt", "keep me");
  // The "again" link points back at the scratch directory, so the two output paths name
  // existing.txt by different routes.
  fs::create_directory_symlink(dir_.path(), dir_.path() / "again");
  args_.regions_output_path = (dir_.path() / "existing.txt").string();
  args_.fasta_output_path = (dir_.path() / "again" / "existing.txt").string();
  const Run run = this->run();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "regions report and regions FASTA are the same file");
  // Its contents survive, so the same-file check ran before the report was opened for writing.
  EXPECT_EQ(testing::read_file(args_.regions_output_path), "keep me");
}

// Two identical device paths are accepted, whereas two identical regular-file paths are rejected
// above.
TEST_F(DiscoveryRun, BothOutputsMayDiscardIntoOneDevice) {
  args_.regions_output_path = "/dev/null";
  args_.fasta_output_path = "/dev/null";
  const Run run = this->run();
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.result->size(), 2u);
}

// Writes to /dev/full fail with "No space left on device". The error appears after the scan banner
// and before the "Contig scan done" line. The FASTA file exists but stays empty.
TEST_F(DiscoveryRun, FullDiskIsAnErrorAfterTheScanStarts) {
  args_.regions_output_path = "/dev/full";
  const Run run = this->run();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "No space left on device (os error 28)");
  EXPECT_NE(run.output.out.find("[2/3] Scanning 2 contig(s)"), std::string::npos);
  EXPECT_EQ(run.output.out.find("Contig scan done"), std::string::npos);
  EXPECT_EQ(testing::read_file(args_.fasta_output_path), "");  // created, then nothing written
}

// The report file is created before the FASTA open fails, and it is removed again when that open
// fails.
TEST_F(DiscoveryRun, MissingOutputFolderFailsAtTheScanAndDestroysNothing) {
  args_.fasta_output_path = (dir_.path() / "no-such-dir" / "regions.fa").string();
  const Run run = this->run();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(args_.regions_output_path));  // created only to be given back

  // An existing report keeps its contents when the FASTA file cannot be created.
  dir_.write("regions.txt", "last run's report");
  // The second run fails the same way, and the existing report keeps its old text instead of being
  // truncated.
  ASSERT_FALSE(this->run().result);
  EXPECT_EQ(testing::read_file(args_.regions_output_path), "last run's report");
}

// A k of 32 throws FatalError rather than returning an error. The inner catch checks the message
// and rethrows, so EXPECT_THROW still sees the exception type.
TEST_F(DiscoveryRun, KmerLengthAboveTheLimitIsFatalOnceARecordIsRead) {
  args_.k = 32;
  EXPECT_THROW(
      {
        try {
          run();
        } catch (const FatalError& error) {
          EXPECT_STREQ(error.what(), "k must be <= 31 for u64 representation");
          throw;
        }
      },
      FatalError);
  EXPECT_FALSE(output_files_exist());
}

// The reference has no record and the comparison file holds only a blank line. The k limit is
// never checked, so the run succeeds with zero contigs and an empty report.
TEST_F(DiscoveryRun, KmerLengthAboveTheLimitWithoutRecordsSucceeds) {
  args_.k = 32;
  args_.reference_path = dir_.write("empty.fa", "");
  fs::remove(fs::path(comparison_dir_) / "c1.fa");
  dir_.write("comparison/empty.fa", "\n");
  const Run run = this->run();
  ASSERT_TRUE(run.result);
  EXPECT_TRUE(run.result->empty());
  EXPECT_NE(run.output.out.find("[2/3] Scanning 0 contig(s)"), std::string::npos);
  EXPECT_EQ(testing::read_file(args_.regions_output_path), "");
}

// The reference is empty, but c1.fa has a record, so the k limit fires while comparison k-mers are
// extracted. The error arrives prefixed with "k-mer extraction thread panicked: ".
TEST_F(DiscoveryRun, KmerLengthAboveTheLimitInAComparisonFileEndsTheExtractionThread) {
  args_.k = 32;
  args_.reference_path = dir_.write("empty.fa", "");
  try {
    run();
    FAIL() << "expected an internal fatal error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "k-mer extraction thread panicked: k must be <= 31 for u64 representation");
  }
  EXPECT_FALSE(output_files_exist());
}

// The reference's k-mers are ACGT CGTT GTTG TTGC TGCA and GGGG. The inclusion genomes hold
// ACGT CGTT GTTG TTGC GGGG and CGTT GTTG TTGC TGCA; the broken one holds everything before its bad
// line and must count for nothing.
class InclusionRun : public DiscoveryRun {
 protected:
  // i2.fasta is written in lower case, so counting it as CGTTGCA relies on case folding. Because
  // broken.fa is in the folder, the banner reports three inclusion files while only two genomes
  // are read.
  void SetUp() override {
    DiscoveryRun::SetUp();
    include_dir_ = (dir_.path() / "include").string();
    fs::create_directory(include_dir_);
    dir_.write("include/i1.fa", ">a\nACGTTGC\n>b\nGGGG\n");
    dir_.write("include/i2.fasta", ">c\ncgttgca\n");
    broken_ = dir_.write("include/broken.fa", ">x\nACGTTGCA\nGGGG\nAC\xFF\n");
    args_.include_dir = include_dir_;
  }

  std::string include_dir_;
  std::string broken_;
};

// At quorum 1.0 a k-mer must be in both readable genomes, ceil(1.0 × 2) = 2. That keeps CGTT GTTG
// TTGC, which form region 1 to 7 in r1. At 0.5 one genome is enough: all six reference k-mers are
// kept, and removing ACGT leaves 5. The inclusion stage runs after the abundance filter and before
// subtraction.
TEST_F(InclusionRun, KeepsTheKmersOfTheQuorumBeforeTheComparisonFilesAndSaysSo) {
  struct Case {
    double quorum;
    std::string summary;
    std::size_t remaining;
    std::vector<Region> r1, r2;
  };
  const std::vector<Case> cases = {
      {1.0,
       "3 candidate k-mers in all 2 inclusion genome(s), 3 retained at quorum 1.0 (in at least 2)",
       3,
       {{"CGTTGC", 1, 7}},
       {}},
      {0.5,
       "3 candidate k-mers in all 2 inclusion genome(s), 6 retained at quorum 0.5 (in at least 1)",
       5,
       {{"CGTTGCA", 1, 8}},
       {{"GGGG", 0, 4}}},
  };
  for (const Case& c : cases) {
    args_.include_quorum = c.quorum;
    const Run run = this->run();
    ASSERT_TRUE(run.result) << run.result.error().message();
    ASSERT_EQ(run.result->size(), 2u);
    EXPECT_EQ((*run.result)[0].regions, c.r1) << c.quorum;
    EXPECT_EQ((*run.result)[1].regions, c.r2) << c.quorum;
    // The count of regions is worked out as each non-empty contig list adding one, because every
    // contig here has at most one region.
    EXPECT_EQ(run.output.out,
              "      After abundance filter (<= 1)  --  6 candidate k-mers retained\n"
              "\n[1/3] Keeping core k-mers  --  3 inclusion file(s)  |  2 thread(s)\n"
              "      Done. Inclusion done  --  " +
                  c.summary +
                  "\n"
                  "      WARNING 1 inclusion file(s) could not be read and were left out\n"
                  "\n[2/3] Subtracting k-mers  --  1 comparison file(s)  |  2 thread(s)\n"
                  "      Done. Subtraction done  --  " +
                  std::to_string(c.remaining) +
                  " exclusive k-mers remaining\n"
                  "\n[2/3] Scanning 2 contig(s) for exclusive regions  (k=4, min-len=0 bp)...\n"
                  "      Done. Contig scan done  --  " +
                  std::to_string(!c.r1.empty() + !c.r2.empty()) +
                  " exclusive region(s) extracted\n"
                  "      Regions report  -->  " +
                  args_.regions_output_path +
                  "\n"
                  "      Regions FASTA   -->  " +
                  args_.fasta_output_path + "\n");
    EXPECT_EQ(run.output.err,
              "    WARNING: Error processing \"" + broken_ + "\": stream did not contain valid UTF-8\n");
  }
}

// Only broken.fa remains. With no readable genome no k-mer is kept, so subtraction reports 0 and
// every contig comes back without regions.
TEST_F(InclusionRun, NoReadableInclusionGenomeKeepsNoKmer) {
  fs::remove(fs::path(include_dir_) / "i1.fa");
  fs::remove(fs::path(include_dir_) / "i2.fasta");
  const Run run = this->run();
  ASSERT_TRUE(run.result) << run.result.error().message();
  for (const ContigRegions& contig : *run.result) EXPECT_TRUE(contig.regions.empty());
  EXPECT_NE(run.output.out.find("\n[1/3] Keeping core k-mers  --  1 inclusion file(s)  |  2 thread(s)\n"
                                "      WARNING 1 inclusion file(s) could not be read and were left out\n"
                                "      WARNING no inclusion genome could be read: no k-mer is retained\n"
                                "\n[2/3] Subtracting k-mers  --  1 comparison file(s)  |  2 thread(s)\n"
                                "      Done. Subtraction done  --  0 exclusive k-mers remaining\n"),
            std::string::npos)
      << run.output.out;
}

// The inclusion folder is checked before anything is printed or any output is created.
TEST_F(InclusionRun, MissingInclusionFolderFailsBeforeAnyOutput) {
  args_.include_dir = (dir_.path() / "no-such-dir").string();
  const Run run = this->run();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(run.output.out, "");
  EXPECT_FALSE(output_files_exist());
}

// inclusion_problem returns an error for an I/O failure. Otherwise it returns a message for a bad
// argument, or nullopt when the arguments are acceptable. The nan case has no inclusion folder, so
// the quorum range (0, 1] is checked even without one. Without read_gzip, g.fa.gz does not count
// as a FASTA file.
TEST_F(InclusionRun, ProblemsOfTheArgumentsAreToldBeforeTheRun) {
  fs::create_directory(dir_.path() / "no-fasta");
  dir_.write("no-fasta/notes.txt", "ACGT");
  dir_.write("no-fasta/g.fa.gz", "");
  struct Case {
    std::optional<std::string> dir;
    double quorum;
    bool read_gzip;
    std::optional<std::string> problem;
  };
  const std::string empty = (dir_.path() / "no-fasta").string();
  const std::vector<Case> cases = {
      {include_dir_, 1.0, false, std::nullopt},
      {include_dir_, 1e-6, false, std::nullopt},
      {std::nullopt, 0.8, false, std::nullopt},
      {empty, 1.0, true, std::nullopt},  // g.fa.gz is listed with gzip
      {include_dir_, 0.0, false, "include_quorum must be above 0 and at most 1, not 0.0"},
      {include_dir_, -0.5, false, "include_quorum must be above 0 and at most 1, not -0.5"},
      {include_dir_, 1.25, false, "include_quorum must be above 0 and at most 1, not 1.25"},
      {std::nullopt, std::nan(""), false, "include_quorum must be above 0 and at most 1, not nan"},
      {empty, 1.0, false, "include_dir \"" + empty + "\" holds no FASTA file (*.fa, *.fas, *.fna, *.fasta)"},
  };
  for (const Case& c : cases) {
    args_.include_dir = c.dir;
    args_.include_quorum = c.quorum;
    args_.read_gzip = c.read_gzip;
    const auto problem = inclusion_problem(args_);
    ASSERT_TRUE(problem) << problem.error().message();
    EXPECT_EQ(*problem, c.problem) << c.quorum;
  }
  // A folder that does not exist is an I/O error, not an argument problem.
  args_.include_dir = (dir_.path() / "no-such-dir").string();
  args_.include_quorum = 1.0;
  const auto missing = inclusion_problem(args_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

// An output inside the inclusion folder is rejected whether it would overwrite a genome or create
// a new FASTA file there. The genome stays unchanged and no new file is left behind.
TEST_F(InclusionRun, OutputsNeverLandAmongTheInclusionGenomes) {
  const std::string genome = testing::read_file(include_dir_ + "/i1.fa");
  struct Case {
    std::string fasta, message;
  };
  for (const Case& c : {Case{include_dir_ + "/i1.fa", "regions FASTA would overwrite an inclusion file"},
                        Case{include_dir_ + "/regions.fa", "regions FASTA would be read as an inclusion file"}}) {
    args_.fasta_output_path = c.fasta;
    const Run run = this->run();
    ASSERT_FALSE(run.result) << c.fasta;
    EXPECT_EQ(run.result.error().message(), c.message);
    EXPECT_EQ(run.output.out, "");
  }
  EXPECT_EQ(testing::read_file(include_dir_ + "/i1.fa"), genome);
  EXPECT_FALSE(fs::exists(include_dir_ + "/regions.fa"));
}

// Results do not depend on the pool's size or on the order in which files finish: each pool size
// runs in a process of its own and must match the plain one-thread computation.
class DiscoveryOnPoolSize : public ::testing::TestWithParam<int> {};

// Runs the full discovery on the lambda example set with the pool size as parameter. It then
// repeats the same steps on one thread: reference candidates, then erasing every comparison k-mer
// record by record, then the contig scan. Both the results and the FASTA outputs must match.
TEST_P(DiscoveryOnPoolSize, MatchesTheSequentialComputation) {
  const auto lambda = testing::genome_set("lambda");
  ASSERT_TRUE(lambda) << "lambda ships in examples/";
  ASSERT_TRUE(parallel::build_global_pool(static_cast<std::uint64_t>(GetParam())));
  testing::ScratchDir dir;
  DiscoveryArgs args;
  args.reference_path = (*lambda / "reference" / "lambda_modified.fasta").string();
  args.sequences_dir = (*lambda / "comparison").string();
  args.k = 21;
  args.num_threads = static_cast<std::uint64_t>(GetParam());
  args.min_region_length = 50;
  args.regions_output_path = (dir.path() / "r.txt").string();
  args.fasta_output_path = (dir.path() / "r.fa").string();
  args.max_abundance = 1;
  Result<std::vector<ContigRegions>> parallel_result = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { parallel_result = discover_exclusive_regions(args); });
  ASSERT_TRUE(parallel_result);

  auto candidates = reference_candidates(args.reference_path, args.k, args.max_abundance);
  ASSERT_TRUE(candidates);
  auto files = seqio::list_sequence_files(args.sequences_dir);
  ASSERT_TRUE(files);
  // The subtraction done plainly, k-mer after k-mer on this thread.
  for (const std::string& path : *files) {
    // value() on a failed open or read throws, which fails the test instead of silently skipping a
    // file.
    seqio::MultiFastaReader reader(File::open_for_reading(path).value());
    seqio::FastaRecord record;
    while (reader.next(record).value())
      for_each_kmer(record.sequence, args.k, [&](std::size_t, KmerCode code) { candidates->erase(code); });
  }
  auto sequential = process_reference_contigs(args.reference_path, *candidates, args.k, args.min_region_length,
                                              (dir.path() / "s.txt").string(), (dir.path() / "s.fa").string());
  ASSERT_TRUE(sequential);
  EXPECT_EQ(*parallel_result, *sequential);
  // A non-empty first contig makes sure the comparison covers real regions and is not two empty
  // results.
  EXPECT_FALSE(parallel_result->front().regions.empty());
  EXPECT_EQ(testing::read_file(args.fasta_output_path), testing::read_file((dir.path() / "s.fa").string()));
}

INSTANTIATE_TEST_SUITE_P(Workers, DiscoveryOnPoolSize, ::testing::Values(1, 2, 3, 8));

}  // namespace
}  // namespace norvane::regions
