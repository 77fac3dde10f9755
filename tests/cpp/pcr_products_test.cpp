// Pairing one record's sites into products: geometry, roles, order, against the plain definition.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "pcr/primer_sites.hpp"
#include "pcr/products.hpp"
#include "support/pcr_oracle.hpp"
#include "support/test_support.hpp"

namespace norvane::pcr {
namespace {

using testing::reverse_complement;
constexpr PrimerRole L = PrimerRole::Left;
constexpr PrimerRole R = PrimerRole::Right;

const std::string kFile = "genome.fa";
const std::string kRecord = "chr1";

std::vector<PcrProduct> record_products(const std::vector<PcrPair>& pairs, const PcrRule& rule,
                                        const std::string& text) {
  const PrimerIndex index(pairs, rule);
  RecordSites sites;
  index.find_sites(text, sites);
  std::vector<PcrProduct> products;
  append_record_products(index, sites, RecordPlace{kFile, 4, kRecord}, text, products);
  return products;
}

// The products without their site texts, for the tests of where products lie.
std::vector<PcrProduct> placed_products(const std::vector<PcrPair>& pairs, const PcrRule& rule,
                                        const std::string& text) {
  std::vector<PcrProduct> products = record_products(pairs, rule, text);
  for (PcrProduct& product : products) product.forward_site = product.reverse_site = "";
  return products;
}

// A product of the record the tests search, as pair, extent, roles and mismatches.
PcrProduct product(std::uint64_t pair, std::uint64_t start, std::uint64_t end, PrimerRole forward, PrimerRole reverse,
                   std::vector<std::uint32_t> forward_mismatches = {},
                   std::vector<std::uint32_t> reverse_mismatches = {}) {
  return {.pair_index = pair,
          .file = kFile,
          .record_index = 4,
          .record = kRecord,
          .start = start,
          .end = end,
          .forward_primer = forward,
          .forward_mismatches = std::move(forward_mismatches),
          .reverse_primer = reverse,
          .reverse_mismatches = std::move(reverse_mismatches),
          .forward_site = "",
          .reverse_site = ""};
}

using testing::random_bases;

// A background of random bases with stretches written over it.
class Record {
 public:
  explicit Record(std::size_t length) {
    std::mt19937_64 random(length);
    text_ = random_bases(random, length);
  }
  Record& at(std::size_t start, const std::string& bases) {
    text_.replace(start, bases.size(), bases);
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

const std::string kLeft = "GATTACAGGCTCTAGCCTAA";   // 20 bases
const std::string kRight = "TTGCGGACCATGTCAGTGCA";  // 20 bases

TEST(PcrProducts, LongestProductIsMaxProduct) {
  PcrRule rule;
  rule.max_product = 300;
  const std::vector<PcrPair> pairs = {{"p", kLeft, kRight}};
  // Left at 100, the right primer's reverse site ending at 400: 300 bases.
  const Record record = Record(1000).at(100, kLeft).at(380, reverse_complement(kRight));
  EXPECT_EQ(placed_products(pairs, rule, record.text()), std::vector{product(0, 100, 400, L, R)});
  rule.max_product = 299;
  EXPECT_TRUE(placed_products(pairs, rule, record.text()).empty());
}

// Sites that overlap or touch still face each other as long as neither lies beyond the other.
TEST(PcrProducts, GeometryOfFacingSites) {
  const PcrRule rule{.max_mismatches = 0, .perfect_3prime = 2, .max_product = 1000};
  const std::vector<PcrPair> pairs = {{"p", kLeft, kRight}};
  struct Case {
    const char* name;
    std::size_t left_at, right_at;
    std::vector<PcrProduct> products;
  };
  for (const Case& c : {
           Case{"apart", 100, 300, {product(0, 100, 320, L, R)}},
           Case{"touching", 100, 120, {product(0, 100, 140, L, R)}},
           Case{"reverse site before the forward one", 300, 100, {}},
       }) {
    const Record record = Record(600).at(c.left_at, kLeft).at(c.right_at, reverse_complement(kRight));
    EXPECT_EQ(placed_products(pairs, rule, record.text()), c.products) << c.name;
  }
  // The same primer on both strands at one place (a palindrome): a product as long as the primer.
  const std::string palindrome = "GAATTCCGGAATTCCGGAATTC";
  ASSERT_EQ(palindrome, reverse_complement(palindrome));
  const Record record = Record(200).at(50, palindrome);
  EXPECT_EQ(placed_products({{"pal", palindrome, kRight}}, rule, record.text()), std::vector{product(0, 50, 72, L, L)});
}

// Each pair tried in its four role combinations; results ordered by start, end, pair and roles.
TEST(PcrProducts, AllFourRoleCombinationsInOrder) {
  const PcrRule rule{.max_mismatches = 1, .perfect_3prime = 2, .max_product = 1000};
  std::string left_with_mismatch = kLeft;
  left_with_mismatch[5] = 'G';  // A -> G, 14 bases from the 3' end
  const Record record = Record(800)
                            .at(10, left_with_mismatch)           // left, forward
                            .at(100, reverse_complement(kLeft))   // left, reverse
                            .at(200, kRight)                      // right, forward
                            .at(300, reverse_complement(kRight))  // right, reverse
                            .at(400, reverse_complement(kLeft));  // left, reverse
  const std::vector<PcrPair> pairs = {{"p", kLeft, kRight}};
  EXPECT_EQ(placed_products(pairs, rule, record.text()), (std::vector{
                                                             product(0, 10, 120, L, L, {14}, {}),
                                                             product(0, 10, 320, L, R, {14}, {}),
                                                             product(0, 10, 420, L, L, {14}, {}),
                                                             product(0, 200, 320, R, R),
                                                             product(0, 200, 420, R, L),
                                                         }));
}

// Every combination of sites is a product, nested ones included; a primer held by two pairs gives
// each pair its products; a pair whose primers are one sequence gives each product once.
TEST(PcrProducts, NestedSitesSharedPrimersAndLeftEqualRight) {
  const PcrRule rule{.max_mismatches = 0, .perfect_3prime = 2, .max_product = 1000};
  const Record record =
      Record(700).at(100, kLeft).at(150, kLeft).at(300, reverse_complement(kRight)).at(400, reverse_complement(kRight));
  const std::vector<PcrPair> pairs = {
      {"p", kLeft, kRight}, {"same right", "ACGTACGTACGTACGTACGT", kRight}, {"left twice", kLeft, kLeft}};
  EXPECT_EQ(placed_products(pairs, rule, record.text()), (std::vector{
                                                             product(0, 100, 320, L, R),
                                                             product(0, 100, 420, L, R),
                                                             product(0, 150, 320, L, R),
                                                             product(0, 150, 420, L, R),
                                                         }));
  const Record twice = Record(700).at(100, kLeft).at(300, reverse_complement(kLeft));
  EXPECT_EQ(placed_products(pairs, rule, twice.text()),
            (std::vector{product(0, 100, 320, L, L), product(2, 100, 320, L, R)}));
  EXPECT_EQ(placed_products({{"right twice", kRight, kRight}, {"p", kRight, kRight}}, rule,
                            Record(700).at(100, kRight).at(300, reverse_complement(kRight)).text()),
            (std::vector{product(0, 100, 320, L, R), product(1, 100, 320, L, R)}));
}

// Each product reads its primers' sites as the primers do, 5'->3': the forward site on the forward
// strand, the reverse site reverse-complemented (an IUPAC code into its complement's); upper-cased,
// N and any other byte kept as its letter. Sites are planted at 100 (forward) and 300 (reverse), then bytes of the
// genome changed where a primer's base lies (given by its index from the primer's 5' end).
TEST(PcrProducts, SiteTextsReadAsThePrimersDo) {
  const PcrRule rule{.max_mismatches = 3, .perfect_3prime = 2, .max_product = 1000};
  const std::vector<PcrPair> pairs = {{"p", kLeft, kRight}};
  struct Edit {
    std::size_t primer_index;
    char genome_byte;
  };
  struct Case {
    const char* name;
    bool right_forward;  // the right primer at 100 and the left one at 300, instead of the reverse
    bool lower_case;
    std::vector<Edit> forward_edits, reverse_edits;
    std::string forward_site, reverse_site;
  };
  for (const Case& c : {
           Case{"exact", false, false, {}, {}, kLeft, kRight},
           Case{"exact, roles swapped", true, false, {}, {}, kRight, kLeft},
           Case{"soft-masked genome", false, true, {}, {}, kLeft, kRight},
           Case{"mismatches on both strands",
                false,
                false,
                {{3, 'c'}, {10, 'A'}},
                {{4, 'a'}, {0, 'G'}},
                "GATCACAGGCACTAGCCTAA",
                "CTGCTGACCATGTCAGTGCA"},
           Case{"N stays N, a code on the reverse strand is complemented, other bytes stay",
                false,
                true,
                {{6, 'n'}, {1, '.'}},
                {{8, 'N'}, {2, 'r'}},
                "G.TTACNGGCTCTAGCCTAA",
                "TTYCGGACNATGTCAGTGCA"},
       }) {
    const std::string& forward_primer = c.right_forward ? kRight : kLeft;
    const std::string& reverse_primer = c.right_forward ? kLeft : kRight;
    std::string text = Record(600).at(100, forward_primer).at(300, reverse_complement(reverse_primer)).text();
    if (c.lower_case)
      for (char& base : text) base = static_cast<char>(std::tolower(static_cast<unsigned char>(base)));
    for (const Edit& edit : c.forward_edits) text[100 + edit.primer_index] = edit.genome_byte;
    for (const Edit& edit : c.reverse_edits)
      text[300 + reverse_primer.size() - 1 - edit.primer_index] = edit.genome_byte;
    const std::vector<PcrProduct> products = record_products(pairs, rule, text);
    ASSERT_EQ(products.size(), 1u) << c.name;
    EXPECT_EQ(products[0].forward_primer, c.right_forward ? R : L) << c.name;
    EXPECT_EQ(products[0].forward_site, c.forward_site) << c.name;
    EXPECT_EQ(products[0].reverse_site, c.reverse_site) << c.name;
  }
}

// Random pairs, rules and records dense with sites: the products are those of the plain definition,
// in its order.
TEST(PcrProducts, MatchTheDefinition) {
  std::mt19937_64 random(99);
  std::size_t products_seen = 0;
  for (int round = 0; round < 400; ++round) {
    PcrRule rule;
    rule.max_mismatches = static_cast<std::uint32_t>(random() % 3);
    rule.perfect_3prime = static_cast<std::uint32_t>(random() % 3);
    rule.max_product = random() % 250;
    std::vector<std::string> primers;
    for (int p = 0; p < 4; ++p) primers.push_back(random_bases(random, 6 + random() % 10));
    std::vector<PcrPair> pairs;
    for (int p = 0; p < 4; ++p)
      pairs.push_back({"p" + std::to_string(p), primers[random() % 4], primers[random() % 4]});
    std::string text = random_bases(random, 400);
    for (int s = 0; s < 12; ++s) {
      const std::string& primer = primers[random() % 4];
      const std::string site = random() % 2 ? reverse_complement(primer) : primer;
      text.replace(random() % (text.size() - site.size()), site.size(), site);
    }
    const auto expected = testing::oracle_record_products(text, pairs, rule, kFile, 4, kRecord);
    ASSERT_EQ(record_products(pairs, rule, text), expected) << "round " << round;
    products_seen += expected.size();
  }
  EXPECT_GT(products_seen, 1000u);
}

}  // namespace
}  // namespace norvane::pcr
