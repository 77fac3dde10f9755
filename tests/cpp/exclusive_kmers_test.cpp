/*
 * Tests the reference counting pass. count_reference_kmers turns a FASTA file into a table of
 * k-mer counts on the given strand. reference_candidates keeps the k-mers at or below the maximum
 * abundance, reports the distinct count to an observer and can add the reverse strand's
 * occurrences. Cases cover windows that restart at N, case folding, record and line boundaries,
 * table growth, I/O and UTF-8 errors, and the k limit. An external counter serves as a cross-check
 * when it is installed.
 */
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
#include "common/kmer.hpp"
#include "regions/exclusive_kmers.hpp"
#include "regions/region_scan.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/sequence_dir.hpp"
#include "support/test_support.hpp"

namespace norvane::regions {
namespace {

using testing::kmer_text;
using testing::kmer_texts;
using testing::ScratchDir;

// An ordered map of k-mer text makes the comparison independent of the table's iteration order.
std::map<std::string, std::uint32_t> counts_of(const KmerCountTable& table, std::uint64_t k) {
  std::map<std::string, std::uint32_t> counts;
  table.for_each([&](KmerCode code, std::uint32_t count) { counts[kmer_text(code, k)] = count; });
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

// Worked cases: in ACGTNACGT the N ends the window, so ACGT is counted twice and nothing spans the
// N. In acgtACGT the folded text ACGTACGT yields ACGT twice. With k = 0, each of the three valid
// bases in AcNG gives the empty k-mer with code 0, and N gives none.
INSTANTIATE_TEST_SUITE_P(
    ReferencePass, CountCases,
    ::testing::Values(CountCase{"NRestartsTheWindow", ">a\nACGTNACGT\n", 4, {{"ACGT", 2}}},
                      CountCase{"CaseFolds", ">a\nacgtACGT\n", 4, {{"ACGT", 2}, {"CGTA", 1}, {"GTAC", 1}, {"TACG", 1}}},
                      CountCase{"OverlappingOccurrences", ">a\nAAAA\n", 2, {{"AA", 3}}},
                      CountCase{"NoKmerAcrossRecords", ">a\nAC\n>b\nGT\n", 4, {}},
                      CountCase{"NoKmerAcrossLineEnds", ">a\nAC\nGT\n", 4, {{"ACGT", 1}}},
                      CountCase{"RecordsAddUp", ">a\nACGTT\n>b\nTACGT\n", 4, {{"ACGT", 2}, {"CGTT", 1}, {"TACG", 1}}},
                      CountCase{"ReverseComplementIsAnotherKmer",
                                ">a\nAACC\nGGTT\n",
                                4,
                                {{"AACC", 1}, {"ACCG", 1}, {"CCGG", 1}, {"CGGT", 1}, {"GGTT", 1}}},
                      CountCase{"ShortEmptyAndInvalidRecordsAddNothing", ">a\nACG\n>b\n>c\nNNNNRY\n", 4, {}},
                      CountCase{"KZeroCountsEveryBaseAsCodeZero", ">a\nAcNG\n", 0, {{"", 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reference yields AAAC, AACG, ACGT, CGTG, GTGG, TGGG and GGGG: 7 distinct k-mers. A maximum
// of 0 keeps none, and each higher maximum admits the k-mers whose count is at or below it.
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
    // The observer records the distinct count reported before the abundance filter, so it stays 7
    // for every maximum.
    struct Observer : DiscoveryObserver {
      std::size_t distinct = 0;
      void reference_counted(std::size_t kmers) override { distinct = kmers; }
    } observer;
    auto candidates = reference_candidates(reference, 4, c.max_abundance, observer);
    ASSERT_TRUE(candidates.has_value());
    EXPECT_EQ(kmer_texts(*candidates, 4), c.expected) << "max_abundance " << c.max_abundance;
    EXPECT_EQ(observer.distinct, 7u) << "distinct k-mers are counted before the filter";
  }
}

TEST(ReferencePass, ATableGrowingPastItsPresizeKeepsEveryCount) {
  // 18 random records of 1 Mbp and the first one again: 18 million distinct 31-mers, past the
  // table sized up front, with every count kept while it grows and the table no larger than the
  // k-mers need.
  ScratchDir dir;
  std::mt19937_64 random(31);
  std::string text;
  std::string first;
  for (int record = 0; record < 18; ++record) {
    const std::string bases = testing::random_bases(random, 1'000'000);
    if (record == 0) first = bases;
    text += ">r" + std::to_string(record) + "\n" + bases + "\n";
  }
  text += ">again\n" + first + "\n";
  auto counts = count_reference_kmers(dir.write("reference.fa", text), 31);
  ASSERT_TRUE(counts.has_value()) << counts.error().message();
  std::map<std::uint32_t, std::size_t> kmers_counted;  // count -> k-mers
  counts->for_each([&](KmerCode, std::uint32_t count) { ++kmers_counted[count]; });
  // Each 1,000,000-base record holds 1,000,000 - 30 = 999,970 31-mers.
  const std::size_t per_record = 1'000'000 - 30;
  EXPECT_EQ(kmers_counted, (std::map<std::uint32_t, std::size_t>{{1, 17 * per_record}, {2, per_record}}));
  // After growing, the table's capacity must equal what capacity_for gives for its final size, no
  // more.
  EXPECT_EQ(counts->capacity(), KmerSet::capacity_for(counts->size()));
}

TEST(ReferencePass, ErrorsDiscardTheCounts) {
  ScratchDir dir;
  struct Case {
    std::string path;
    const char* message;
  };
  // A missing path, a directory and a record with a bad byte must each fail. Both functions must
  // report the same message and return no partial counts.
  for (const Case& c : {Case{(dir.path() / "missing.fa").string(), "No such file or directory (os error 2)"},
                        Case{dir.path().string(), "Is a directory (os error 21)"},
                        Case{dir.write("bad.fa", ">a\nACGT\n>b\nAC\xC0GT\n"), "stream did not contain valid UTF-8"}}) {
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
  try {
    (void)count_reference_kmers(dir.write("one.fa", ">a\n\n"), 32);
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "k must be <= 31 for u64 representation");
  }
  // Without a header line there is no record, so k = 32 is never checked and the count is empty.
  auto counts = count_reference_kmers(dir.write("none.fa", "\n \n"), 32);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->size(), 0u);
}

TEST(ReferencePass, WithBothStrandsTheAbundanceCountsTheReverseStrand) {
  ScratchDir dir;
  // AAAC occurs once, its reverse complement GTTT once: two sites for a primer.
  const std::string reference = dir.write("pair.fa", ">r\nAAACGGGTTT\n");
  // With both strands, AAAC counts its own occurrence plus its reverse complement GTTT, giving 2.
  // The same holds for GTTT. Both exceed the maximum of 1, while the other five k-mers stay at 1.
  auto forward = reference_candidates(reference, 4, 1);
  auto both = reference_candidates(reference, 4, 1, silent_observer(), DiscoveryOptions{.both_strands = true});
  ASSERT_TRUE(forward && both);
  EXPECT_EQ(kmer_texts(*forward, 4),
            (std::vector<std::string>{"AAAC", "AACG", "ACGG", "CGGG", "GGGT", "GGTT", "GTTT"}));
  // AACG/CGTT, ACGG/CCGT and the others have their reverse complement nowhere in it.
  EXPECT_EQ(kmer_texts(*both, 4), (std::vector<std::string>{"AACG", "ACGG", "CGGG", "GGGT", "GGTT"}));
}

// The counts of an independent counter, read from its text dump ("KMER COUNT" lines).
std::optional<std::map<std::string, std::uint32_t>> jellyfish_counts(const std::string& fasta, std::uint64_t k,
                                                                     const ScratchDir& dir) {
  // Counts with k-mer length k, a 1M hash size and one thread into a database in the scratch
  // directory, then dumps it as "KMER COUNT" text. Any failing command returns nullopt.
  const std::string database = (dir.path() / "counts.jf").string();
  const std::string count =
      "jellyfish count -m " + std::to_string(k) + " -s 1M -t 1 -o '" + database + "' '" + fasta + "'";
  if (std::system(count.c_str()) != 0) return std::nullopt;
  FILE* dump = popen(("jellyfish dump -c '" + database + "'").c_str(), "r");
  if (dump == nullptr) return std::nullopt;
  std::map<std::string, std::uint32_t> counts;
  char kmer[64];
  unsigned long occurrences = 0;
  while (std::fscanf(dump, "%63s %lu", kmer, &occurrences) == 2) counts[kmer] = static_cast<std::uint32_t>(occurrences);
  if (pclose(dump) != 0) return std::nullopt;
  return counts;
}

TEST(ReferencePass, CountsAgreeWithJellyfish) {
  // Skips rather than fails when jellyfish is not found on the PATH.
  if (std::system("command -v jellyfish >/dev/null 2>&1") != 0) GTEST_SKIP() << "jellyfish is not installed";
  std::mt19937_64 random(31);
  // Several records, lower case, N runs and a repeated stretch so that counts above 1 occur.
  std::vector<seqio::FastaRecord> records;
  const std::string repeat = "ACGTTGCAAGGCTTAACCGGTTAACGTAGCTAGGATCCA";
  for (int record = 0; record < 6; ++record) {
    std::string sequence;
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t roll = random() % 1000;
      // About 0.2% of bases are N and about 30% are lower case. A 39-base repeat is inserted every
      // 2500 positions, so some k-mers occur more than once.
      sequence += roll < 2 ? 'N' : roll < 300 ? "acgt"[random() % 4] : "ACGT"[random() % 4];
      if (i % 2500 == 0) sequence += repeat;
    }
    records.push_back({"record " + std::to_string(record), sequence});
  }
  ScratchDir dir;
  // Lines wrap at 70 bases, so many k-mers cross line ends. Those must still count as one
  // sequence.
  const std::string path = dir.write("generated.fa", testing::fasta(records, 70));
  // k values of 5, 17 and 31 check short and long k-mers, including the largest k that still fits
  // in a u64.
  for (std::uint64_t k : {5, 17, 31}) {
    auto expected = jellyfish_counts(path, k, dir);
    ASSERT_TRUE(expected.has_value()) << "jellyfish failed for k = " << k;
    auto counts = count_reference_kmers(path, k);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts_of(*counts, k), *expected) << "k = " << k;
  }
}

}  // namespace
}  // namespace norvane::regions
