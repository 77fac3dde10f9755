// The primer site search against the binding rule applied at every position of both strands.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.hpp"
#include "pcr/primer_sites.hpp"
#include "support/pcr_oracle.hpp"
#include "support/test_support.hpp"

namespace norvane::pcr {
namespace {

using testing::oracle_sites;
using testing::OracleSite;
using testing::reverse_complement;

std::vector<PcrPair> pairs_of(const std::vector<std::string>& primers) {
  std::vector<PcrPair> pairs;
  for (std::size_t i = 0; i < primers.size(); i += 2)
    pairs.push_back({"p" + std::to_string(i), primers[i], primers[i + 1 < primers.size() ? i + 1 : i]});
  return pairs;
}

// The search's sites of one text in the oracle's form, sorted.
std::vector<OracleSite> searched_sites(const PrimerIndex& index, std::string_view text) {
  RecordSites found;
  found.sites.push_back({});  // left over from an earlier record: find_sites appends
  found.clear();
  index.find_sites(text, found);
  std::vector<OracleSite> sites;
  for (const PrimerSite& site : found.sites) {
    const auto mismatches = found.mismatches_of(site);
    sites.push_back({index.primer(site.primer), site.strand == Strand::Reverse, site.start,
                     std::vector<std::uint32_t>(mismatches.begin(), mismatches.end())});
  }
  std::sort(sites.begin(), sites.end());
  return sites;
}

using testing::random_bases;

char other_base(std::mt19937_64& random, char base) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(base)));
  char other = upper;
  while (other == upper) other = "ACGT"[random() % 4];
  return other;
}

// A primer set under `rule` made to stress the filter: random lengths from perfect_3prime + 1 up to
// 40 (shorter and longer than 32 in one set), primers that share their 3' ends (and so seeds),
// palindromes, and the same primer again in lower case.
std::vector<std::string> random_primers(std::mt19937_64& random, const PcrRule& rule) {
  const std::size_t count = 1 + random() % 7;
  auto random_length = [&] { return rule.perfect_3prime + 1 + random() % (40 - rule.perfect_3prime); };
  std::vector<std::string> primers;
  while (primers.size() < count) {
    const std::size_t kind = primers.empty() ? 0 : random() % 5;
    if (kind <= 1) {
      primers.push_back(random_bases(random, random_length()));
    } else if (kind == 2) {  // a relative of an earlier primer: 5' end cut or grown, a base changed
      std::string p = primers[random() % primers.size()];
      if (random() % 2 && p.size() > rule.perfect_3prime + 1)
        p.erase(0, 1 + random() % (p.size() - rule.perfect_3prime - 1));
      else
        p = random_bases(random, random() % 12) + p;
      const std::size_t at = random() % p.size();
      p[at] = other_base(random, p[at]);
      if (p.size() > 40) p.erase(0, p.size() - 40);
      primers.push_back(p);
    } else if (kind == 3) {  // its own reverse complement
      const std::string half = random_bases(random, (random_length() + 1) / 2);
      primers.push_back(half + reverse_complement(half));
    } else {
      std::string p = primers[random() % primers.size()];
      for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      primers.push_back(p);
    }
  }
  return primers;
}

// A text with sites of the primers planted on both strands with 0 to max_mismatches + 1
// substitutions (N and other letters among them, some within the perfect 3' part), in either letter
// case, some of them running off the text's end, over random bases with N and other bytes.
std::string random_text(std::mt19937_64& random, const std::vector<std::string>& primers, const PcrRule& rule) {
  const std::size_t length = random() % 400;
  const std::string_view alphabet = random() % 4 == 0 ? "AC" : random() % 3 == 0 ? "ACGTACGTACGTNNacgtRy -" : "ACGT";
  std::string text = random_bases(random, length, alphabet);
  const std::size_t planted = text.empty() ? 0 : random() % 8;
  for (std::size_t s = 0; s < planted; ++s) {
    const std::string& primer = primers[random() % primers.size()];
    const bool reverse = random() % 2;
    std::string site = reverse ? reverse_complement(primer) : testing::upper_bases(primer);
    const std::size_t substitutions = random() % (rule.max_mismatches + 2);
    for (std::size_t k = 0; k < substitutions; ++k) {
      const std::size_t at = random() % site.size();
      site[at] = random() % 5 == 0 ? "NRn. "[random() % 5] : other_base(random, site[at]);
    }
    if (random() % 3 == 0)
      for (char& c : site) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t start = random() % text.size();
    text.replace(start, std::min(site.size(), text.size() - start), site.substr(0, text.size() - start));
  }
  return text;
}

// Each layout of seed tables and each way of cutting them is checked, whichever ones this machine
// and these primers would choose.
struct SearchWay {
  const char* name;
  SeedCutting cutting;
  SeedLayout layout;
};

class PrimerSites : public ::testing::TestWithParam<SearchWay> {
 protected:
  static PrimerIndex index_of(const std::vector<std::string>& primers, const PcrRule& rule) {
    return PrimerIndex(pairs_of(primers), rule, GetParam().cutting, GetParam().layout);
  }
};

// The search finds exactly the oracle's sites, each once, over random rules, primer sets and texts.
TEST_P(PrimerSites, MatchTheRuleAppliedEverywhere) {
  std::mt19937_64 random(20240611);
  std::size_t sites_seen = 0;
  for (int round = 0; round < 3000; ++round) {
    PcrRule rule;
    rule.max_mismatches = static_cast<std::uint32_t>(random() % 6);
    rule.perfect_3prime = static_cast<std::uint32_t>(random() % 6);
    const std::vector<std::string> primers = random_primers(random, rule);
    const PrimerIndex index = index_of(primers, rule);
    for (int record = 0; record < 3; ++record) {
      const std::string text = random_text(random, primers, rule);
      const std::vector<OracleSite> expected = oracle_sites(text, primers, rule);
      ASSERT_EQ(searched_sites(index, text), expected)
          << "round " << round << ", rule " << rule.max_mismatches << "/" << rule.perfect_3prime << ", text " << text;
      sites_seen += expected.size();
    }
  }
  EXPECT_GT(sites_seen, 10000u) << "the planted sites should mostly bind";
}

// Many primers at the default rule over a long text, so that the filter runs with full tables.
TEST_P(PrimerSites, ManyPrimersOverALongText) {
  std::mt19937_64 random(7);
  const PcrRule rule;
  std::string text = random_bases(random, 60000);
  std::vector<std::string> primers;
  for (int p = 0; p < 60; ++p) {
    const std::size_t length = 18 + random() % 8;
    const std::size_t at = random() % (text.size() - length);
    std::string primer = text.substr(at, length);
    for (std::uint64_t k = random() % 5; k > 0; --k) {
      const std::size_t pos = random() % length;
      primer[pos] = other_base(random, primer[pos]);
    }
    primers.push_back(p % 2 ? reverse_complement(primer) : primer);
  }
  const PrimerIndex index = index_of(primers, rule);
  const std::vector<OracleSite> expected = oracle_sites(text, primers, rule);
  EXPECT_EQ(searched_sites(index, text), expected);
  EXPECT_GT(expected.size(), 30u);
}

using testing::bases_of;

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A primer of `length` letters with `codes` of them IUPAC codes (N among them) at random places, the
// perfect 3' part included, in either case.
std::string degenerate_primer(std::mt19937_64& random, std::size_t length, std::size_t codes) {
  std::string primer = random_bases(random, length);
  for (std::size_t c = 0; c < codes; ++c) primer[random() % length] = "RYSWKMBDHVN"[random() % 11];
  return random() % 4 == 0 ? lower_case(primer) : primer;
}

// A forward site of the primer with `substitutions` mismatches: each letter read as one of its bases,
// then letters at distinct places replaced by a base outside their set, or (always where the primer
// holds N) by N or another byte that is no base.
std::string degenerate_site(std::mt19937_64& random, std::string_view primer, std::size_t substitutions) {
  std::string site;
  for (const char letter : primer) site += bases_of(letter)[random() % bases_of(letter).size()];
  std::vector<std::size_t> places(primer.size());
  for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
  std::shuffle(places.begin(), places.end(), random);
  for (std::size_t k = 0; k < std::min(substitutions, places.size()); ++k) {
    const std::size_t at = places[k];
    std::string outside;
    for (const char base : std::string_view("ACGT"))
      if (bases_of(primer[at]).find(base) == std::string_view::npos) outside += base;
    site[at] = outside.empty() || random() % 5 == 0 ? "NNRn-"[random() % 5] : outside[random() % outside.size()];
  }
  return site;
}

// Degenerate primers under one rule: lengths from 8 to 40 (or just past the perfect part), 1 to 4
// codes each, one with a code in the perfect 3' part, a plain primer and a degenerate copy of it
// (which share seeds), and one at the most codes a primer may hold, N among them, near its 3' end.
std::vector<std::string> degenerate_primers(std::mt19937_64& random, const PcrRule& rule) {
  auto random_length = [&] { return std::max<std::size_t>(8 + random() % 33, rule.perfect_3prime + 1); };
  std::vector<std::string> primers;
  for (std::size_t p = 1 + random() % 3; p > 0; --p)
    primers.push_back(degenerate_primer(random, random_length(), 1 + random() % 4));
  std::string coded_end = random_bases(random, random_length());
  coded_end[coded_end.size() - 1 - random() % std::max<std::uint32_t>(rule.perfect_3prime, 1)] = "RYN"[random() % 3];
  primers.push_back(coded_end);
  const std::string plain = random_bases(random, random_length());
  std::string relative = plain;
  relative[random() % relative.size()] = "RYSWKMBDHVN"[random() % 11];
  primers.push_back(plain);
  primers.push_back(relative);
  if (random() % 4 == 0) {
    std::string many =
        random_bases(random, std::max<std::size_t>(kMostDegenerateBases + 2 + random() % 16, rule.perfect_3prime + 1));
    for (std::size_t c = 0; c < kMostDegenerateBases; ++c) many[many.size() - 1 - c] = c % 3 == 0 ? 'N' : "RYK"[c % 3];
    primers.push_back(many);
  }
  return primers;
}

// A text over random bases (now and then with N, other bytes and lower case) holding sites of the
// primers on both strands with 0 to max_mismatches + 1 mismatches, some running off the text's end.
std::string text_with_degenerate_sites(std::mt19937_64& random, const std::vector<std::string>& primers,
                                       const PcrRule& rule) {
  const std::string_view alphabet = random() % 3 == 0 ? "ACGTACGTACGTNacgtR" : "ACGT";
  std::string text = random_bases(random, 20 + random() % 400, alphabet);
  for (std::size_t s = random() % 10; s > 0; --s) {
    const std::string& primer = primers[random() % primers.size()];
    std::string site = degenerate_site(random, primer, random() % (rule.max_mismatches + 2));
    if (random() % 2 == 0) site = reverse_complement(site);
    if (random() % 3 == 0) site = lower_case(site);
    const std::size_t start = random() % text.size();
    text.replace(start, std::min(site.size(), text.size() - start), site.substr(0, text.size() - start));
  }
  return text;
}

// Every rule of 0 to 4 mismatches and 0 to 3 perfect 3' bases: the search finds exactly the
// oracle's sites of degenerate primers, each once.
TEST_P(PrimerSites, OfDegeneratePrimersMatchTheRuleAppliedEverywhere) {
  std::mt19937_64 random(20250301);
  for (std::uint32_t max_mismatches = 0; max_mismatches <= 4; ++max_mismatches)
    for (std::uint32_t perfect_3prime = 0; perfect_3prime <= 3; ++perfect_3prime) {
      const PcrRule rule{.max_mismatches = max_mismatches, .perfect_3prime = perfect_3prime, .max_product = 100};
      std::size_t sites_seen = 0, with_mismatches = 0, reverse = 0;
      for (int round = 0; round < 40; ++round) {
        const std::vector<std::string> primers = degenerate_primers(random, rule);
        const PrimerIndex index = index_of(primers, rule);
        for (int record = 0; record < 3; ++record) {
          const std::string text = text_with_degenerate_sites(random, primers, rule);
          const std::vector<OracleSite> expected = oracle_sites(text, primers, rule);
          ASSERT_EQ(searched_sites(index, text), expected)
              << "rule " << max_mismatches << "/" << perfect_3prime << ", round " << round << ", text " << text;
          sites_seen += expected.size();
          for (const OracleSite& site : expected) {
            with_mismatches += !site.mismatches.empty();
            reverse += site.reverse;
          }
        }
      }
      // The planted sites mostly bind, on both strands, with mismatches where the rule allows them.
      EXPECT_GT(sites_seen, 100u) << max_mismatches << "/" << perfect_3prime;
      EXPECT_GT(reverse, sites_seen / 4) << max_mismatches << "/" << perfect_3prime;
      if (max_mismatches > 0) {
        EXPECT_GT(with_mismatches, sites_seen / 4) << max_mismatches << "/" << perfect_3prime;
      }
    }
}

// Many degenerate primers at the default rule over a long text, so that their codes fill the tables.
TEST_P(PrimerSites, ManyDegeneratePrimersOverALongText) {
  std::mt19937_64 random(8);
  const PcrRule rule;
  std::string text = random_bases(random, 60000);
  std::vector<std::string> primers;
  for (int p = 0; p < 60; ++p) {
    const std::size_t length = 18 + random() % 8;
    std::string primer = degenerate_primer(random, length, random() % 5);
    text.replace(random() % (text.size() - length), length,
                 p % 2 ? reverse_complement(degenerate_site(random, primer, random() % 5))
                       : degenerate_site(random, primer, random() % 5));
    primers.push_back(primer);
  }
  const PrimerIndex index = index_of(primers, rule);
  const std::vector<OracleSite> expected = oracle_sites(text, primers, rule);
  EXPECT_EQ(searched_sites(index, text), expected);
  EXPECT_GT(expected.size(), 30u);
}

// Thousands of primers take larger seed tables than a few dozen do: the sites of the whole set are
// those of its parts of 100 primers each searched alone (each part as in the tests above).
TEST_P(PrimerSites, ThousandsOfPrimersFindTheSitesOfTheirParts) {
  std::mt19937_64 random(11);
  const PcrRule rule;
  const std::string text = random_bases(random, 200000);
  std::vector<std::string> primers;
  for (int p = 0; p < 6000; ++p) {
    std::string primer = p % 3 ? random_bases(random, 20) : text.substr(random() % (text.size() - 20), 20);
    for (std::uint64_t k = random() % 4; k > 0; --k) {
      const std::size_t pos = random() % (primer.size() - 2);
      primer[pos] = other_base(random, primer[pos]);
    }
    primers.push_back(p % 2 ? reverse_complement(primer) : primer);
  }
  std::vector<OracleSite> parts;
  for (std::size_t first = 0; first < primers.size(); first += 100) {
    const std::vector<std::string> part(primers.begin() + first, primers.begin() + first + 100);
    for (const OracleSite& site : searched_sites(index_of(part, rule), text)) parts.push_back(site);
  }
  std::sort(parts.begin(), parts.end());
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());  // a primer drawn twice
  EXPECT_EQ(searched_sites(index_of(primers, rule), text), parts);
  EXPECT_GT(parts.size(), 1500u);
}

INSTANTIATE_TEST_SUITE_P(Ways, PrimerSites,
                         ::testing::Values(SearchWay{"Cheapest", SeedCutting::Fastest, SeedLayout::Cheapest},
                                           SearchWay{"GappedFastest", SeedCutting::Fastest, SeedLayout::Gapped},
                                           SearchWay{"GappedPortable", SeedCutting::Portable, SeedLayout::Gapped},
                                           SearchWay{"Contiguous", SeedCutting::Fastest, SeedLayout::Contiguous}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RuleCase {
  const char* name;
  std::string text;
  std::vector<OracleSite> sites;
};

// The rule at its edges, for the primer CAGTTGACCA under 2 mismatches and 2 perfect 3' bases.
TEST(PrimerSiteRule, AtItsEdges) {
  const std::string primer = "CAGTTGACCA";  // reverse complement TGGTCAACTG
  const PcrRule rule{.max_mismatches = 2, .perfect_3prime = 2, .max_product = 100};
  const PrimerIndex index(pairs_of({primer, primer}), rule);
  const std::vector<RuleCase> cases = {
      {"exact, lower case", "ttcagttgaccatt", {{primer, false, 2, {}}}},
      {"two mismatches", "TTCTGTTGAGCATT", {{primer, false, 2, {2, 8}}}},
      {"three mismatches", "TTCTGTAGAGCATT", {}},
      {"mismatch next to the perfect part", "CAGTTGAGCA", {{primer, false, 0, {2}}}},
      {"mismatch in the perfect part", "CAGTTGACCT", {}},
      {"N counts as a mismatch", "CAGTNGACCA", {{primer, false, 0, {5}}}},
      {"IUPAC letter counts as a mismatch", "CAGTTGRCCA", {{primer, false, 0, {3}}}},
      {"reverse strand, 3' end at the left", "xTGGTCAACTGx", {{primer, true, 1, {}}}},
      {"reverse strand, mismatch at distance 2", "TGATCAACTG", {{primer, true, 0, {2}}}},
      {"reverse strand, mismatch at distance 1", "TCGTCAACTG", {}},
      {"cut by the record's end", "TTCAGTTGACC", {}},
      {"reverse cut by the record's end", "TGGTCAACT", {}},
      {"shorter than the primer", "CAG", {}},
      {"empty", "", {}},
  };
  for (const RuleCase& c : cases) EXPECT_EQ(searched_sites(index, c.text), c.sites) << c.name;
}

// The rule at its edges for a degenerate primer, CAGTNRACYA under 1 mismatch and 2 perfect 3' bases:
// a code matches each of its bases and nothing else, a text's N or code is a mismatch even against
// the primer's N, and on the reverse strand the codes stand for their complements.
TEST(PrimerSiteRule, OfADegeneratePrimer) {
  const std::string primer = "CAGTNRACYA";  // reverse complement TRGTYNACTG
  const PcrRule rule{.max_mismatches = 1, .perfect_3prime = 2, .max_product = 100};
  const PrimerIndex index(pairs_of({primer, primer}), rule);
  const std::vector<RuleCase> cases = {
      {"each code read as one of its bases", "CAGTAAACCA", {{primer, false, 0, {}}}},
      {"the others, in lower case", "cagtggacta", {{primer, false, 0, {}}}},
      {"N in the text against N in the primer", "CAGTNAACCA", {{primer, false, 0, {5}}}},
      {"a code in the text against N", "CAGTRAACCA", {{primer, false, 0, {5}}}},
      {"a base outside R", "CAGTACACCA", {{primer, false, 0, {4}}}},
      {"two mismatches", "CAATACACCA", {}},
      {"a base outside Y in the perfect part", "CAGTAAACAA", {}},
      {"reverse strand, codes complemented", "TGGTCAACTG", {{primer, true, 0, {}}}},
      {"reverse strand, other bases", "TAGTTTACTG", {{primer, true, 0, {}}}},
      {"reverse strand, a base outside R's complement in the perfect part", "TCGTCAACTG", {}},
      {"reverse strand, N against N", "TGGTCNACTG", {{primer, true, 0, {5}}}},
  };
  for (const RuleCase& c : cases) EXPECT_EQ(searched_sites(index, c.text), c.sites) << c.name;
}

// Each distinct sequence is searched once, whatever its case and however many pairs hold it.
TEST(PrimerIndex, KeepsEachDistinctPrimerOnce) {
  const std::vector<PcrPair> pairs = {
      {"a", "ACGTACGTAA", "GGGCCCAATT"},
      {"b", "acgtacgtaa", "TTTTGGGGCC"},
      {"c", "TTTTGGGGCC", "TTTTGGGGCC"},
      {"d", "acgtnryaa", "ACGTNRYAA"},
  };
  const PrimerIndex index(pairs, PcrRule{});
  EXPECT_EQ(index.primer_count(), 4u);
  EXPECT_EQ(index.primer_of(3, PrimerRole::Left), index.primer_of(3, PrimerRole::Right));
  EXPECT_EQ(index.primer(index.primer_of(3, PrimerRole::Left)), "ACGTNRYAA");
  EXPECT_EQ(index.primer_of(0, PrimerRole::Left), index.primer_of(1, PrimerRole::Left));
  EXPECT_EQ(index.primer_of(1, PrimerRole::Right), index.primer_of(2, PrimerRole::Left));
  EXPECT_EQ(index.primer_of(2, PrimerRole::Left), index.primer_of(2, PrimerRole::Right));
  EXPECT_EQ(index.primer(index.primer_of(1, PrimerRole::Left)), "ACGTACGTAA");
  EXPECT_EQ(searched_sites(index, "ACGTACGTAA").size(), 1u);
}

TEST(PrimerIndex, RefusesPairsThatCannotBeSearched) {
  EXPECT_THROW(PrimerIndex(std::vector<PcrPair>{{"x", "ACGU", "ACGT"}}, PcrRule{}), FatalError);
  EXPECT_THROW(PrimerIndex(std::vector<PcrPair>{{"x", "NNNN", "ACGT"}}, PcrRule{}), FatalError);
  const PrimerIndex none(std::vector<PcrPair>{}, PcrRule{});
  EXPECT_TRUE(searched_sites(none, "ACGTACGT").empty());
}

}  // namespace
}  // namespace norvane::pcr
