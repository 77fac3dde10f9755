// A record searched chunk by chunk: chunks that cover a record find each of its sites exactly once,
// wherever the chunks' ends fall, and a file searched in chunks and batches gives the products of
// the record searched whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "pcr/genome_search.hpp"
#include "pcr/primer_sites.hpp"
#include "support/pcr_oracle.hpp"
#include "support/test_support.hpp"

namespace norvane::pcr {
namespace {

using testing::random_bases;
using testing::reverse_complement;

// A site as the tests compare it: primer, strand, start and mismatches.
using SiteKey = std::tuple<std::uint32_t, Strand, std::uint64_t, std::vector<std::uint32_t>>;

std::vector<SiteKey> keys(const RecordSites& sites) {
  std::vector<SiteKey> out;
  for (const PrimerSite& site : sites.sites) {
    const auto mismatches = sites.mismatches_of(site);
    out.emplace_back(site.primer, site.strand, site.start,
                     std::vector<std::uint32_t>(mismatches.begin(), mismatches.end()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<SiteKey> whole_record_sites(const PrimerIndex& index, const std::string& text) {
  RecordSites sites;
  index.find_sites(text, sites);
  return keys(sites);
}

// The sites of chunks of `chunk_bases` that cover the text, gathered in one RecordSites as the
// search gathers a record's.
std::vector<SiteKey> chunked_sites(const PrimerIndex& index, const std::string& text, std::uint64_t chunk_bases) {
  const ChunkScan scan(index);
  RecordSites sites;
  for (std::uint64_t start = 0; start < text.size(); start += chunk_bases)
    scan.find_sites(text, {start, std::min<std::uint64_t>(text.size(), start + chunk_bases)}, sites);
  return keys(sites);
}

std::string with_mismatch(std::string site, std::size_t at) {
  site[at] = site[at] == 'A' ? 'C' : 'A';
  return site;
}

const std::string kShort = "GATTACAGGCTCTAGCCT";                       // 18 bases
const std::string kLong = "TTGCGGACCATGTCAGTGCAACGTTGCAAGCTTGACCTGA";  // 40 bases

struct ChunkCase {
  const char* name;
  std::size_t length;
  std::uint64_t chunk_bases;
  // Sites planted: the primer (0 short, 1 long), the strand, where it starts, and a mismatch
  // (at that index of the planted text) or none.
  std::vector<std::tuple<int, Strand, std::size_t, int>> sites;
};

class ChunkScanCases : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkScanCases, FindEachSiteOnce) {
  const ChunkCase& c = GetParam();
  const PrimerIndex index(std::vector<PcrPair>{{"p", kShort, kLong}},
                          PcrRule{.max_mismatches = 2, .perfect_3prime = 2});
  std::string text = random_bases(std::mt19937_64(c.length), c.length);
  for (const auto& [primer, strand, start, mismatch] : c.sites) {
    std::string site = primer == 0 ? kShort : kLong;
    if (mismatch >= 0) site = with_mismatch(site, static_cast<std::size_t>(mismatch));
    if (strand == Strand::Reverse) site = reverse_complement(site);
    text.replace(start, site.size(), site);
  }
  const std::vector<SiteKey> expected = whole_record_sites(index, text);
  ASSERT_GE(expected.size(), c.sites.size()) << "every planted site binds";
  EXPECT_EQ(chunked_sites(index, text, c.chunk_bases), expected);
  EXPECT_EQ(ChunkScan(index).overlap(), kLong.size() - 1);
}

constexpr Strand F = Strand::Forward;
constexpr Strand R = Strand::Reverse;

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChunkScanCases,
    ::testing::Values(
        // Sites across each boundary of 100-base chunks on both strands, with and without
        // mismatches, one starting on a boundary and one ending on it.
        ChunkCase{"StraddlingBoundaries",
                  600,
                  100,
                  {{0, F, 90, -1}, {0, R, 195, 4}, {1, F, 280, 10}, {1, R, 365, -1}, {0, F, 500, -1}, {0, R, 482, 1}}},
        // The 40-base primer starting one base before a boundary: found only with an overlap of
        // the longest primer's length - 1 (not the shortest's, nor the seeds' window of 32).
        ChunkCase{"LongPrimerOneBaseBeforeTheBoundary", 300, 100, {{1, F, 99, -1}, {1, R, 199, 12}}},
        ChunkCase{"RecordShorterThanAChunk", 150, 1000, {{0, F, 3, -1}, {1, R, 100, 7}}},
        // 400 bases in chunks of 100: sites at both ends of the record and of its last chunk.
        ChunkCase{
            "RecordAtAChunkMultiple", 400, 100, {{0, F, 0, -1}, {1, R, 300, -1}, {1, F, 340, 5}, {0, R, 382, -1}}},
        ChunkCase{"OneBaseChunks", 200, 1, {{0, F, 10, -1}, {1, R, 60, 3}, {0, R, 182, -1}}},
        ChunkCase{"ChunksAsShortAsTheOverlap", 500, 39, {{1, F, 38, -1}, {1, R, 78, 20}, {0, F, 118, -1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Random records dense with sites of random pairs under random rules, in chunks of every size
// from one base to more than the record: the sites of the record searched whole.
TEST(ChunkScan, RandomRecordsInChunksOfAnySize) {
  std::mt19937_64 random(31);
  std::size_t sites_seen = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> primers;
    for (int p = 0; p < 4; ++p) primers.push_back(random_bases(random, 8 + random() % 33));
    const PcrRule rule{.max_mismatches = static_cast<std::uint32_t>(random() % 4),
                       .perfect_3prime = static_cast<std::uint32_t>(random() % 3)};
    const PrimerIndex index(std::vector<PcrPair>{{"a", primers[0], primers[1]}, {"b", primers[2], primers[3]}}, rule);
    std::string text = random_bases(random, 200 + random() % 800, "ACGTACGTACGTn");
    for (int s = 0; s < 20; ++s) {
      std::string site = primers[random() % 4];
      if (random() % 2) site = reverse_complement(site);
      if (random() % 2) site = with_mismatch(site, random() % site.size());
      text.replace(random() % (text.size() - site.size()), site.size(), site);
    }
    const std::vector<SiteKey> expected = whole_record_sites(index, text);
    sites_seen += expected.size();
    for (const std::uint64_t chunk_bases :
         {std::uint64_t{1}, 1 + random() % 50, 1 + random() % 400, text.size(), text.size() + 1})
      ASSERT_EQ(chunked_sites(index, text, chunk_bases), expected)
          << "round " << round << ", chunks of " << chunk_bases;
  }
  EXPECT_GT(sites_seen, 300u);
}

}  // namespace
}  // namespace norvane::pcr
