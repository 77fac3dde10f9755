#include "pcr/products.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace norvane::pcr {
namespace {

// A product found, before it is written out with its record's place.
struct FoundProduct {
  Stretch extent;
  std::uint64_t pair = 0;
  PrimerRole forward_role = PrimerRole::Left;
  PrimerRole reverse_role = PrimerRole::Right;
  const PrimerSite* forward = nullptr;
  const PrimerSite* reverse = nullptr;

  auto order_key() const { return std::tuple(extent.start, extent.end, pair, forward_role, reverse_role); }
};

// The sites sorted by primer, strand and start, and where each primer's sites on each strand lie.
class SitesByPrimer {
 public:
  SitesByPrimer(std::vector<PrimerSite>& sites, std::size_t primer_count) : sites_(sites) {
    std::sort(sites.begin(), sites.end(), [](const PrimerSite& a, const PrimerSite& b) {
      return std::tuple(a.primer, a.strand, a.start) < std::tuple(b.primer, b.strand, b.start);
    });
    first_.assign(2 * primer_count + 1, 0);
    for (const PrimerSite& site : sites) ++first_[key(site.primer, site.strand) + 1];
    for (std::size_t k = 1; k < first_.size(); ++k) first_[k] += first_[k - 1];
  }

  std::span<const PrimerSite> of(std::uint32_t primer, Strand strand) const {
    const std::size_t k = key(primer, strand);
    return std::span<const PrimerSite>(sites_).subspan(first_[k], first_[k + 1] - first_[k]);
  }

 private:
  static std::size_t key(std::uint32_t primer, Strand strand) {
    return 2 * std::size_t{primer} + static_cast<std::size_t>(strand);
  }

  const std::vector<PrimerSite>& sites_;
  std::vector<std::size_t> first_;  // the sites of key k are [first_[k], first_[k + 1])
};

// A genome byte as a site text shows it: upper-cased when it is a lower-case letter.
char upper_byte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// An upper-case letter's complement: the base pairing with each base it stands for (R and Y, K and M,
// B and V, D and H trade places; S, W and N are their own), any other byte as it is.
char complement_letter(char c) {
  switch (c) {
    case 'A':
      return 'T';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    case 'T':
      return 'A';
    case 'R':
      return 'Y';
    case 'Y':
      return 'R';
    case 'K':
      return 'M';
    case 'M':
      return 'K';
    case 'B':
      return 'V';
    case 'V':
      return 'B';
    case 'D':
      return 'H';
    case 'H':
      return 'D';
    default:
      return c;
  }
}

// The bases of [start, start + length) as a primer reads them 5'->3' on the strand: as they stand on
// the forward strand, reverse-complemented on the reverse strand (IUPAC codes too, see
// complement_letter; any other byte keeps its upper-case letter).
std::string site_text(std::string_view text, std::uint64_t start, std::size_t length, Strand strand) {
  const std::string_view bases = text.substr(static_cast<std::size_t>(start), length);
  std::string out(length, 'N');
  if (strand == Strand::Forward) {
    for (std::size_t j = 0; j < length; ++j) out[j] = upper_byte(bases[j]);
    return out;
  }
  for (std::size_t j = 0; j < length; ++j) {
    const char c = upper_byte(bases[length - 1 - j]);
    out[j] = complement_letter(c);
  }
  return out;
}

}  // namespace

void append_record_products(const PrimerIndex& index, RecordSites& sites, const RecordPlace& place,
                            std::string_view text, std::vector<PcrProduct>& out) {
  if (sites.sites.empty()) return;
  const SitesByPrimer by_primer(sites.sites, index.primer_count());
  const std::uint64_t max_product = index.rule().max_product;
  std::vector<FoundProduct> found;
  auto pair_up = [&](std::uint64_t pair, PrimerRole forward_role, PrimerRole reverse_role) {
    const std::uint32_t forward_primer = index.primer_of(pair, forward_role);
    const std::uint32_t reverse_primer = index.primer_of(pair, reverse_role);
    const std::uint64_t forward_length = index.primer(forward_primer).size();
    const std::uint64_t reverse_length = index.primer(reverse_primer).size();
    const std::span<const PrimerSite> reverse_sites = by_primer.of(reverse_primer, Strand::Reverse);
    if (reverse_sites.empty()) return;
    for (const PrimerSite& f : by_primer.of(forward_primer, Strand::Forward)) {
      const Stretch forward{f.start, f.start + forward_length};
      const Stretch starts = reverse_starts_to_try(forward, max_product);
      auto r = std::lower_bound(reverse_sites.begin(), reverse_sites.end(), starts.start,
                                [](const PrimerSite& site, std::uint64_t start) { return site.start < start; });
      for (; r != reverse_sites.end() && r->start <= starts.end; ++r) {
        const Stretch reverse{r->start, r->start + reverse_length};
        if (sites_face(forward, reverse, max_product))
          found.push_back({{forward.start, reverse.end}, pair, forward_role, reverse_role, &f, &*r});
      }
    }
  };
  for (std::size_t pair = 0; pair < index.pair_count(); ++pair) {
    pair_up(pair, PrimerRole::Left, PrimerRole::Right);
    if (index.primer_of(pair, PrimerRole::Left) == index.primer_of(pair, PrimerRole::Right)) continue;
    pair_up(pair, PrimerRole::Right, PrimerRole::Left);
    pair_up(pair, PrimerRole::Left, PrimerRole::Left);
    pair_up(pair, PrimerRole::Right, PrimerRole::Right);
  }
  std::sort(found.begin(), found.end(),
            [](const FoundProduct& a, const FoundProduct& b) { return a.order_key() < b.order_key(); });
  out.reserve(out.size() + found.size());
  for (const FoundProduct& product : found) {
    const auto forward_mismatches = sites.mismatches_of(*product.forward);
    const auto reverse_mismatches = sites.mismatches_of(*product.reverse);
    const std::size_t forward_length = index.primer(index.primer_of(product.pair, product.forward_role)).size();
    const std::size_t reverse_length = index.primer(index.primer_of(product.pair, product.reverse_role)).size();
    out.push_back(PcrProduct{
        .pair_index = product.pair,
        .file = place.file,
        .record_index = place.record_index,
        .record = place.record,
        .start = product.extent.start,
        .end = product.extent.end,
        .forward_primer = product.forward_role,
        .forward_mismatches = {forward_mismatches.begin(), forward_mismatches.end()},
        .reverse_primer = product.reverse_role,
        .reverse_mismatches = {reverse_mismatches.begin(), reverse_mismatches.end()},
        .forward_site = site_text(text, product.forward->start, forward_length, Strand::Forward),
        .reverse_site = site_text(text, product.reverse->start, reverse_length, Strand::Reverse),
    });
  }
}

}  // namespace norvane::pcr
