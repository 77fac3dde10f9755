// Pairing one record's primer sites into PCR products.
//
// A forward site of one primer and a reverse site of another (or the same) primer of a pair, in the
// same record, give a product when they face each other (see sites_face). Each pair is tried in its
// four role combinations (forward primer left or right, reverse primer left or right); a pair whose
// left and right primers are the same sequence gives each product once, as forward left and reverse
// right. Every combination of facing sites is a product, nested ones included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pcr/primer_sites.hpp"
#include "pcr/records.hpp"

namespace norvane::pcr {

// A stretch [start, end) of a record's forward strand.
struct Stretch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Whether a forward site and a reverse site face each other and give the product [forward.start,
// reverse.end): the reverse site starts no earlier and ends no earlier than the forward site, and
// the product is at most max_product long. The one home of the products' geometry.
constexpr bool sites_face(Stretch forward, Stretch reverse, std::uint64_t max_product) {
  return reverse.start >= forward.start && reverse.end >= forward.end && reverse.end - forward.start <= max_product;
}

// The reverse sites that may face a forward site all start in [first, last]; the pairing walks only
// those. It must hold every reverse site for which sites_face can be true.
constexpr Stretch reverse_starts_to_try(Stretch forward, std::uint64_t max_product) {
  const std::uint64_t last = max_product > UINT64_MAX - forward.start ? UINT64_MAX : forward.start + max_product;
  return {forward.start, last};
}

// Where a record lies, copied into each of its products.
struct RecordPlace {
  const std::string& file;
  std::uint64_t record_index;
  const std::string& record;
};

// Appends every product of every pair of the index from the sites found in the record's bases
// `text` to `out`, ordered by start, end, pair index, forward role, then reverse role; each product's
// site texts are read from `text`. Reorders `sites.sites`.
void append_record_products(const PrimerIndex& index, RecordSites& sites, const RecordPlace& place,
                            std::string_view text, std::vector<PcrProduct>& out);

}  // namespace norvane::pcr
