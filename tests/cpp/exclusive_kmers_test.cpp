#include <gtest/gtest.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/fatal_error.hpp"
#include "regions/exclusive_kmers.hpp"
#include "regions/kmer.hpp"
#include "regions/region_scan.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/sequence_dir.hpp"
#include "support/test_support.hpp"

namespace norvane::regions {
namespace {

using testing::ScratchDir;

std::string text_of(KmerCode code, std::uint64_t k) {
  std::string text(k, 'A');
  for (std::size_t i = k; i-- > 0; code >>= 2) text[i] = "ACGT"[code & 3];
  return text;
}

// The set's k-mers as sorted texts.
std::vector<std::string> texts_of(const KmerSet& set, std::uint64_t k) {
  std::vector<std::string> texts;
  set.for_each([&](KmerCode code) { texts.push_back(text_of(code, k)); });
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::map<std::string, std::uint32_t> counts_of(const KmerCountTable& table, std::uint64_t k) {
  std::map<std::string, std::uint32_t> counts;
  table.for_each([&](KmerCode code, std::uint32_t count) { counts[text_of(code, k)] = count; });
  return counts;
}

struct CountCase {
  const char* name;
  std::string reference;
  std::uint64_t k;
  std::map<std::string, std::uint32_t> expected;
};

class CountCases : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountCases, CountsEveryOccurrenceOnTheGivenStrand) {
  ScratchDir dir;
  const std::string path = dir.write("reference.fa", GetParam().reference);
  auto counts = count_reference_kmers(path, GetParam().k);
  ASSERT_TRUE(counts.has_value()) << counts.error().message();
  EXPECT_EQ(counts_of(*counts, GetParam().k), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ReferencePass, CountCases,
    ::testing::Values(
        CountCase{"NRestartsTheWindow", ">a\nACGTNACGT\n", 4, {{"ACGT", 2}}},
        CountCase{"CaseFolds", ">a\nacgtACGT\n", 4,
                  {{"ACGT", 2}, {"CGTA", 1}, {"GTAC", 1}, {"TACG", 1}}},
        CountCase{"OverlappingOccurrences", ">a\nAAAA\n", 2, {{"AA", 3}}},
        CountCase{"NoKmerAcrossRecords", ">a\nAC\n>b\nGT\n", 4, {}},
        CountCase{"NoKmerAcrossLineEnds", ">a\nAC\nGT\n", 4, {{"ACGT", 1}}},
        CountCase{"RecordsAddUp", ">a\nACGTT\n>b\nTACGT\n", 4,
                  {{"ACGT", 2}, {"CGTT", 1}, {"TACG", 1}}},
        CountCase{"ReverseComplementIsAnotherKmer", ">a\nAACC\nGGTT\n", 4,
                  {{"AACC", 1}, {"ACCG", 1}, {"CCGG", 1}, {"CGGT", 1}, {"GGTT", 1}}},
        CountCase{"ShortEmptyAndInvalidRecordsAddNothing", ">a\nACG\n>b\n>c\nNNNNRY\n", 4, {}},
        CountCase{"KZeroCountsEveryBaseAsCodeZero", ">a\nAcNG\n", 0, {{"", 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReferencePass, AbundanceFilterAtItsBoundary) {
  ScratchDir dir;
  // AAAC once, ACGT twice (once per record), GGGG three times.
  const std::string reference = dir.write("reference.fa", ">a\nAAACGT\n>b\nACGTGGGGGG\n");
  struct Case {
    std::uint32_t max_abundance;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {"AAAC", "AACG", "CGTG", "GTGG", "TGGG"}},
                        Case{2, {"AAAC", "AACG", "ACGT", "CGTG", "GTGG", "TGGG"}},
                        Case{3, {"AAAC", "AACG", "ACGT", "CGTG", "GGGG", "GTGG", "TGGG"}}}) {
    struct Observer : DiscoveryObserver {
      std::size_t distinct = 0;
      void reference_counted(std::size_t kmers) override { distinct = kmers; }
    } observer;
    auto candidates = reference_candidates(reference, 4, c.max_abundance, observer);
    ASSERT_TRUE(candidates.has_value());
    EXPECT_EQ(texts_of(*candidates, 4), c.expected) << "max_abundance " << c.max_abundance;
    EXPECT_EQ(observer.distinct, 7u) << "distinct k-mers are counted before the filter";
  }
}

TEST(ReferencePass, ErrorsDiscardTheCounts) {
  ScratchDir dir;
  struct Case {
    std::string path;
    const char* message;
  };
  for (const Case& c : {Case{(dir.path() / "missing.fa").string(),
                             "No such file or directory (os error 2)"},
                        Case{dir.path().string(), "Is a directory (os error 21)"},
                        Case{dir.write("bad.fa", ">a\nACGT\n>b\nAC\xC0GT\n"),
                             "stream did not contain valid UTF-8"}}) {
    auto counts = count_reference_kmers(c.path, 4);
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(counts.error().message(), c.message);
    auto candidates = reference_candidates(c.path, 4, 10);
    ASSERT_FALSE(candidates.has_value());
    EXPECT_EQ(candidates.error().message(), c.message);
  }
}

TEST(KmerLengthCheck, FiresAtTheFirstRecordOnly) {
  ScratchDir dir;
  const std::string with_record = dir.write("one.fa", ">a\n\n");
  const std::string without_records = dir.write("none.fa", "\n \n");
  for (auto walk_file : {+[](const std::string& path) { (void)count_reference_kmers(path, 32); },
                         +[](const std::string& path) { (void)extract_kmer_set(path, 32); }}) {
    try {
      walk_file(with_record);
      ADD_FAILURE() << "no fatal error";
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), "k must be <= 31 for u64 representation");
    }
    EXPECT_NO_THROW(walk_file(without_records));
  }
  auto counts = count_reference_kmers(without_records, 32);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->size(), 0u);
}

// Records what the subtraction reports.
struct FileObserver : DiscoveryObserver {
  std::vector<std::string> done;
  std::vector<std::string> failed;
  void comparison_file_done(const std::string& path) override {
    done.push_back(std::filesystem::path(path).filename().string());
  }
  void comparison_file_failed(const std::string& path, const IoError& error) override {
    failed.push_back(std::filesystem::path(path).filename().string() + ": " + error.message());
  }
};

class Subtraction : public ::testing::Test {
 protected:
  // A reference whose k-mers each occur once, except GGGG (three times).
  KmerSet candidates(std::uint32_t max_abundance = 10) {
    auto set = reference_candidates(dir.write("reference.fa", ">r\nAAACGTTT\n>s\nGGGGGG\n"), 4,
                                    max_abundance);
    EXPECT_TRUE(set.has_value());
    return std::move(*set);
  }

  ScratchDir dir;
};

TEST_F(Subtraction, AKmerInOneComparisonFileIsRemovedWhateverTheAbundance) {
  const std::vector<std::string> files = {dir.write("one.fa", ">x\nTTACGTTC\n"),
                                          dir.write("two.fa", ">y\nGGGG\n")};
  for (std::uint32_t max_abundance : {3u, 100u}) {
    KmerSet set = candidates(max_abundance);
    FileObserver observer;
    subtract_comparison_files(set, files, 4, observer);
    EXPECT_EQ(texts_of(set, 4), (std::vector<std::string>{"AAAC", "AACG", "GTTT"}));
    EXPECT_EQ(observer.done, (std::vector<std::string>{"one.fa", "two.fa"}));
    EXPECT_TRUE(observer.failed.empty());
  }
}

TEST_F(Subtraction, AReverseComplementRemovesNothing) {
  // No k-mer of this reference is the reverse complement of another one of it.
  auto set = reference_candidates(dir.write("forward.fa", ">r\nAAACCCAG\n"), 4, 10);
  ASSERT_TRUE(set.has_value());
  const std::vector<std::string> reference_kmers = {"AAAC", "AACC", "ACCC", "CCAG", "CCCA"};
  ASSERT_EQ(texts_of(*set, 4), reference_kmers);
  subtract_comparison_files(
      *set, std::vector<std::string>{dir.write("rc.fa", ">x\nCTGGGTTT\n>y\nctgggttt\n")}, 4);
  EXPECT_EQ(texts_of(*set, 4), reference_kmers);
  subtract_comparison_files(*set, std::vector<std::string>{dir.write("fw.fa", "aacc\n")}, 4);
  EXPECT_EQ(texts_of(*set, 4), (std::vector<std::string>{"AAAC", "ACCC", "CCAG", "CCCA"}));
}

TEST_F(Subtraction, WithBothStrandsAReverseComplementRemovesItsKmer) {
  const DiscoveryOptions both{.both_strands = true};
  auto set = reference_candidates(dir.write("both.fa", ">r\nAAACCCAG\n"), 4, 10, silent_observer(), both);
  ASSERT_TRUE(set.has_value());
  // CTGGG holds the reverse complements of CCAG and CCCA; lower case counts the same.
  subtract_comparison_files(*set, std::vector<std::string>{dir.write("rc.fa", ">x\nctggg\n")}, 4,
                            silent_observer(), both);
  EXPECT_EQ(texts_of(*set, 4), (std::vector<std::string>{"AAAC", "AACC", "ACCC"}));
  // A forward k-mer still removes itself.
  subtract_comparison_files(*set, std::vector<std::string>{dir.write("fw.fa", ">y\nAACC\n")}, 4,
                            silent_observer(), both);
  EXPECT_EQ(texts_of(*set, 4), (std::vector<std::string>{"AAAC", "ACCC"}));
}

TEST_F(Subtraction, WithBothStrandsTheAbundanceCountsTheReverseStrand) {
  // AAAC occurs once, its reverse complement GTTT once: two sites for a primer.
  const std::string reference = dir.write("pair.fa", ">r\nAAACGGGTTT\n");
  auto forward = reference_candidates(reference, 4, 1);
  auto both = reference_candidates(reference, 4, 1, silent_observer(), DiscoveryOptions{.both_strands = true});
  ASSERT_TRUE(forward && both);
  EXPECT_EQ(texts_of(*forward, 4),
            (std::vector<std::string>{"AAAC", "AACG", "ACGG", "CGGG", "GGGT", "GGTT", "GTTT"}));
  // AACG/CGTT, ACGG/CCGT and the others have their reverse complement nowhere in it.
  EXPECT_EQ(texts_of(*both, 4), (std::vector<std::string>{"AACG", "ACGG", "CGGG", "GGGT", "GGTT"}));
}

TEST_F(Subtraction, AFileFailingHalfWayRemovesNothing) {
  const std::vector<std::string> files = {
      dir.write("broken.fa", ">x\nAAACGTTT\n>y\nGG\xFFGG\n>z\nGGGG\n"),
      (dir.path() / "missing.fa").string(),
      dir.path().string(),
      dir.write("good.fa", ">w\nAAAC\n"),
  };
  KmerSet set = candidates();
  FileObserver observer;
  subtract_comparison_files(set, files, 4, observer);
  EXPECT_EQ(texts_of(set, 4), (std::vector<std::string>{"AACG", "ACGT", "CGTT", "GGGG", "GTTT"}));
  EXPECT_EQ(observer.done, std::vector<std::string>{"good.fa"});
  const std::string directory_name = dir.path().filename().string();
  EXPECT_EQ(observer.failed,
            (std::vector<std::string>{"broken.fa: stream did not contain valid UTF-8",
                                      "missing.fa: No such file or directory (os error 2)",
                                      directory_name + ": Is a directory (os error 21)"}));

  auto partial = extract_kmer_set(files[0], 4);
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().message(), "stream did not contain valid UTF-8");
}

TEST_F(Subtraction, EmptyFilesAndNoFilesRemoveNothing) {
  KmerSet set = candidates();
  subtract_comparison_files(set, std::vector<std::string>{}, 4);
  EXPECT_EQ(set.size(), 6u);
  FileObserver observer;
  subtract_comparison_files(set, std::vector<std::string>{dir.write("empty.fa", "")}, 4, observer);
  EXPECT_EQ(set.size(), 6u);
  EXPECT_EQ(observer.done, std::vector<std::string>{"empty.fa"});
}

TEST_F(Subtraction, ResultDoesNotDependOnTheOrderOfFiles) {
  std::mt19937_64 random(21);
  std::string reference = ">r\n";
  for (int i = 0; i < 4000; ++i) reference += "ACGT"[random() % 4];
  const std::string reference_path = dir.write("big.fa", reference + "\n");
  // Each comparison file shares a different stretch of the reference, with random noise around it.
  std::vector<std::string> files;
  for (int f = 0; f < 5; ++f) {
    std::string text = ">c\n" + reference.substr(3 + f * 700, 900) + "N";
    for (int i = 0; i < 500; ++i) text += "ACGT"[random() % 4];
    files.push_back(dir.write("c" + std::to_string(f) + ".fa", text + "\n"));
  }
  std::vector<std::string> first_result;
  std::sort(files.begin(), files.end());
  int orders = 0;
  do {
    auto set = reference_candidates(reference_path, 9, 1000);
    ASSERT_TRUE(set.has_value());
    subtract_comparison_files(*set, files, 9);
    if (orders == 0) {
      first_result = texts_of(*set, 9);
      // The files share about 3700 of the 3992 k-mers between them.
      EXPECT_GT(first_result.size(), 0u);
      EXPECT_LT(first_result.size(), 1000u);
    } else {
      ASSERT_EQ(texts_of(*set, 9), first_result) << "order " << orders;
    }
    ++orders;
  } while (std::next_permutation(files.begin(), files.end()) && orders < 24);
}

// The counts of an independent counter, read from its text dump ("KMER COUNT" lines).
std::optional<std::map<std::string, std::uint32_t>> jellyfish_counts(const std::string& fasta,
                                                                     std::uint64_t k,
                                                                     const ScratchDir& dir) {
  const std::string database = (dir.path() / "counts.jf").string();
  const std::string count = "jellyfish count -m " + std::to_string(k) +
                            " -s 1M -t 1 -o '" + database + "' '" + fasta + "'";
  if (std::system(count.c_str()) != 0) return std::nullopt;
  FILE* dump = popen(("jellyfish dump -c '" + database + "'").c_str(), "r");
  if (dump == nullptr) return std::nullopt;
  std::map<std::string, std::uint32_t> counts;
  char kmer[64];
  unsigned long occurrences = 0;
  while (std::fscanf(dump, "%63s %lu", kmer, &occurrences) == 2)
    counts[kmer] = static_cast<std::uint32_t>(occurrences);
  if (pclose(dump) != 0) return std::nullopt;
  return counts;
}

TEST(ReferencePass, CountsAgreeWithJellyfish) {
  if (std::system("command -v jellyfish >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "jellyfish is not installed";
  std::mt19937_64 random(31);
  // Several records, lower case, N runs and a repeated stretch so that counts above 1 occur.
  std::string fasta;
  const std::string repeat = "ACGTTGCAAGGCTTAACCGGTTAACGTAGCTAGGATCCA";
  for (int record = 0; record < 6; ++record) {
    fasta += ">record " + std::to_string(record) + "\n";
    std::string sequence;
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t roll = random() % 1000;
      sequence += roll < 2 ? 'N' : roll < 300 ? "acgt"[random() % 4] : "ACGT"[random() % 4];
      if (i % 2500 == 0) sequence += repeat;
    }
    for (std::size_t at = 0; at < sequence.size(); at += 70)
      fasta += sequence.substr(at, 70) + "\n";
  }
  ScratchDir dir;
  const std::string path = dir.write("generated.fa", fasta);
  for (std::uint64_t k : {5, 17, 31}) {
    auto expected = jellyfish_counts(path, k, dir);
    ASSERT_TRUE(expected.has_value()) << "jellyfish failed for k = " << k;
    auto counts = count_reference_kmers(path, k);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts_of(*counts, k), *expected) << "k = " << k;
  }
}

// Region discovery written out with standard containers and k-mer texts, for comparison.
struct PlainDiscovery {
  std::uint64_t k;
  std::unordered_map<std::string, std::uint32_t> reference_counts;
  std::unordered_set<std::string> exclusive;

  static std::vector<seqio::FastaRecord> records_of(const std::string& path) {
    auto file = File::open_for_reading(path);
    EXPECT_TRUE(file.has_value());
    seqio::MultiFastaReader reader(std::move(*file));
    std::vector<seqio::FastaRecord> records;
    seqio::FastaRecord record;
    while (reader.next(record).value()) records.push_back(record);
    return records;
  }

  template <class Visit>
  void for_each_kmer_text(const std::string& sequence, Visit visit) const {
    std::string upper = sequence;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::size_t start = 0; start + k <= upper.size(); ++start) {
      const std::string kmer = upper.substr(start, k);
      if (kmer.find_first_not_of("ACGT") == std::string::npos) visit(start, kmer);
    }
  }
};

TEST(RegionDiscovery, MatchesAPlainImplementationOnTheLambdaSet) {
  const auto data = testing::genome_data_dir();
  if (!data || !std::filesystem::is_directory(*data / "lambda")) GTEST_SKIP() << "no genome data";
  const std::string reference = (*data / "lambda" / "reference" / "lambda_modified.fasta").string();
  auto comparison = seqio::list_sequence_files((*data / "lambda" / "comparison").string());
  ASSERT_TRUE(comparison.has_value());
  ASSERT_EQ(comparison->size(), 2u);
  constexpr std::uint64_t k = 21;
  constexpr std::uint32_t max_abundance = 1;
  constexpr std::uint64_t min_length = 40;

  PlainDiscovery plain{k, {}, {}};
  const auto reference_records = PlainDiscovery::records_of(reference);
  for (const auto& record : reference_records)
    plain.for_each_kmer_text(record.sequence, [&](std::size_t, const std::string& kmer) {
      ++plain.reference_counts[kmer];
    });
  for (const auto& [kmer, count] : plain.reference_counts)
    if (count <= max_abundance) plain.exclusive.insert(kmer);
  for (const std::string& path : *comparison)
    for (const auto& record : PlainDiscovery::records_of(path))
      plain.for_each_kmer_text(record.sequence, [&](std::size_t, const std::string& kmer) {
        plain.exclusive.erase(kmer);
      });

  auto exclusive = reference_candidates(reference, k, max_abundance);
  ASSERT_TRUE(exclusive.has_value());
  subtract_comparison_files(*exclusive, *comparison, k);
  std::vector<std::string> expected_kmers(plain.exclusive.begin(), plain.exclusive.end());
  std::sort(expected_kmers.begin(), expected_kmers.end());
  EXPECT_EQ(texts_of(*exclusive, k), expected_kmers);
  // The planted insertions of 1000 and 200 random bases and the edit junctions survive.
  EXPECT_GT(expected_kmers.size(), 1000u);

  ScratchDir dir;
  auto contigs = process_reference_contigs(reference, *exclusive, k, min_length,
                                           (dir.path() / "r.txt").string(),
                                           (dir.path() / "r.fa").string());
  ASSERT_TRUE(contigs.has_value());
  ASSERT_EQ(contigs->size(), reference_records.size());
  for (std::size_t c = 0; c < contigs->size(); ++c) {
    const std::string& sequence = reference_records[c].sequence;
    std::vector<bool> covered(sequence.size(), false);
    plain.for_each_kmer_text(sequence, [&](std::size_t start, const std::string& kmer) {
      if (plain.exclusive.contains(kmer)) std::fill_n(covered.begin() + start, k, true);
    });
    std::vector<Region> expected;
    for (std::size_t i = 0; i < sequence.size();) {
      std::size_t end = i;
      while (end < sequence.size() && covered[end]) ++end;
      if (end > i && end - i >= min_length)
        expected.push_back({sequence.substr(i, end - i), i, end});
      i = std::max(end, i + 1);
    }
    EXPECT_EQ((*contigs)[c].regions, expected);
    EXPECT_EQ((*contigs)[c].sequence_length, sequence.size());
    EXPECT_EQ((*contigs)[c].header, reference_records[c].header);
  }
  // The 1000 inserted random bases form one region at least that long.
  const auto& regions = (*contigs)[0].regions;
  EXPECT_TRUE(std::any_of(regions.begin(), regions.end(),
                          [](const Region& r) { return r.end - r.start >= 1000; }));
}

}  // namespace
}  // namespace norvane::regions
