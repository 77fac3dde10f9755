// The in-silico PCR by its definition, for the tests to check the search against: every primer tried
// at every position of both strands of a record, every forward site tried with every reverse site.
// Slow and plain on purpose; it shares no code with the search.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pcr/records.hpp"

namespace norvane::testing {

inline std::string upper_bases(std::string_view bases) {
  std::string out(bases);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The bases a primer letter stands for, by the IUPAC table: none for a letter outside it.
inline std::string_view bases_of(char letter) {
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'A':
      return "A";
    case 'C':
      return "C";
    case 'G':
      return "G";
    case 'T':
      return "T";
    case 'R':
      return "AG";
    case 'Y':
      return "CT";
    case 'S':
      return "CG";
    case 'W':
      return "AT";
    case 'K':
      return "GT";
    case 'M':
      return "AC";
    case 'B':
      return "CGT";
    case 'D':
      return "AGT";
    case 'H':
      return "ACT";
    case 'V':
      return "ACG";
    case 'N':
      return "ACGT";
    default:
      return "";
  }
}

// Upper case; a code becomes the code of its bases' complements, any other letter N.
inline std::string reverse_complement(std::string_view bases) {
  constexpr std::string_view letters = "ACGTRYSWKMBDHVN", complements = "TGCAYRSWMKVHDBN";
  std::string out;
  for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
    const std::size_t at = letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(*it))));
    out += at == std::string_view::npos ? 'N' : complements[at];
  }
  return out;
}

// The bases of text[start, start + length) as a primer on the strand reads them 5'->3', upper-cased:
// reverse-complemented on the reverse strand, where a byte other than A, C, G and T stays itself.
inline std::string oracle_site_text(std::string_view text, std::uint64_t start, std::size_t length, bool reverse) {
  std::string site = upper_bases(text.substr(start, length));
  if (!reverse) return site;
  std::reverse(site.begin(), site.end());
  for (char& c : site) {
    const std::size_t at = std::string_view("ACGT").find(c);
    if (at != std::string_view::npos) c = "TGCA"[at];
  }
  return site;
}

// A site of a primer (its upper-case sequence) on one strand, with its mismatches as distances from
// the primer's 3' end in increasing order.
struct OracleSite {
  std::string primer;
  bool reverse = false;
  std::uint64_t start = 0;
  std::vector<std::uint32_t> mismatches;

  auto key() const { return std::tie(primer, reverse, start, mismatches); }
  friend bool operator==(const OracleSite& a, const OracleSite& b) { return a.key() == b.key(); }
  friend bool operator<(const OracleSite& a, const OracleSite& b) { return a.key() < b.key(); }
  friend void PrintTo(const OracleSite& site, std::ostream* os) {
    *os << site.primer << (site.reverse ? " reverse at " : " forward at ") << site.start << " mismatches";
    for (const std::uint32_t d : site.mismatches) *os << ' ' << d;
  }
};

// Whether the primer binds text[start, start + length) on the strand, and its mismatches there.
// `read` is what the text reads where the primer binds without mismatch: the primer itself on the
// forward strand, its reverse complement on the reverse strand; a text base matches a letter of it
// that stands for that base. The text is upper-cased.
inline bool oracle_binds(std::string_view text, std::uint64_t start, const std::string& read, bool reverse,
                         const pcr::PcrRule& rule, std::vector<std::uint32_t>& mismatches) {
  const std::size_t length = read.size();
  if (start + length > text.size()) return false;
  mismatches.clear();
  for (std::size_t j = 0; j < length; ++j) {
    const char t = text[start + j];
    const bool is_base = t == 'A' || t == 'C' || t == 'G' || t == 'T';
    if (is_base && bases_of(read[j]).find(t) != std::string_view::npos) continue;
    const auto distance = static_cast<std::uint32_t>(reverse ? j : length - 1 - j);
    if (distance < rule.perfect_3prime) return false;
    mismatches.push_back(distance);
    if (mismatches.size() > rule.max_mismatches) return false;
  }
  std::sort(mismatches.begin(), mismatches.end());
  return true;
}

// Every site of every distinct primer in the text, sorted.
inline std::vector<OracleSite> oracle_sites(std::string_view text, const std::vector<std::string>& primers,
                                            const pcr::PcrRule& rule) {
  std::vector<std::string> distinct;
  for (const std::string& p : primers) distinct.push_back(upper_bases(p));
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::string upper_text = upper_bases(text);
  std::vector<OracleSite> sites;
  std::vector<std::uint32_t> mismatches;
  for (const std::string& primer : distinct)
    for (const bool reverse : {false, true}) {
      const std::string read = reverse ? reverse_complement(primer) : primer;
      for (std::uint64_t start = 0; start < text.size(); ++start)
        if (oracle_binds(upper_text, start, read, reverse, rule, mismatches))
          sites.push_back({primer, reverse, start, mismatches});
    }
  std::sort(sites.begin(), sites.end());
  return sites;
}

// Every product of every pair in one record, in the order of the run's result.
inline std::vector<pcr::PcrProduct> oracle_record_products(std::string_view text,
                                                           const std::vector<pcr::PcrPair>& pairs,
                                                           const pcr::PcrRule& rule, const std::string& file,
                                                           std::uint64_t record_index, const std::string& record) {
  std::vector<std::string> primers;
  for (const pcr::PcrPair& pair : pairs) {
    primers.push_back(pair.left_primer);
    primers.push_back(pair.right_primer);
  }
  const std::vector<OracleSite> sites = oracle_sites(text, primers, rule);
  std::vector<pcr::PcrProduct> products;
  using pcr::PrimerRole;
  for (std::uint64_t p = 0; p < pairs.size(); ++p) {
    const std::string left = upper_bases(pairs[p].left_primer), right = upper_bases(pairs[p].right_primer);
    for (const PrimerRole forward_role : {PrimerRole::Left, PrimerRole::Right})
      for (const PrimerRole reverse_role : {PrimerRole::Left, PrimerRole::Right}) {
        if (left == right && !(forward_role == PrimerRole::Left && reverse_role == PrimerRole::Right)) continue;
        const std::string& x = forward_role == PrimerRole::Left ? left : right;
        const std::string& y = reverse_role == PrimerRole::Left ? left : right;
        for (const OracleSite& f : sites) {
          if (f.reverse || f.primer != x) continue;
          for (const OracleSite& r : sites) {
            if (!r.reverse || r.primer != y) continue;
            const std::uint64_t fe = f.start + x.size(), re = r.start + y.size();
            if (r.start < f.start || re < fe || re - f.start > rule.max_product) continue;
            products.push_back({.pair_index = p,
                                .file = file,
                                .record_index = record_index,
                                .record = record,
                                .start = f.start,
                                .end = re,
                                .forward_primer = forward_role,
                                .forward_mismatches = f.mismatches,
                                .reverse_primer = reverse_role,
                                .reverse_mismatches = r.mismatches,
                                .forward_site = oracle_site_text(text, f.start, x.size(), false),
                                .reverse_site = oracle_site_text(text, r.start, y.size(), true)});
          }
        }
      }
  }
  std::sort(products.begin(), products.end(), [](const pcr::PcrProduct& a, const pcr::PcrProduct& b) {
    return std::tie(a.start, a.end, a.pair_index, a.forward_primer, a.reverse_primer) <
           std::tie(b.start, b.end, b.pair_index, b.forward_primer, b.reverse_primer);
  });
  return products;
}

}  // namespace norvane::testing
