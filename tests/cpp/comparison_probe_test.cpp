// The passes of stage 1 over genome files: candidates probed with every comparison file's k-mers
// on the worker pool, and counted over the genomes of an inclusion set, against a plain model
// written with standard containers and k-mer texts; and the comparison pass split into shares
// through the candidate index, as processes on other machines run it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/fatal_error.hpp"
#include "parallel/global_pool.hpp"
#include "regions/candidate_index.hpp"
#include "regions/comparison_probe.hpp"
#include "regions/discovery_run.hpp"
#include "regions/exclusive_kmers.hpp"
#include "regions/inclusion_probe.hpp"
#include "regions/region_scan.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/sequence_dir.hpp"
#include "support/test_support.hpp"

namespace norvane::regions {
namespace {

namespace fs = std::filesystem;
using testing::kmer_text;
using testing::kmer_texts;
using testing::ScratchDir;

// Bases complemented in either case; any other byte stays as it is.
std::string reverse_complement(std::string_view bases) {
  // The text is reversed first and each base then swapped for its complement in place, so "AACg"
  // becomes "gCAA" and then "cGTT"; N and any other byte keep their place in the reversed order.
  std::string reversed(bases.rbegin(), bases.rend());
  for (char& c : reversed) {
    // The position found in "ACGTacgt" picks the complement at the same position in "TGCAtgca", so
    // the case of each base is kept.
    const auto at = std::string_view("ACGTacgt").find(c);
    if (at != std::string_view::npos) c = "TGCAtgca"[at];
  }
  return reversed;
}

// Stage 1 written out with standard containers and k-mer texts.
struct PlainStageOne {
  // Bases per k-mer; a sequence shorter than this yields no k-mer at all.
  std::uint64_t k;
  // When true, a k-mer and its reverse complement are counted, removed and held together.
  bool both_strands;

  // The records of a file, or nothing when any part of it cannot be read.
  static std::optional<std::vector<seqio::FastaRecord>> records_of(const std::string& path, bool read_gzip) {
    // Any failure, whether opening or a record part way through, gives nullopt for the whole file.
    // A file that breaks at its end therefore adds nothing, which is the rule the probes are held
    // to.
    auto file = seqio::InputFile::open(path, read_gzip);
    if (!file) return std::nullopt;
    seqio::MultiFastaReader reader(std::move(*file));
    std::vector<seqio::FastaRecord> records;
    seqio::FastaRecord record;
    for (;;) {
      // The reader fills the same record on every call; true means a record was read, false means
      // the file has ended.
      auto got = reader.next(record);
      if (!got) return std::nullopt;
      if (!*got) return records;
      records.push_back(record);
    }
  }

  template <class Visit>
  void for_each_kmer_text(const std::string& sequence, Visit visit) const {
    // Case is ignored: lower-case bases are upper-cased before windows are taken, so "acgt" and
    // "ACGT" give the same k-mer.
    std::string upper = sequence;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The test is written as start + k <= size so that a sequence shorter than k cannot make size
    // - k wrap around.
    for (std::size_t start = 0; start + k <= upper.size(); ++start) {
      const std::string kmer = upper.substr(start, k);
      // Windows holding N or any other byte are skipped. With k = 4, "ACGTN" yields ACGT at 0 and
      // skips CGTN at 1.
      if (kmer.find_first_not_of("ACGT") == std::string::npos) visit(start, kmer);
    }
  }

  std::set<std::string> exclusive(const std::string& reference, const std::vector<std::string>& comparison,
                                  std::uint32_t max_abundance, bool read_gzip = false) const {
    // The reference must be readable; value() throws otherwise, which ends the test.
    const auto reference_records = records_of(reference, read_gzip).value();
    std::unordered_map<std::string, std::uint32_t> counts;
    for (const auto& record : reference_records)
      for_each_kmer_text(record.sequence, [&](std::size_t, const std::string& kmer) {
        ++counts[kmer];
        // A k-mer that is its own reverse complement, such as ACGT, is counted once per occurrence
        // rather than twice.
        if (both_strands && reverse_complement(kmer) != kmer) ++counts[reverse_complement(kmer)];
      });
    // The abundance filter keeps k-mers seen at most max_abundance times, summing both
    // orientations when both strands are on.
    std::set<std::string> kept;
    for (const auto& [kmer, count] : counts)
      if (count <= max_abundance) kept.insert(kmer);
    // With both strands the counts above also hold k-mers that occur only as a reverse complement.
    std::set<std::string> candidates;
    // Only k-mers that occur on the reference's own strand become candidates, even when a reverse
    // complement passed the abundance filter.
    for (const auto& record : reference_records)
      for_each_kmer_text(record.sequence, [&](std::size_t, const std::string& kmer) {
        if (kept.contains(kmer)) candidates.insert(kmer);
      });
    for (const std::string& path : comparison) {
      const auto records = records_of(path, read_gzip);
      // An unreadable comparison file is skipped whole, as the probe leaves out a file that fails.
      if (!records) continue;
      for (const auto& record : *records)
        for_each_kmer_text(record.sequence, [&](std::size_t, const std::string& kmer) {
          candidates.erase(kmer);
          // With both strands, a comparison k-mer also removes the candidate that is its reverse
          // complement.
          if (both_strands) candidates.erase(reverse_complement(kmer));
        });
    }
    return candidates;
  }

  // The candidates that at least `required` of the readable files hold, each file counted once
  // per k-mer however often it holds it, on either strand with both strands.
  std::set<std::string> core(const std::string& reference, const std::vector<std::string>& genomes,
                             std::uint32_t max_abundance, std::size_t required, bool read_gzip = false) const {
    std::map<std::string, std::size_t> holders;
    for (const std::string& path : genomes) {
      const auto records = records_of(path, read_gzip);
      if (!records) continue;
      // A set per file, so a file holding a k-mer several times, or in both orientations, still
      // counts as one holder.
      std::set<std::string> held;
      for (const auto& record : *records)
        for_each_kmer_text(record.sequence, [&](std::size_t, const std::string& kmer) {
          held.insert(kmer);
          if (both_strands) held.insert(reverse_complement(kmer));
        });
      // Each distinct k-mer of a readable file adds one to its holder count.
      for (const std::string& kmer : held) ++holders[kmer];
    }
    std::set<std::string> kept;
    // With no comparison files, exclusive() yields just the reference candidates after the
    // abundance filter; operator[] gives zero holders to a candidate no genome holds.
    for (const std::string& kmer : exclusive(reference, {}, max_abundance, read_gzip))
      if (holders[kmer] >= required) kept.insert(kmer);
    return kept;
  }

  // The readable files of a list.
  static std::size_t readable(const std::vector<std::string>& files, bool read_gzip) {
    // Counts the files whose records can all be read, the same rule records_of applies elsewhere.
    return static_cast<std::size_t>(std::count_if(
        files.begin(), files.end(), [&](const std::string& path) { return records_of(path, read_gzip).has_value(); }));
  }
};

// A std::set is already in ascending order, so the vector comes out sorted, the form the tests
// compare against kmer_texts.
std::vector<std::string> sorted(const std::set<std::string>& texts) { return {texts.begin(), texts.end()}; }

// Sets up the process-wide pool; a pool set up earlier in this process serves as well.
void ensure_pool(std::uint64_t workers = 2) { (void)parallel::build_global_pool(workers); }

// Records what the probe reports, from whichever thread reports it.
struct FileObserver : DiscoveryObserver {
  // Guards both multisets, since the probe may report files from several worker threads at once.
  std::mutex mutex;
  // Multisets, so a file reported twice shows up twice and fails the expectations.
  std::multiset<std::string> done;
  std::multiset<std::string> failed;
  void comparison_file_done(const std::string& path) override {
    std::lock_guard lock(mutex);
    // Only the file name is kept, so expectations do not depend on where the scratch directory
    // lives.
    done.insert(fs::path(path).filename().string());
  }
  void comparison_file_failed(const std::string& path, const IoError& error) override {
    std::lock_guard lock(mutex);
    failed.insert(fs::path(path).filename().string() + ": " + error.message());
  }
  // Inclusion files are told apart by a mark before their names.
  void inclusion_file_done(const std::string& path) override {
    // The parent directory is kept so that filename() in comparison_file_done yields "+one.fa"
    // with the mark in front.
    comparison_file_done((fs::path(path).parent_path() / ("+" + fs::path(path).filename().string())).string());
  }
  void inclusion_file_failed(const std::string& path, const IoError& error) override {
    comparison_file_failed((fs::path(path).parent_path() / ("+" + fs::path(path).filename().string())).string(), error);
  }
};

class Probe : public ::testing::Test {
 protected:
  // Each test relies on the process-wide pool existing before any probe runs.
  void SetUp() override { ensure_pool(); }

  // A reference whose k-mers each occur once, except GGGG (three times).
  KmerSet candidates(std::uint32_t max_abundance = 10) {
    // Under the default options the tests expect six candidates: AAAC, AACG, ACGT, CGTT, GTTT and
    // GGGG. GGGG occurs three times in GGGGGG, so it survives any max_abundance of at least 3.
    auto set = reference_candidates(dir.write("reference.fa", ">r\nAAACGTTT\n>s\nGGGGGG\n"), 4, max_abundance);
    EXPECT_TRUE(set.has_value());
    return std::move(*set);
  }

  ScratchDir dir;
};

TEST_F(Probe, AKmerInOneComparisonFileIsRemovedWhateverTheAbundance) {
  // one.fa yields TTAC, TACG, ACGT, CGTT and GTTC, which removes ACGT and CGTT; two.fa removes
  // GGGG. AAAC, AACG and GTTT are left.
  const std::vector<std::string> files = {dir.write("one.fa", ">x\nTTACGTTC\n"), dir.write("two.fa", ">y\nGGGG\n")};
  // A limit of 3 sits exactly at GGGG's count; both limits give the same result, so removal does
  // not depend on abundance.
  for (std::uint32_t max_abundance : {3u, 100u}) {
    FileObserver observer;
    const ComparisonProbe probe = probe_comparison_files(candidates(max_abundance), files, 4, observer);
    EXPECT_EQ(kmer_texts(probe.remaining, 4), (std::vector<std::string>{"AAAC", "AACG", "GTTT"}));
    EXPECT_EQ(observer.done, (std::multiset<std::string>{"one.fa", "two.fa"}));
    EXPECT_TRUE(observer.failed.empty());
    // One outcome per file, in the order the files were given, with no error for either.
    EXPECT_EQ(probe.files, (std::vector<ComparisonFileOutcome>{{files[0], std::nullopt}, {files[1], std::nullopt}}));
  }
}

TEST_F(Probe, AReverseComplementRemovesAKmerOnlyWithBothStrands) {
  // No k-mer of this reference is the reverse complement of another one of it. CTGGG holds the
  // reverse complements of CCAG and CCCA; lower case counts the same.
  const std::string reference = dir.write("forward.fa", ">r\nAAACCCAG\n");
  // The reference's five k-mers are AAAC, AACC, ACCC, CCCA and CCAG. CTGG and TGGG, which this
  // file holds, are the reverse complements of CCAG and CCCA.
  const std::vector<std::string> reverse_only = {dir.write("rc.fa", ">x\nctggg\n>y\nCTGGG\n")};
  // A file with no header line still yields AACC, which both cases expect removed.
  const std::vector<std::string> forward = {dir.write("fw.fa", "aacc\n")};
  struct Case {
    bool both_strands;
    std::vector<std::string> after_reverse, after_forward;
  };
  for (const Case& c : {Case{false, {"AAAC", "AACC", "ACCC", "CCAG", "CCCA"}, {"AAAC", "ACCC", "CCAG", "CCCA"}},
                        Case{true, {"AAAC", "AACC", "ACCC"}, {"AAAC", "ACCC"}}}) {
    const DiscoveryOptions options{.both_strands = c.both_strands};
    auto set = reference_candidates(reference, 4, 10, silent_observer(), options);
    ASSERT_TRUE(set.has_value());
    ComparisonProbe probe = probe_comparison_files(std::move(*set), reverse_only, 4, silent_observer(), options);
    EXPECT_EQ(kmer_texts(probe.remaining, 4), c.after_reverse) << "both strands " << c.both_strands;
    // The survivors of one probe are fed into the next, so probes can be chained over several
    // lists of files.
    probe = probe_comparison_files(std::move(probe.remaining), forward, 4, silent_observer(), options);
    EXPECT_EQ(kmer_texts(probe.remaining, 4), c.after_forward) << "both strands " << c.both_strands;
  }
}

TEST_F(Probe, AFileFailingHalfWayRemovesNothing) {
  // broken.fa holds every candidate but GGGG before its bad byte, yet fails as a whole. The
  // missing file and the directory fail to open, and only good.fa's AAAC is removed.
  const std::vector<std::string> files = {
      dir.write("broken.fa", ">x\nAAACGTTT\n>y\nGG\xFFGG\n>z\nGGGG\n"),
      (dir.path() / "missing.fa").string(),
      dir.path().string(),
      dir.write("good.fa", ">w\nAAAC\n"),
  };
  FileObserver observer;
  const ComparisonProbe probe = probe_comparison_files(candidates(), files, 4, observer);
  EXPECT_EQ(kmer_texts(probe.remaining, 4), (std::vector<std::string>{"AACG", "ACGT", "CGTT", "GGGG", "GTTT"}));
  EXPECT_EQ(observer.done, std::multiset<std::string>{"good.fa"});
  const std::string directory_name = dir.path().filename().string();
  EXPECT_EQ(observer.failed, (std::multiset<std::string>{"broken.fa: stream did not contain valid UTF-8",
                                                         "missing.fa: No such file or directory (os error 2)",
                                                         directory_name + ": Is a directory (os error 21)"}));
  // Outcomes stay in input order, one for each listed file, whether or not it failed.
  ASSERT_EQ(probe.files.size(), 4u);
  EXPECT_EQ(probe.files[0].error->message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(probe.files[1].error->message(), "No such file or directory (os error 2)");
  EXPECT_EQ(probe.files[2].error->message(), "Is a directory (os error 21)");
  EXPECT_FALSE(probe.files[3].error.has_value());
}

TEST_F(Probe, EmptyFilesAndNoFilesRemoveNothing) {
  // With no observer passed, the probe runs silently; an empty list removes nothing and leaves all
  // six.
  EXPECT_EQ(probe_comparison_files(candidates(), std::vector<std::string>{}, 4).remaining.size(), 6u);
  FileObserver observer;
  const ComparisonProbe probe =
      probe_comparison_files(candidates(), std::vector<std::string>{dir.write("empty.fa", "")}, 4, observer);
  EXPECT_EQ(probe.remaining.size(), 6u);
  EXPECT_EQ(observer.done, std::multiset<std::string>{"empty.fa"});
}

TEST_F(Probe, EveryFileIsReadAfterTheCandidatesAreGone) {
  // The first file holds every candidate; the files after it must still be read to their end, so
  // that a bad one is reported.
  std::vector<std::string> files = {dir.write("all.fa", ">a\nAAACGTTT\nGGGG\n")};
  // Six more readable files after the one that empties the set, so a probe that stopped early
  // would leave bad.fa unread.
  for (int i = 0; i < 6; ++i) files.push_back(dir.write("more" + std::to_string(i) + ".fa", ">m\nACGT\n"));
  files.push_back(dir.write("bad.fa", ">b\nACGT\nAC\xFF\n"));
  FileObserver observer;
  const ComparisonProbe probe = probe_comparison_files(candidates(), files, 4, observer);
  EXPECT_TRUE(probe.remaining.empty());
  // all.fa and the six others; bad.fa is the only failure.
  EXPECT_EQ(observer.done.size(), 7u);
  EXPECT_EQ(observer.failed, std::multiset<std::string>{"bad.fa: stream did not contain valid UTF-8"});
}

TEST_F(Probe, KmerLengthAboveTheLimitIsFatalOnceARecordIsRead) {
  // A header with an empty sequence still counts as a read record, which is enough to raise the
  // error for k = 32.
  const std::vector<std::string> with_record = {dir.write("one.fa", ">a\n\n")};
  try {
    (void)probe_comparison_files(candidates(), with_record, 32);
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "k must be <= 31 for u64 representation");
  }
  const std::vector<std::string> without_records = {dir.write("none.fa", "\n \n")};
  // Blank lines hold no record, so k = 32 is never checked and all six candidates remain.
  EXPECT_EQ(probe_comparison_files(candidates(), without_records, 32).remaining.size(), 6u);
}

TEST_F(Probe, InclusionCountsOnlyFilesReadToTheirEndAndEachOnce) {
  // Every candidate but GGGG is in one.fa; two.fa holds AAAC twice, AACG and GGGG. The files that
  // cannot be read hold every candidate: had they counted, all six would be core.
  const std::string everything = ">w\nAAACGTTT\nGGGG\n";
  // Dropping the end of the gzip member makes the file fail only after most of its contents have
  // been read.
  const std::string packed = testing::gzip_member(everything);
  const std::string fifo = (dir.path() / "pipe.fa").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.fa");
  // Only one.fa and two.fa.gz are read to their end: one.fa holds AAAC, AACG, ACGT, CGTT and GTTT,
  // and two.fa.gz holds AAAC twice, AACG and GGGG.
  const std::vector<std::string> files = {
      dir.write("one.fa", ">a\nAAACGTTT\n"),
      dir.write("truncated.fa.gz", packed.substr(0, packed.size() - 12)),
      fifo,
      (dir.path() / "folder.fa").string(),
      dir.write("bad-end.fa", everything + ">x\nAC\xFF\n"),
      dir.write("two.fa.gz", testing::gzip_member(">b\nAAACGGGG\n>c\naaac\n")),
  };
  const DiscoveryOptions options{.read_gzip = true};
  struct Case {
    double quorum;
    std::size_t required;
    std::vector<std::string> kept;
  };
  // Of 2 genomes, quorums 1.0 and 0.75 both need 2 holders (0.75 × 2 = 1.5 rounds up to 2), which
  // keeps AAAC and AACG. Quorum 0.5 needs 1 holder, which keeps all six.
  for (const Case& c : {Case{1.0, 2, {"AAAC", "AACG"}}, Case{0.75, 2, {"AAAC", "AACG"}},
                        Case{0.5, 1, {"AAAC", "AACG", "ACGT", "CGTT", "GGGG", "GTTT"}}}) {
    FileObserver observer;
    const InclusionProbe probe = probe_inclusion_files(candidates(), files, 4, c.quorum, observer, options);
    EXPECT_EQ(kmer_texts(probe.kept, 4), c.kept) << c.quorum;
    // The four failing files are left out of the genome count.
    EXPECT_EQ(probe.genomes, 2u);
    EXPECT_EQ(probe.required, c.required);
    EXPECT_EQ(probe.held_by_all, 2u);  // AAAC counts once for two.fa, or it would be held 3 times
    EXPECT_EQ(observer.done, (std::multiset<std::string>{"+one.fa", "+two.fa.gz"}));
    EXPECT_EQ(observer.failed, (std::multiset<std::string>{
                                   "+bad-end.fa: stream did not contain valid UTF-8",
                                   "+folder.fa: Is a directory (os error 21)",
                                   "+pipe.fa: not a regular file",
                                   "+truncated.fa.gz: truncated gzip data",
                               }));
  }

  // No genome read, none listed: nothing can be core, whatever the quorum.
  for (const std::vector<std::string>& none : {std::vector<std::string>{fifo, files[4]}, std::vector<std::string>{}}) {
    // With no genome read, nothing is expected kept, even though required_holders gives 0 for 0
    // genomes; each listed file still gets an outcome.
    const InclusionProbe probe = probe_inclusion_files(candidates(), none, 4, 0.5, silent_observer(), options);
    EXPECT_TRUE(probe.kept.empty());
    EXPECT_EQ(probe.genomes, 0u);
    EXPECT_EQ(probe.held_by_all, 0u);
    EXPECT_EQ(probe.files.size(), none.size());
  }
}

TEST(InclusionQuorum, RequiredHoldersIsTheCeilingOfTheShareWithoutRoundingNoise) {
  struct Case {
    double quorum;
    std::size_t genomes, required;
  };
  // The share is rounded up: 0.8 of 12 is 9.6, so 10; 0.81 of 10 is 8.1, so 9; 0.5 of 3 is 2.
  // Products that are whole numbers in exact arithmetic, such as 0.57 of 100, must give that
  // number and not one more.
  for (const Case& c : {Case{1.0, 10, 10}, Case{1.0, 1, 1}, Case{1.0, 1000003, 1000003}, Case{0.8, 10, 8},
                        Case{0.7, 10, 7}, Case{0.3, 10, 3}, Case{0.1, 30, 3}, Case{0.35, 20, 7}, Case{0.29, 100, 29},
                        Case{0.57, 100, 57}, Case{2.0 / 3.0, 3, 2}, Case{0.8, 12, 10}, Case{0.81, 10, 9},
                        Case{0.5, 3, 2}, Case{1e-9, 10, 1}, Case{0.5, 0, 0}})
    EXPECT_EQ(required_holders(c.quorum, c.genomes), c.required) << c.quorum << " of " << c.genomes;
  // Zero, negative, above one, NaN and infinity are refused, and required_holders throws
  // FatalError on each.
  for (const double quorum : {0.0, -0.5, 1.0000001, std::nan(""), HUGE_VAL}) {
    EXPECT_FALSE(valid_quorum(quorum)) << quorum;
    EXPECT_THROW((void)required_holders(quorum, 10), FatalError) << quorum;
  }
  EXPECT_TRUE(valid_quorum(1.0));
  // Any positive quorum up to 1 is accepted, however small.
  EXPECT_TRUE(valid_quorum(1e-300));
}

// A random genome and comparison genomes derived from it: substitutions, small insertions and
// deletions, lower case, N runs, several records, some on the reverse strand, and a stretch of the
// reference that only some of them keep. Enough files that the pool probes them in several batches.
struct GeneratedSet {
  // Path of the written reference, compressed when the set is.
  std::string reference;
  // Thirteen generated genomes, then a file that fails at its end, with a missing path inserted
  // among them.
  std::vector<std::string> comparison;  // the readable files and two that fail at their end
  // The reference as FASTA text, before any compression.
  std::string reference_text;

  GeneratedSet(const ScratchDir& dir, bool compressed) {
    // A fixed seed, so every run writes the same genomes and the plain model and the probes see
    // the same input.
    std::mt19937_64 random(41);
    const auto base = [&] { return "ACGT"[random() % 4]; };
    std::string genome;
    // 6000 random bases; the reference is split into two records at base 4000.
    for (int i = 0; i < 6000; ++i) genome += base();
    // An inverted repeat: with both strands its k-mers and their reverse complements are all
    // candidates (each twice in the reference, within the abundance of 2).
    genome.replace(5000, 300, reverse_complement(genome.substr(1500, 300)));
    reference_text = testing::fasta({{"ref one", genome.substr(0, 4000)}, {"ref two", genome.substr(4000)}}, 0);
    const auto write = [&](const std::string& name, const std::string& text) {
      // When compressed, every file is written as one gzip member with ".gz" appended to its name.
      return compressed ? dir.write(name + ".gz", testing::gzip_member(text)) : dir.write(name, text);
    };
    reference = write("reference.fa", reference_text);
    fs::create_directory(dir.path() / "comparison");
    // Thirteen copies, each read base by base from the reference with its own edits.
    for (int g = 0; g < 13; ++g) {
      std::string copy;
      for (std::size_t i = 0; i < genome.size(); ++i) {
        // Two islands that no comparison genome shares, and a stretch that only this one lacks.
        if ((i >= 700 && i < 900) || (i >= 4500 && i < 4600)) {
          copy += base();
          continue;
        }
        // Genome g drops 200 bases starting at 1000 + 300g: g = 0 drops 1000 to 1199 and g = 12
        // drops 4600 to 4799. The windows never overlap, so each stretch is missing from one
        // genome only.
        if (i >= 1000 + 300 * static_cast<std::size_t>(g) && i < 1200 + 300 * static_cast<std::size_t>(g)) continue;
        // Out of 1000 rolls: 10 substitute, 2 insert, 2 delete and 1 writes N. The rest copy the
        // base, lower-cased when the roll is below 300.
        const std::uint64_t roll = random() % 1000;
        if (roll < 10) {
          copy += base();  // a substitution (or the same base)
        } else if (roll < 12) {
          copy += genome[i];
          copy += base();  // an insertion
        } else if (roll < 14) {
          continue;  // a deletion
        } else if (roll < 15) {
          copy += 'N';
        } else {
          copy += roll < 300 ? static_cast<char>(std::tolower(genome[i])) : genome[i];
        }
      }
      // Genomes 1, 4, 7 and 10, four of the thirteen, are stored on the reverse strand.
      if (g % 3 == 1) copy = reverse_complement(copy);
      // Each copy is split into two records at its midpoint, so k-mers across the cut are not in
      // the file.
      const std::size_t cut = copy.size() / 2;
      comparison.push_back(
          write("comparison/g" + std::to_string(g) + ".fa",
                testing::fasta({{"c" + std::to_string(g), copy.substr(0, cut)}, {"d", copy.substr(cut)}}, 0)));
    }
    // This file holds the whole reference before it fails: if its marks counted, next to nothing
    // would be left.
    const std::string whole = testing::fasta({{"w", genome}}, 0);
    if (compressed) {
      const std::string packed = testing::gzip_member(whole);
      // The cut gzip member fails as truncated data only after most of the genome has been
      // inflated.
      comparison.push_back(dir.write("comparison/truncated.fa.gz", packed.substr(0, packed.size() - 12)));
    } else {
      comparison.push_back(dir.write("comparison/bad-end.fa", whole + ">x\nAC\xFF\n"));
    }
    // Never written, so it fails to open; inserting it makes 15 listed files in all.
    comparison.insert(comparison.begin() + 5, (dir.path() / "comparison" / "missing.fa").string());
  }
};

// Each pool size runs in a process of its own (ctest runs every case apart); within it the file
// order is shuffled. Every run must keep exactly the plain model's k-mers and report every file.
class ProbeOnPoolSize : public ::testing::TestWithParam<int> {};

// k = 13 asks the filter about whole k-mers; 24 and 31 about parts of them sampled every 5 and 12
// bases, whose k-mers reach past the part, the sampled base, N and the ends of records.
TEST_P(ProbeOnPoolSize, MatchesThePlainModelInAnyFileOrder) {
  // Asserted to succeed, which relies on each parameter running in its own process as the note
  // above says; a pool left from an earlier case could make this fail.
  ASSERT_TRUE(parallel::build_global_pool(static_cast<std::uint64_t>(GetParam())));
  for (const bool compressed : {false, true}) {
    ScratchDir dir;
    GeneratedSet set(dir, compressed);
    // k = 13 takes whole k-mers, while 24 and 31 take the sampled walk described above the test.
    for (const auto& [k, both_strands] :
         {std::pair<std::uint64_t, bool>{13, false}, {13, true}, {24, true}, {31, false}, {31, true}}) {
      const DiscoveryOptions options{.both_strands = both_strands, .read_gzip = compressed};
      const std::string where = std::string(compressed ? "gzip" : "plain") + (both_strands ? ", both strands" : "") +
                                ", k = " + std::to_string(k);
      // The plain model with max_abundance 2, matching the abundance the inverted repeat needs on
      // both strands.
      const auto expected =
          sorted(PlainStageOne{k, both_strands}.exclusive(set.reference, set.comparison, 2, compressed));
      // Guards against a generated set that leaves too little exclusive for the comparison to mean
      // anything.
      ASSERT_GT(expected.size(), 100u) << where;
      std::vector<std::string> files = set.comparison;
      // Seeded by the pool size, so each parameter tries its own orders; the first pass uses the
      // listed order.
      std::mt19937_64 shuffle(GetParam());
      for (int order = 0; order < 3; ++order) {
        auto candidates = reference_candidates(set.reference, k, 2, silent_observer(), options);
        ASSERT_TRUE(candidates) << candidates.error().message();
        const ComparisonProbe probe =
            probe_comparison_files(std::move(*candidates), files, k, silent_observer(), options);
        ASSERT_EQ(kmer_texts(probe.remaining, k), expected) << where << ", order " << order;
        ASSERT_EQ(probe.files.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
          EXPECT_EQ(probe.files[i].path, files[i]);
          const std::string name = fs::path(files[i]).filename().string();
          // Exactly these three files fail; every other file must come back with no error.
          const bool fails = name == "missing.fa" || name == "bad-end.fa" || name == "truncated.fa.gz";
          EXPECT_EQ(probe.files[i].error.has_value(), fails) << name;
        }
        std::shuffle(files.begin(), files.end(), shuffle);
      }
    }
  }
}

// The same generated genomes as an inclusion set, at three quorums. The copies on the reverse
// strand hold next to none of the reference's k-mers on its own strand, so without both strands
// only the half quorum keeps anything. Run with one worker and with eight: the batching it shares
// with the comparison probe is tested at every pool size above, and each case costs half a minute
// under the thread sanitizer.
class InclusionOnPoolSize : public ::testing::TestWithParam<int> {};

TEST_P(InclusionOnPoolSize, MatchesThePlainModelInAnyFileOrder) {
  ASSERT_TRUE(parallel::build_global_pool(static_cast<std::uint64_t>(GetParam())));
  struct Quorum {
    double value;
    std::size_t numerator, denominator;  // the same fraction, for a count in integers
  };
  for (const bool compressed : {false, true}) {
    ScratchDir dir;
    GeneratedSet set(dir, compressed);
    // 13 of the 15 listed files can be read; the missing file and the failing one are left out.
    const std::size_t genomes = PlainStageOne::readable(set.comparison, compressed);
    ASSERT_EQ(genomes, 13u);
    // k = 31 takes the sampled walk; with both strands the table holds canonical codes.
    for (const auto& [k, both_strands] :
         {std::pair<std::uint64_t, bool>{13, false}, {13, true}, {31, false}, {31, true}}) {
      const DiscoveryOptions options{.both_strands = both_strands, .read_gzip = compressed};
      const PlainStageOne plain{k, both_strands};
      // Core with every readable genome required gives the count the probe must report as
      // held_by_all.
      const auto held_by_all = plain.core(set.reference, set.comparison, 2, genomes, compressed);
      for (const Quorum quorum : {Quorum{1.0, 1, 1}, Quorum{0.8, 4, 5}, Quorum{0.5, 1, 2}}) {
        // Integer ceiling of genomes × fraction: for 13 genomes, 4/5 gives (52 + 4) / 5 = 11, 1/2
        // gives (13 + 1) / 2 = 7, and 1/1 gives 13.
        const std::size_t required = (genomes * quorum.numerator + quorum.denominator - 1) / quorum.denominator;
        const auto expected = sorted(plain.core(set.reference, set.comparison, 2, required, compressed));
        const std::string where = std::string(compressed ? "gzip" : "plain") + (both_strands ? ", both strands" : "") +
                                  ", k = " + std::to_string(k) + ", quorum " + std::to_string(quorum.value);
        // Without both strands only 9 copies share the reference's strand, fewer than the 11 or 13
        // that the higher quorums need, so their sets may be tiny and are not checked for size.
        if (both_strands || quorum.value == 0.5) {
          ASSERT_GT(expected.size(), 100u) << where;
        }
        std::vector<std::string> files = set.comparison;
        std::mt19937_64 shuffle(GetParam());
        // Two orders per case keep the run time down under the thread sanitizer.
        for (int order = 0; order < 2; ++order) {
          auto candidates = reference_candidates(set.reference, k, 2, silent_observer(), options);
          ASSERT_TRUE(candidates) << candidates.error().message();
          const InclusionProbe probe =
              probe_inclusion_files(std::move(*candidates), files, k, quorum.value, silent_observer(), options);
          ASSERT_EQ(kmer_texts(probe.kept, k), expected) << where << ", order " << order;
          EXPECT_EQ(probe.genomes, genomes) << where;
          EXPECT_EQ(probe.required, required) << where;
          EXPECT_EQ(probe.held_by_all, held_by_all.size()) << where;
          ASSERT_EQ(probe.files.size(), files.size());
          for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(probe.files[i].path, files[i]);
            const std::string name = fs::path(files[i]).filename().string();
            const bool fails = name == "missing.fa" || name == "bad-end.fa" || name == "truncated.fa.gz";
            EXPECT_EQ(probe.files[i].error.has_value(), fails) << name;
          }
          std::shuffle(files.begin(), files.end(), shuffle);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, ProbeOnPoolSize, ::testing::Values(1, 2, 3, 8));
// One and eight workers only, as explained above the fixture.
INSTANTIATE_TEST_SUITE_P(Workers, InclusionOnPoolSize, ::testing::Values(1, 8));

TEST(RegionDiscovery, MatchesAPlainImplementationOnTheLambdaSet) {
  // The example set is found through a test helper; the test fails if it cannot be found.
  const auto lambda = testing::genome_set("lambda");
  ASSERT_TRUE(lambda) << "lambda ships in examples/";
  ensure_pool();
  const std::string reference = (*lambda / "reference" / "lambda_modified.fasta").string();
  // The comparison directory is listed the way a run lists it, and must hold two files.
  auto comparison = seqio::list_sequence_files((*lambda / "comparison").string());
  ASSERT_TRUE(comparison.has_value());
  ASSERT_EQ(comparison->size(), 2u);
  constexpr std::uint64_t k = 21;
  // Only k-mers that occur once in the reference are candidates.
  constexpr std::uint32_t max_abundance = 1;
  constexpr std::uint64_t min_length = 40;

  for (const bool both_strands : {false, true}) {
    const PlainStageOne plain{k, both_strands};
    const DiscoveryOptions options{.both_strands = both_strands};
    const std::set<std::string> plain_exclusive = plain.exclusive(reference, *comparison, max_abundance);
    auto candidates = reference_candidates(reference, k, max_abundance, silent_observer(), options);
    ASSERT_TRUE(candidates.has_value());
    const KmerSet exclusive =
        probe_comparison_files(std::move(*candidates), *comparison, k, silent_observer(), options).remaining;
    EXPECT_EQ(kmer_texts(exclusive, k), sorted(plain_exclusive)) << "both strands " << both_strands;
    // The planted insertions of 1000 and 200 random bases and the edit junctions survive.
    EXPECT_GT(plain_exclusive.size(), 1000u);

    ScratchDir dir;
    // The regions are written to scratch report and FASTA files; the returned contigs are what is
    // compared.
    auto contigs = process_reference_contigs(reference, exclusive, k, min_length, (dir.path() / "r.txt").string(),
                                             (dir.path() / "r.fa").string());
    ASSERT_TRUE(contigs.has_value());
    const auto reference_records = *PlainStageOne::records_of(reference, false);
    ASSERT_EQ(contigs->size(), reference_records.size());
    for (std::size_t c = 0; c < contigs->size(); ++c) {
      const std::string& sequence = reference_records[c].sequence;
      std::vector<bool> covered(sequence.size(), false);
      // Every base inside an exclusive k-mer's window is marked covered; overlapping windows merge
      // into one run.
      plain.for_each_kmer_text(sequence, [&](std::size_t start, const std::string& kmer) {
        if (plain_exclusive.contains(kmer)) std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(start), k, true);
      });
      std::vector<Region> expected;
      for (std::size_t i = 0; i < sequence.size();) {
        std::size_t end = i;
        while (end < sequence.size() && covered[end]) ++end;
        // A maximal run of covered bases becomes a region [i, end) when it is at least min_length
        // long. Covered bases 10 to 59 give the region (10, 60), 50 bases long.
        if (end > i && end - i >= min_length) expected.push_back({sequence.substr(i, end - i), i, end});
        // When position i is uncovered, end equals i, so the scan moves on by one base rather than
        // stalling.
        i = std::max(end, i + 1);
      }
      EXPECT_EQ((*contigs)[c].regions, expected);
      EXPECT_EQ((*contigs)[c].sequence_length, sequence.size());
      EXPECT_EQ((*contigs)[c].header, reference_records[c].header);
    }
    // The 1000 inserted random bases form one region at least that long.
    const auto& regions = (*contigs)[0].regions;
    EXPECT_TRUE(std::any_of(regions.begin(), regions.end(), [](const Region& r) { return r.end - r.start >= 1000; }));
  }
}

TEST(CandidateIndex, SharesProbedApartAndMergedGiveTheLocalResult) {
  ensure_pool();
  ScratchDir dir;
  GeneratedSet set(dir, false);
  constexpr std::uint64_t k = 15;
  const DiscoveryOptions options{.both_strands = true};

  // max_abundance 1: only k-mers that occur once in the reference are candidates.
  auto candidates = reference_candidates(set.reference, k, 1, silent_observer(), options);
  ASSERT_TRUE(candidates);
  const ComparisonProbe local =
      probe_comparison_files(std::move(*candidates), set.comparison, k, silent_observer(), options);

  // Another process rebuilds the same index from the reference, or loads it from the bytes sent.
  auto index = index_reference_candidates(set.reference, k, 1, options);
  ASSERT_TRUE(index);
  auto received = CandidateIndex::from_bytes(index->to_bytes());
  ASSERT_TRUE(received) << received.error().message();
  EXPECT_EQ(*received, *index);
  EXPECT_EQ(received->k(), k);
  // Codes rise strictly with rank, so a rank names one code and a bitmap over ranks needs no codes
  // of its own.
  for (std::size_t rank = 1; rank < index->size(); ++rank) ASSERT_LT(index->code(rank - 1), index->code(rank));

  // Equal candidates, equal fingerprints; one candidate fewer, another fingerprint.
  EXPECT_EQ(received->fingerprint(), index->fingerprint());
  KmerSet fewer = index->to_set();
  // Removing the code of rank 0 leaves a set one short, which must change the fingerprint.
  fewer.erase(index->code(0));
  EXPECT_NE(CandidateIndex::of(fewer, k).fingerprint(), index->fingerprint());

  // Three shares of files, each probed on its own, their bitmaps sent back and merged. A process
  // probing several shares copies one prepared set for each.
  const std::span<const std::string> files(set.comparison);
  // Prepared once from the received index and handed to the two shares that take it.
  const KmerSet prepared = received->to_set();
  HitBitmap hits(index->size());
  std::vector<ComparisonFileOutcome> outcomes;
  // Shares [0, 4), [4, 5) and [5, 15) over the 15 listed files; the middle share of one file
  // builds its own set from the index instead of using the prepared one.
  for (const auto& [begin, end] : {std::pair{0, 4}, std::pair{4, 5}, std::pair{5, 15}}) {
    const ComparisonShareResult share =
        begin == 4 ? probe_comparison_share(*received, files.subspan(begin, end - begin), 2, options)
                   : probe_comparison_share(*received, prepared, files.subspan(begin, end - begin), 2, options);
    // Each share's bitmap makes the trip through bytes, as it would between processes.
    auto sent = HitBitmap::from_bytes(share.hits.to_bytes());
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(*sent, share.hits);
    // A candidate hit in any share is removed, so merging is an OR over the bitmaps.
    hits |= *sent;
    // Appended in share order, which is file order, so the list can be compared with the local
    // run's outcomes.
    outcomes.insert(outcomes.end(), share.files.begin(), share.files.end());
  }
  ASSERT_EQ(set.comparison.size(), 15u);
  EXPECT_EQ(kmer_texts(index->without(hits), k), kmer_texts(local.remaining, k));
  // Each set bit is one candidate removed, so the bits and the remaining set together cover the
  // whole index.
  EXPECT_EQ(hits.count(), index->size() - local.remaining.size());
  EXPECT_EQ(outcomes, local.files);
  EXPECT_GT(local.remaining.size(), 0u);
  EXPECT_EQ(prepared.size(), index->size());  // the prepared set is copied, never probed itself
}

// Stage 1 split into shares as between processes, but probed here: the index goes out and every share's
// result comes back through their bytes, the last share first.
class SharesProbedHere : public ComparisonShareDispatcher {
 public:
  explicit SharesProbedHere(std::size_t files_per_share) : files_per_share_(files_per_share) {}

 protected:
  void dispatch(std::shared_ptr<const CandidateIndex> index, std::span<const std::string> paths,
                const DiscoveryOptions& options, ComparisonShareMerge& merge) override {
    // The index makes a round trip through bytes, so the shares probe what a remote process would
    // receive.
    const CandidateIndex received = CandidateIndex::from_bytes(index->to_bytes()).value();
    // Shares are cut from the end backwards. With 15 paths and 4 per share they are [11, 15), [7,
    // 11), [3, 7) and [0, 3).
    for (std::size_t end = paths.size(); end > 0;) {
      const std::size_t begin = end > files_per_share_ ? end - files_per_share_ : 0;
      const ComparisonShareResult share =
          probe_comparison_share(received, paths.subspan(begin, end - begin), 2, options);
      // A share the merge refuses ends the run with its message.
      if (auto problem = merge.take(share.to_bytes())) fatal(*problem);
      end = begin;
    }
    // After every share has been taken, any file with no outcome ends the run as well.
    if (auto problem = merge.missing()) fatal(*problem);
  }

 private:
  std::size_t files_per_share_;
};

TEST(ComparisonShareDispatcher, GivesTheRegionsFilesAndConsoleLinesOfTheLocalRun) {
  ScratchDir dir;
  GeneratedSet set(dir, false);
  DiscoveryArgs args;
  args.reference_path = set.reference;
  args.sequences_dir = (dir.path() / "comparison").string();
  args.k = 15;
  args.num_threads = 2;
  args.min_region_length = 20;
  args.regions_output_path = (dir.path() / "regions.txt").string();
  args.fasta_output_path = (dir.path() / "regions.fa").string();
  args.max_abundance = 1;
  args.both_strands = true;
  struct Run {
    // Starts as an error, so a run that never assigns it cannot pass as a success.
    Result<std::vector<ContigRegions>> regions = std::unexpected(IoError::other("not run"));
    testing::CapturedOutput output;
    std::string report, fasta;
    std::set<std::pair<std::string, std::string>> left_out;  // path, message
  };
  const auto run = [&](ComparisonProber& prober) {
    Run run;
    std::mutex mutex;
    // The callback may be called from several threads, so the set is filled under a lock.
    args.file_left_out = [&](const std::string& path, const IoError& error) {
      const std::lock_guard lock(mutex);
      run.left_out.emplace(path, error.message());
    };
    // Both output streams are captured for the whole discovery run.
    run.output = testing::capture_output([&] { run.regions = discover_exclusive_regions(args, prober); });
    run.report = testing::read_file(args.regions_output_path);
    run.fasta = testing::read_file(args.fasta_output_path);
    return run;
  };
  // Lines are compared as a multiset because shares may report files in another order than the
  // local run. A final line without a newline is still kept, and a trailing newline adds no empty
  // line.
  const auto sorted_lines = [](const std::string& text) {
    std::multiset<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.insert(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  };

  const Run local = run(local_prober());
  ASSERT_TRUE(local.regions) << local.regions.error().message();
  ASSERT_FALSE(local.regions->front().regions.empty());
  // The directory holds the thirteen genomes and bad-end.fa; missing.fa was never written, so it
  // is not listed.
  ASSERT_EQ(local.left_out.size(), 1u);  // the file that fails at its end
  // One file per share, four, and a single share holding every file.
  for (const std::size_t files_per_share : {1, 4, 100}) {
    SharesProbedHere shares(files_per_share);
    const Run spread = run(shares);
    ASSERT_TRUE(spread.regions) << spread.regions.error().message();
    EXPECT_EQ(*spread.regions, *local.regions) << files_per_share;
    EXPECT_EQ(spread.output.out, local.output.out) << files_per_share;
    EXPECT_EQ(sorted_lines(spread.output.err), sorted_lines(local.output.err)) << files_per_share;
    EXPECT_EQ(spread.report, local.report);
    EXPECT_EQ(spread.fasta, local.fasta);
    EXPECT_EQ(spread.left_out, local.left_out);
  }
}

// Hears of every file a merge reports.
struct RecordingObserver : DiscoveryObserver {
  void comparison_file_done(const std::string& path) override { files.emplace_back(path, ""); }
  void comparison_file_failed(const std::string& path, const IoError& error) override {
    files.emplace_back(path, error.message());
  }
  std::vector<std::pair<std::string, std::string>> files;
};

TEST(ComparisonShareMerge, TakesSharesInAnyOrderAndRefusesWhatIsNoShareOfTheRun) {
  KmerSet set;
  // Codes 3, 5 and 9 get ranks 0, 1 and 2 in the index.
  for (const KmerCode code : {3u, 5u, 9u}) set.insert(code);
  const CandidateIndex index = CandidateIndex::of(set, 4);
  const std::vector<std::string> paths = {"a.fa", "b.fa", "c.fa"};
  // Builds a result carrying this index's fingerprint and a bitmap of its size, with the given
  // ranks set.
  const auto share = [&](std::vector<ComparisonFileOutcome> files, std::vector<std::size_t> hit = {}) {
    ComparisonShareResult probe{index.fingerprint(), HitBitmap(index.size()), std::move(files)};
    for (const std::size_t rank : hit) probe.hits.set(rank);
    return probe;
  };
  const ComparisonFileOutcome a{"a.fa", std::nullopt}, c{"c.fa", std::nullopt};
  const ComparisonFileOutcome b_failed{"b.fa", IoError::invalid_utf8()};

  struct Case {
    const char* name;
    std::string bytes;
    std::string problem;
  };
  ComparisonShareResult other_candidates = share({a});
  // Flipping one bit of the fingerprint is enough to be refused as other candidates.
  other_candidates.fingerprint ^= 1;
  ComparisonShareResult other_size = share({a});
  other_size.hits = HitBitmap(index.size() + 1);
  // One valid result, cut by one byte for the cut-short case.
  const std::string whole = share({a}).to_bytes();
  const std::vector<Case> refused = {
      {"a bitmap", HitBitmap(3).to_bytes(),
       "a worker sent a result of another kind: comparison share result bytes are malformed: not a comparison share "
       "result of this version"},
      {"cut short", whole.substr(0, whole.size() - 1),
       "a worker sent a result of another kind: comparison share result bytes are malformed: length does not match the "
       "header"},
      {"other candidates", other_candidates.to_bytes(),
       "a worker probed other candidates than this run's: the reference, k, max_abundance and both_strands must be "
       "the same everywhere"},
      {"another run's bitmap", other_size.to_bytes(), "a worker sent a hit bitmap of another run"},
      {"a file not in the run", share({a, {"d.fa", std::nullopt}}).to_bytes(),
       "a worker reported comparison file d.fa, which is not in the run"},
      {"a file twice in a share", share({a, a}).to_bytes(), "a worker reported comparison file a.fa twice"},
  };
  for (const Case& c : refused) {
    RecordingObserver observer;
    // A fresh merge for each case, so one refusal cannot affect the next.
    ComparisonShareMerge merge(index, paths, observer);
    EXPECT_EQ(merge.take(c.bytes), c.problem) << c.name;
    EXPECT_TRUE(observer.files.empty()) << c.name;  // a refused share reports none of its files
  }

  RecordingObserver observer;
  ComparisonShareMerge merge(index, paths, observer);
  // c.fa's share hits rank 2, code 9.
  EXPECT_EQ(merge.take(share({c}, {2}).to_bytes()), std::nullopt);
  // Only a.fa is named, though b.fa has no outcome yet either.
  EXPECT_EQ(merge.missing(), "no outcome came back for comparison file a.fa");
  // A failed file still counts as having an outcome; the hit on rank 0 removes code 3.
  EXPECT_EQ(merge.take(share({a, b_failed}, {0}).to_bytes()), std::nullopt);
  // A file already reported in an earlier share is refused, just as a file repeated within one
  // share is.
  EXPECT_EQ(merge.take(share({a}).to_bytes()), "a worker reported comparison file a.fa twice");
  EXPECT_EQ(merge.missing(), std::nullopt);
  // The observer hears of files in the order their shares were taken, the refused share adding
  // nothing.
  EXPECT_EQ(observer.files, (std::vector<std::pair<std::string, std::string>>{
                                {"c.fa", ""}, {"a.fa", ""}, {"b.fa", "stream did not contain valid UTF-8"}}));
  // Ranks 0 and 2 were hit, so only code 5 is left.
  EXPECT_EQ(kmer_texts(merge.exclusive(), 4), kmer_texts(CandidateIndex::of(set, 4).without([&] {
              HitBitmap hits(3);
              hits.set(0);
              hits.set(2);
              return hits;
            }()),
                                                         4));
  EXPECT_EQ(merge.exclusive().size(), 1u);
}

TEST(CandidateIndex, BytesAreLittleEndianInRankOrder) {
  KmerSet set;
  // Inserted out of order; the index puts them in rank order 0, 7, 0x0302010.
  for (KmerCode code : {0x0302010u, 7u, 0u}) set.insert(code);
  const CandidateIndex index = CandidateIndex::of(set, 12);
  using namespace std::string_literals;
  // The expected bytes follow the order the test's name gives: a header, k, the count, then each
  // code least significant byte first, in rank order.
  const std::string expected = "NVCI\1\0\0\0"s + "\x0C\0\0\0\0\0\0\0"s + "\3\0\0\0\0\0\0\0"s + "\0\0\0\0\0\0\0\0"s +
                               "\7\0\0\0\0\0\0\0"s + "\x10\x20\x30\0\0\0\0\0"s;
  EXPECT_EQ(index.to_bytes(), expected);

  HitBitmap hits(66);
  hits.set(0);
  hits.set(65);
  // 66 bits need two 64-bit words; bit 0 makes the first word 1, and bit 65, bit 1 of the second
  // word, makes it 2.
  EXPECT_EQ(hits.to_bytes(), "NVHB\1\0\0\0"s + "\x42\0\0\0\0\0\0\0"s + "\1\0\0\0\0\0\0\0"s + "\2\0\0\0\0\0\0\0"s);
  EXPECT_EQ(HitBitmap::from_bytes(hits.to_bytes()).value(), hits);
  HitBitmap first_and_last(3);
  first_and_last.set(0);
  first_and_last.set(2);
  // Ranks 0 and 2 removed leave code 7, which reads as ten A's followed by CT.
  EXPECT_EQ(kmer_texts(index.without(first_and_last), 12), (std::vector<std::string>{"AAAAAAAAAACT"}));
}

TEST(CandidateIndex, RefusesBytesThatAreNoIndexOrBitmap) {
  using namespace std::string_literals;
  const std::string head = "NVCI\1\0\0\0"s;
  const auto u64 = [](std::uint64_t value) {
    std::string out;
    // Writes the value least significant byte first, the order the formats use.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // The index is read as tag, version, k, count and then codes; each case breaks one of these.
  const std::vector<Case> index_cases = {
      {"empty", "", "candidate index bytes are malformed: not a candidate index of this version"},
      {"a bitmap", "NVHB\1\0\0\0"s + u64(0) + u64(0),
       "candidate index bytes are malformed: not a candidate index of this version"},
      {"version 2", "NVCI\2\0\0\0"s + u64(4) + u64(0),
       "candidate index bytes are malformed: not a candidate index of this version"},
      {"k above 31", head + u64(32) + u64(0), "candidate index bytes are malformed: k above 31"},
      {"one code short", head + u64(4) + u64(2) + u64(1),
       "candidate index bytes are malformed: length does not match the header"},
      {"a byte too many", head + u64(4) + u64(1) + u64(1) + "x",
       "candidate index bytes are malformed: length does not match the header"},
      {"a count past the bytes", head + u64(4) + u64(~std::uint64_t{0} / 4),
       "candidate index bytes are malformed: length does not match the header"},
      {"code past 4 bases", head + u64(4) + u64(1) + u64(256),
       "candidate index bytes are malformed: a code longer than k bases"},
      {"repeated code", head + u64(4) + u64(2) + u64(9) + u64(9),
       "candidate index bytes are malformed: codes out of order"},
      {"descending codes", head + u64(4) + u64(2) + u64(9) + u64(8),
       "candidate index bytes are malformed: codes out of order"},
  };
  // Every case must be refused with exactly its message.
  for (const Case& c : index_cases) {
    auto index = CandidateIndex::from_bytes(c.bytes);
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error().message(), c.message) << c.name;
  }
  const std::string bitmap_head = "NVHB\1\0\0\0"s;
  // For bitmaps, 65 bits need two words and 64 bits need exactly one; with size 3, the value 8
  // sets bit 3, one past the last valid bit.
  const std::vector<Case> bitmap_cases = {
      {"an index", head + u64(4) + u64(0), "hit bitmap bytes are malformed: not a hit bitmap of this version"},
      {"a word short", bitmap_head + u64(65) + u64(1),
       "hit bitmap bytes are malformed: length does not match the header"},
      {"a word too many", bitmap_head + u64(64) + u64(1) + u64(0),
       "hit bitmap bytes are malformed: length does not match the header"},
      {"a bit past the size", bitmap_head + u64(3) + u64(8),
       "hit bitmap bytes are malformed: bits set beyond its size"},
  };
  for (const Case& c : bitmap_cases) {
    auto bitmap = HitBitmap::from_bytes(c.bytes);
    ASSERT_FALSE(bitmap) << c.name;
    EXPECT_EQ(bitmap.error().message(), c.message) << c.name;
  }
  // A zero-size bitmap with no words, and an empty index, are both accepted.
  EXPECT_TRUE(HitBitmap::from_bytes(bitmap_head + u64(0)).has_value());
  EXPECT_TRUE(CandidateIndex::from_bytes(head + u64(0) + u64(0)).has_value());
}

TEST(CandidateIndex, BitmapsOfAnotherIndexAreRefused) {
  KmerSet set;
  set.insert(1);
  set.insert(2);
  const CandidateIndex index = CandidateIndex::of(set, 4);
  HitBitmap mine(2);
  // Bitmaps of different sizes cannot be merged; the attempt throws rather than growing the
  // bitmap.
  EXPECT_THROW(mine |= HitBitmap(3), FatalError);
  EXPECT_THROW((void)index.without(HitBitmap(3)), FatalError);
  // A bitmap of the right size with no bits set removes nothing.
  EXPECT_EQ(index.without(mine).size(), 2u);
}

}  // namespace
}  // namespace norvane::regions
