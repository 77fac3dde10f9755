/*
 * Tests the k-mer helpers and the KmerSet and KmerCountTable hash tables. for_each_kmer reports
 * each window of k bases as its end offset and a code with two bits per base: A=0, C=1, G=2, T=3,
 * with the first base in the high bits. walk collects those pairs, and walk_naively rebuilds them
 * from scratch for comparison. KmerSet is checked against std::unordered_set under mixed insert,
 * claim, erase and lookup, then for storage growth and shrinking, and for retain_if over a cluster
 * that wraps. KmerCountTable tests cover counting, saturation at kMaxCount, adding reverse
 * complements, and filter_by_abundance, which consumes the table and returns a KmerSet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/fatal_error.hpp"
#include "common/kmer.hpp"
#include "regions/kmer_set.hpp"
#include "support/test_support.hpp"

namespace norvane::regions {
namespace {

using Kmers = std::vector<std::pair<std::size_t, KmerCode>>;

// Keeps the pairs in the order of the callbacks, so comparing with an expected list also checks
// the order of the walk.
Kmers walk(std::string_view sequence, std::uint64_t k) {
  Kmers kmers;
  for_each_kmer(sequence, k, [&](std::size_t end, KmerCode code) { kmers.emplace_back(end, code); });
  return kmers;
}

// The walk as written out: every window of k bytes that are all bases, encoded base by base.
Kmers walk_naively(std::string_view sequence, std::uint64_t k) {
  // Example: "ACGTNACGT" with k = 4 gives windows ending at 3 and 8 only; windows ending at 4 to 7
  // all contain the N.
  Kmers kmers;
  for (std::size_t end = 0; end < sequence.size(); ++end) {
    // end + 1 is the number of bytes up to and including end; fewer than k means no full window
    // fits yet.
    if (end + 1 < k) continue;
    const std::string_view window = sequence.substr(end + 1 - k, k);
    const bool bases_only = std::all_of(window.begin(), window.end(), [](char c) {
      return std::string_view("ACGTacgt").find(c) != std::string_view::npos;
    });
    // With k = 0 the window is empty: a k-mer ends at every base.
    if (!bases_only || (k == 0 && std::string_view("ACGTacgt").find(sequence[end]) == std::string_view::npos)) continue;
    KmerCode code = 0;
    // toupper folds lowercase, and the index in "ACGT" is the two-bit value, added after shifting
    // the earlier bases up.
    for (char c : window) code = code * 4 + std::string_view("ACGT").find(std::toupper(c));
    kmers.emplace_back(end, code);
  }
  return kmers;
}

struct WalkCase {
  const char* name;
  std::string sequence;
  std::uint64_t k;
  Kmers expected;
};

class WalkCases : public ::testing::TestWithParam<WalkCase> {};

// The expected lists are in increasing end offset, so the walk must report windows from left to
// right.
TEST_P(WalkCases, ProducesTheKmersInOffsetOrder) {
  EXPECT_EQ(walk(GetParam().sequence, GetParam().k), GetParam().expected);
}

// 0*64 + 1*16 + 2*4 + 3 gives the value.
constexpr KmerCode kAcgt = 0b00'01'10'11;  // 27
// 31 T's are 31 pairs of one bits, which makes 62 ones.
constexpr KmerCode kAllT31 = (KmerCode{1} << 62) - 1;

// MixedCase shows the window sliding: each step shifts the code left by two bits, drops the base
// that leaves and adds the new base at the bottom (end 4, CGTA, is 01 10 11 00). Any byte other
// than ACGT or acgt restarts the window, including ambiguity letters, gaps, digits, spaces and
// non-ASCII bytes. With k = 0, code 0 is reported at each base and not at N or space.
INSTANTIATE_TEST_SUITE_P(
    Codec, WalkCases,
    ::testing::Values(WalkCase{"OneKmer", "ACGT", 4, {{3, kAcgt}}}, WalkCase{"LowerCaseFolds", "acgt", 4, {{3, kAcgt}}},
                      WalkCase{"MixedCase",
                               "acgtACGT",
                               4,
                               {{3, kAcgt}, {4, 0b01'10'11'00}, {5, 0b10'11'00'01}, {6, 0b11'00'01'10}, {7, kAcgt}}},
                      WalkCase{"NRestartsTheWindow", "ACGTNACGT", 4, {{3, kAcgt}, {8, kAcgt}}},
                      WalkCase{"OverlappingRepeats", "AAAA", 2, {{1, 0}, {2, 0}, {3, 0}}},
                      WalkCase{"AmbiguityLettersAndGaps", "ACRGT-TT*A", 2, {{1, 1}, {4, 0b10'11}, {7, 0b11'11}}},
                      WalkCase{"NonAsciiBytesRestart", "AC\xC3\xA9GT", 2, {{1, 1}, {5, 0b10'11}}},
                      WalkCase{"SpacesAndDigitsRestart", "AC GT1A", 2, {{1, 1}, {4, 0b10'11}}},
                      WalkCase{"ShorterThanK", "ACG", 4, {}}, WalkCase{"Empty", "", 4, {}},
                      WalkCase{"NoRunLongEnough", "ACGNACGNAC", 4, {}}, WalkCase{"KOne", "GxT", 1, {{0, 2}, {2, 3}}},
                      WalkCase{"KZeroGivesCodeZeroAtEveryBase", "AcN T", 0, {{0, 0}, {1, 0}, {4, 0}}},
                      WalkCase{"K31UsesSixtyTwoBits", std::string(32, 'T'), 31, {{30, kAllT31}, {31, kAllT31}}},
                      WalkCase{"K31LastBaseInLowBits", std::string(30, 'A') + "C", 31, {{30, 1}}},
                      WalkCase{"K31FirstBaseInHighBits", "G" + std::string(30, 'A'), 31, {{30, KmerCode{2} << 60}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Walk, MatchesTheNaiveWalkOnRandomText) {
  std::mt19937_64 random(7);
  // The k values include 0, 1 and 31, the largest length check_kmer_length accepts.
  for (std::uint64_t k : {0, 1, 2, 5, 13, 30, 31}) {
    // Mostly bases, with enough other bytes that runs of every length occur.
    const std::string sequence = testing::random_bases(random, 5000, "ACGTACGTACGTacgtNn.-");
    EXPECT_EQ(walk(sequence, k), walk_naively(sequence, k)) << "k = " << k;
  }
}

TEST(Walk, PrefetchedWalkVisitsTheSameKmersInOrder) {
  std::mt19937_64 random(11);
  for (std::size_t length : {0, 3, 16, 17, 40, 1000}) {
    const std::string sequence = testing::random_bases(random, length, "ACGTACGTN");
    Kmers prefetched;
    std::size_t prefetches = 0;
    // The first callback receives each code and the second the end and code. The test requires the
    // second to see exactly the pairs of the plain walk in the same order, and the first to run
    // the same number of times. The lengths include values below, at and just above the template
    // argument 16.
    for_each_kmer_prefetched<16>(
        sequence, 5, [&](KmerCode) { ++prefetches; },
        [&](std::size_t end, KmerCode code) { prefetched.emplace_back(end, code); });
    EXPECT_EQ(prefetched, walk(sequence, 5)) << "length " << length;
    EXPECT_EQ(prefetches, prefetched.size());
  }
}

TEST(KmerLength, AboveThirtyOneIsAFatalError) {
  // The accepted range is 0 to 31; anything above it throws FatalError with the message checked
  // below.
  EXPECT_NO_THROW(check_kmer_length(0));
  EXPECT_NO_THROW(check_kmer_length(31));
  for (std::uint64_t k : {std::uint64_t{32}, std::uint64_t{1} << 40}) {
    try {
      check_kmer_length(k);
      ADD_FAILURE() << "no error for k = " << k;
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), "k must be <= 31 for u64 representation");
    }
  }
}

// The mask has the low 2k bits set: k = 4 gives 8 bits (0xFF), and k = 31 gives the same 62 ones
// as kAllT31.
TEST(KmerMask, KeepsTheLowTwoKBits) {
  EXPECT_EQ(kmer_mask(0), 0u);
  EXPECT_EQ(kmer_mask(1), 0b11u);
  EXPECT_EQ(kmer_mask(4), 0xFFu);
  EXPECT_EQ(kmer_mask(31), kAllT31);
}

// encode_kmer writes the code through its out parameter. It returns false for a non-base byte or
// for more than 31 bases, and lowercase folds to the same code.
TEST(EncodeKmer, AgreesWithTheWalk) {
  KmerCode code = 0;
  ASSERT_TRUE(encode_kmer("aCgT", code));
  EXPECT_EQ(code, kAcgt);
  ASSERT_TRUE(encode_kmer(std::string(31, 't'), code));
  EXPECT_EQ(code, kAllT31);
  EXPECT_FALSE(encode_kmer("ACNT", code));
  EXPECT_FALSE(encode_kmer(std::string(32, 'A'), code));
}

// Random codes of up to 62 bits, with small ones mixed in so that neighbouring homes collide.
std::vector<KmerCode> random_codes(std::mt19937_64& random, std::size_t count) {
  std::vector<KmerCode> codes(count);
  // random() >> 2 keeps the codes below 2^62, the largest a 31-mer code can be.
  for (std::size_t i = 0; i < count; ++i) codes[i] = i % 3 == 0 ? random() % 512 : random() >> 2;
  return codes;
}

// for_each visits the codes in slot order, so they are sorted before being compared.
std::vector<KmerCode> sorted_codes(const KmerSet& set) {
  std::vector<KmerCode> codes;
  set.for_each([&](KmerCode code) { codes.push_back(code); });
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::vector<KmerCode> sorted_codes(const std::unordered_set<KmerCode>& set) {
  std::vector<KmerCode> codes(set.begin(), set.end());
  std::sort(codes.begin(), codes.end());
  return codes;
}

TEST(KmerSet, BehavesLikeASetUnderMixedOperations) {
  std::mt19937_64 random(3);
  KmerSet set;
  std::unordered_set<KmerCode> model;
  const std::vector<KmerCode> pool = random_codes(random, 4000);
  // 60000 draws from 4000 codes make repeated inserts and erases of the same code common. The size
  // must match the model after every operation.
  for (int round = 0; round < 60000; ++round) {
    const KmerCode code = pool[random() % pool.size()];
    switch (random() % 4) {
      case 0:
        EXPECT_EQ(set.insert(code), model.insert(code).second);
        break;
      case 1:
        // A claim finds the code where it is, or places it; find() then reports that slot.
        if (set.full()) break;
        {
          const KmerSet::Claim claim = set.claim(code);
          EXPECT_EQ(claim.inserted, model.insert(code).second);
          // The slot returned by a claim must be the slot find() reports afterwards, whether the
          // code was new or already present.
          EXPECT_EQ(set.find(code), claim.slot);
        }
        break;
      case 2:
        EXPECT_EQ(set.erase(code), model.erase(code) == 1);
        break;
      case 3:
        EXPECT_EQ(set.contains(code), model.contains(code));
        EXPECT_EQ(set.find(code) == KmerSet::kNoSlot, !model.contains(code));
        break;
    }
    // Shrinking every 20000 rounds moves entries to new storage partway through; later lookups
    // must still agree with the model.
    if (round % 20000 == 19999) set.shrink_to_fit();
    ASSERT_EQ(set.size(), model.size());
  }
  EXPECT_EQ(sorted_codes(set), sorted_codes(model));
  for (KmerCode code : pool) EXPECT_EQ(set.contains(code), model.contains(code));
}

// Code 0 and the largest 31-mer code behave as ordinary members: absent at first, inserted once,
// refused a second time, then found.
TEST(KmerSet, HoldsTheExtremeCodes) {
  KmerSet set;
  EXPECT_FALSE(set.contains(0));
  EXPECT_FALSE(set.erase(0));
  EXPECT_TRUE(set.insert(0));
  EXPECT_TRUE(set.insert(kAllT31));
  EXPECT_FALSE(set.insert(0));
  EXPECT_TRUE(set.contains(0));
  EXPECT_TRUE(set.contains(kAllT31));
  EXPECT_EQ(set.size(), 2u);
}

// Reserving 1000 gives a capacity whose three quarters still hold 1000 codes, so inserting them
// causes no growth. After 990 erases, shrinking lowers the capacity but keeps three quarters of it
// at or above the size. Emptying the set and shrinking releases all storage, and the set must
// still accept inserts afterwards.
TEST(KmerSet, StorageGrowsAndShrinksToFit) {
  KmerSet set(1000);
  const std::size_t reserved = set.capacity();
  EXPECT_GE(reserved * 3 / 4, 1000u);
  for (KmerCode code = 0; code < 1000; ++code) set.insert(code);
  EXPECT_EQ(set.capacity(), reserved) << "a reserved set must not grow";
  for (KmerCode code = 0; code < 990; ++code) set.erase(code);
  set.shrink_to_fit();
  EXPECT_LT(set.capacity(), reserved);
  EXPECT_GE(set.capacity() * 3 / 4, set.size());
  EXPECT_EQ(sorted_codes(set), (std::vector<KmerCode>{990, 991, 992, 993, 994, 995, 996, 997, 998, 999}));
  for (KmerCode code = 990; code < 1000; ++code) set.erase(code);
  set.shrink_to_fit();
  EXPECT_EQ(set.capacity(), 0u);
  EXPECT_EQ(set.memory_bytes(), 0u);
  EXPECT_FALSE(set.contains(995));
  EXPECT_TRUE(set.insert(995));
}

TEST(KmerSet, LargeStorageFromTheSystemWorksLikeSmall) {
  // A million slots take 8 MiB, which is mapped from the system rather than taken from the heap;
  // shrinking moves the codes back to heap storage.
  std::mt19937_64 random(19);
  const std::vector<KmerCode> codes = random_codes(random, 700000);
  KmerSet set(codes.size());
  EXPECT_GE(set.memory_bytes(), std::size_t{8} << 20);
  std::unordered_set<KmerCode> model(codes.begin(), codes.end());
  for (KmerCode code : codes) set.insert(code);
  ASSERT_EQ(set.size(), model.size());
  // This loop erases half the codes, and the next loop erases every fourth starting at index 1.
  // About a quarter remain, which is why the shrunk storage must fall under 4 MiB.
  for (std::size_t i = 0; i < codes.size(); i += 2) {
    set.erase(codes[i]);
    model.erase(codes[i]);
  }
  for (std::size_t i = 1; i < codes.size(); i += 4) {
    set.erase(codes[i]);
    model.erase(codes[i]);
  }
  set.shrink_to_fit();
  EXPECT_LT(set.memory_bytes(), std::size_t{4} << 20);
  EXPECT_EQ(sorted_codes(set), sorted_codes(model));
  for (KmerCode code : codes) ASSERT_EQ(set.contains(code), model.contains(code));
}

// Codes below 2^62 whose home in a 64-slot set is one of its last eight slots (the home is the top
// six bits of code * 0x517CC1B727220A95), so that together they form one cluster that wraps
// around to the first slots.
std::vector<KmerCode> codes_homed_in_the_last_slots(std::mt19937_64& random, std::size_t count) {
  std::vector<KmerCode> codes;
  while (codes.size() < count) {
    const KmerCode code = random() >> 2;
    // Only codes whose top six bits of the product are 56 or more are kept.
    if ((code * 0x517CC1B727220A95) >> 58 >= 56) codes.push_back(code);
  }
  return codes;
}

TEST(KmerSet, RetainIfOffersEachCodeOnceAndKeepsAWrappedClusterIntact) {
  // Dropping entries from the middle of a long cluster moves the later ones back, across the end
  // of the storage. Every code must be offered once, at the slot it held before, and every kept
  // code must still be found afterwards.
  std::mt19937_64 random(29);
  const std::vector<KmerCode> cluster = codes_homed_in_the_last_slots(random, 40);
  struct Pattern {
    const char* name;
    bool (*dropped)(std::size_t i);
  };
  // The patterns drop entries at different places in insertion order: alternating, sparse, a
  // leading block, and all but the newest.
  const Pattern patterns[] = {
      {"every second", [](std::size_t i) { return i % 2 == 0; }},
      {"every third but the first", [](std::size_t i) { return i % 3 == 1; }},
      {"the first half", [](std::size_t i) { return i < 20; }},
      {"all but the last", [](std::size_t i) { return i != 39; }},
  };
  for (const Pattern& pattern : patterns) {
    KmerSet set;
    std::unordered_map<KmerCode, std::size_t> index_of;
    for (std::size_t i = 0; i < cluster.size(); ++i) {
      set.insert(cluster[i]);
      index_of[cluster[i]] = i;
    }
    // 40 codes in 64 slots; the home computation in the helper's comment assumes this capacity.
    ASSERT_EQ(set.capacity(), 64u);
    std::unordered_map<KmerCode, std::size_t> slot_before;
    set.for_each_slot([&](std::size_t slot, KmerCode code) { slot_before[code] = slot; });
    // The first slot holds a code whose home is among the last ones: the cluster wraps.
    ASSERT_TRUE(std::any_of(cluster.begin(), cluster.end(), [&](KmerCode code) { return slot_before[code] == 0; }));

    std::unordered_set<KmerCode> expected;
    std::unordered_map<KmerCode, int> offers;
    // retain_if passes each slot and code and keeps the entry when the callback returns true. The
    // checks below require each code to be offered once, at the slot it held before.
    set.retain_if([&](std::size_t slot, KmerCode code) {
      ++offers[code];
      EXPECT_EQ(slot, slot_before[code]) << pattern.name;
      const bool keep = !pattern.dropped(index_of[code]);
      if (keep) expected.insert(code);
      return keep;
    });
    EXPECT_EQ(offers.size(), cluster.size()) << pattern.name;
    for (const auto& [code, times] : offers) EXPECT_EQ(times, 1) << pattern.name;
    EXPECT_EQ(sorted_codes(set), sorted_codes(expected)) << pattern.name;
    for (KmerCode code : cluster) ASSERT_EQ(set.contains(code), expected.contains(code)) << pattern.name;
    // Erasing each kept code must succeed, which shows every entry moved during retain_if can
    // still be reached from its home.
    for (KmerCode code : expected) ASSERT_TRUE(set.erase(code)) << pattern.name;
    EXPECT_TRUE(set.empty()) << pattern.name;
  }
}

TEST(KmerCountTable, CountsEveryOccurrence) {
  std::mt19937_64 random(9);
  const std::vector<KmerCode> pool = random_codes(random, 3000);
  KmerCountTable table;
  std::unordered_map<KmerCode, std::uint32_t> model;
  // 50000 adds spread over 3000 codes give most codes several occurrences. The code 2^61 is
  // outside the pool, so its count is 0.
  for (int i = 0; i < 50000; ++i) {
    const KmerCode code = pool[random() % pool.size()];
    table.add(code);
    ++model[code];
  }
  EXPECT_EQ(table.size(), model.size());
  for (const auto& [code, count] : model) ASSERT_EQ(table.count(code), count);
  std::size_t visited = 0;
  table.for_each([&](KmerCode code, std::uint32_t count) {
    ++visited;
    EXPECT_EQ(model.at(code), count);
  });
  EXPECT_EQ(visited, model.size());
  EXPECT_EQ(table.count(KmerCode{1} << 61), 0u);
}

TEST(KmerCountTable, CountsSaturateInsteadOfWrapping) {
  constexpr std::uint32_t kMax = KmerCountTable::kMaxCount;
  KmerCountTable table;
  table.add(1, kMax - 1);  // one short of the limit: reaches it exactly
  table.add(1);
  table.add(2, kMax - 1);  // goes past the limit
  table.add(2);
  table.add(2);
  table.add(3, kMax);
  table.add(3, 5);
  table.add(4, 0);  // no occurrence: nothing counted
  EXPECT_EQ(table.count(1), kMax);
  EXPECT_EQ(table.count(2), kMax);
  EXPECT_EQ(table.count(3), kMax);
  EXPECT_EQ(table.count(4), 0u);
  EXPECT_EQ(table.size(), 3u);

  // Only the code seen exactly kMaxCount times passes the most permissive filter.
  KmerSet kept = std::move(table).filter_by_abundance(kMax);
  EXPECT_EQ(sorted_codes(kept), std::vector<KmerCode>{1});
}

// Against the reverse complement spelled out as text, for every length and random k-mers.
TEST(ReverseComplementCode, MatchesTheTextualReverseComplement) {
  std::mt19937_64 random(3);
  const auto complement_text = [](const std::string& bases) {
    std::string out(bases.rbegin(), bases.rend());
    for (char& base : out) base = base == 'A' ? 'T' : base == 'C' ? 'G' : base == 'G' ? 'C' : 'A';
    return out;
  };
  // With k = 0 there are no bases, so the complement of code 0 is 0.
  EXPECT_EQ(reverse_complement_code(0, 0), 0u);
  for (std::uint64_t k = 1; k <= kMaxKmerLength; ++k) {
    for (int round = 0; round < 50; ++round) {
      std::string bases;
      for (std::uint64_t i = 0; i < k; ++i) bases += "ACGT"[random() % 4];
      KmerCode code = 0, expected = 0;
      ASSERT_TRUE(encode_kmer(bases, code));
      ASSERT_TRUE(encode_kmer(complement_text(bases), expected));
      ASSERT_EQ(reverse_complement_code(code, k), expected) << bases;
      // Applying the complement twice must give back the original code.
      ASSERT_EQ(reverse_complement_code(expected, k), code) << bases;
    }
  }
}

TEST(KmerCountTable, BothStrandsAddTheReverseComplementsCount) {
  const auto code_of = [](std::string_view bases) {
    KmerCode code = 0;
    EXPECT_TRUE(encode_kmer(bases, code));
    return code;
  };
  constexpr std::uint32_t kMax = KmerCountTable::kMaxCount;
  KmerCountTable table;
  table.add(code_of("AAAC"), 2);  // reverse complement GTTT, counted once
  table.add(code_of("GTTT"), 1);
  table.add(code_of("ACGT"), 3);         // its own reverse complement: one site per occurrence
  table.add(code_of("CCCA"), 4);         // TGGG never seen
  table.add(code_of("AAAA"), kMax - 1);  // with TTTT, past the limit
  table.add(code_of("TTTT"), 5);
  // count_both_strands(4) gives each code its own count plus its reverse complement's. AAAC and
  // GTTT both become 2 + 1 = 3. ACGT is its own reverse complement and keeps 3 rather than
  // doubling. CCCA keeps 4, and no entry is created for TGGG. AAAA's kMax - 1 plus TTTT's 5
  // saturates.
  table.count_both_strands(4);
  EXPECT_EQ(table.count(code_of("AAAC")), 3u);
  EXPECT_EQ(table.count(code_of("GTTT")), 3u);
  EXPECT_EQ(table.count(code_of("ACGT")), 3u);
  EXPECT_EQ(table.count(code_of("CCCA")), 4u);
  EXPECT_EQ(table.count(code_of("TGGG")), 0u);
  EXPECT_EQ(table.count(code_of("AAAA")), kMax);
  // Past the limit means past every filter, even the most permissive one.
  EXPECT_EQ(sorted_codes(std::move(table).filter_by_abundance(kMax)),
            (std::vector<KmerCode>{code_of("AAAC"), code_of("ACGT"), code_of("CCCA"), code_of("GTTT")}));
}

TEST(KmerCountTable, AbundanceFilterKeepsCountsUpToTheLimit) {
  struct Case {
    std::uint32_t max_abundance;
    std::vector<KmerCode> expected;
  };
  // The counts are 10 -> 1, 20 -> 2 and 30 -> 3, and the filter keeps counts at or below
  // max_abundance. With 0 nothing is kept; with kMaxCount every code is.
  for (const Case& c : {Case{0, {}}, Case{1, {10}}, Case{2, {10, 20}}, Case{3, {10, 20, 30}},
                        Case{KmerCountTable::kMaxCount, {10, 20, 30}}}) {
    KmerCountTable table;
    for (KmerCode code : {10, 20, 20, 30, 30, 30}) table.add(code);
    EXPECT_EQ(sorted_codes(std::move(table).filter_by_abundance(c.max_abundance)), c.expected)
        << "max_abundance " << c.max_abundance;
  }
}

TEST(KmerCountTable, AbundanceFilterKeepsEveryLookupWorkingOnABigTable) {
  // Enough codes that clusters form and lose entries in the middle. Dropping a quarter of them
  // keeps the storage, so the entries left behind must be moved in place; dropping half moves
  // them all to smaller storage.
  struct Case {
    std::uint32_t max_abundance;
    bool shrinks;
  };
  for (const Case& c : {Case{3, false}, Case{2, true}}) {
    std::mt19937_64 random(13);
    const std::vector<KmerCode> codes = random_codes(random, 200000);
    KmerCountTable table;
    std::unordered_map<KmerCode, std::uint32_t> counts;
    for (KmerCode code : codes) {
      const std::uint32_t occurrences = 1 + random() % 4;
      table.add(code, occurrences);
      counts[code] += occurrences;
    }
    // The table's capacity before filtering, compared below to see whether the filtered set moved
    // to smaller storage.
    const std::size_t table_capacity = table.capacity();
    std::unordered_set<KmerCode> expected;
    for (const auto& [code, count] : counts)
      if (count <= c.max_abundance) expected.insert(code);

    KmerSet kept = std::move(table).filter_by_abundance(c.max_abundance);
    EXPECT_EQ(kept.size(), expected.size());
    for (const auto& [code, count] : counts) ASSERT_EQ(kept.contains(code), count <= c.max_abundance) << code;
    EXPECT_EQ(sorted_codes(kept), sorted_codes(expected));
    EXPECT_EQ(kept.capacity() < table_capacity, c.shrinks);
    // Whether the storage is kept or shrunk, the set must stay within three quarters full.
    EXPECT_GE(kept.capacity() * 3 / 4, kept.size());
    // Erasing still finds every code after the entries moved.
    for (KmerCode code : expected) ASSERT_TRUE(kept.erase(code));
    EXPECT_TRUE(kept.empty());
  }
}

TEST(KmerCountTable, EmptyTableFiltersToAnEmptySet) {
  // Filtering a temporary table that has no entries gives a set with no storage at all.
  KmerSet kept = KmerCountTable().filter_by_abundance(100);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(kept.capacity(), 0u);
}

}  // namespace
}  // namespace norvane::regions
