// The records of the in-silico PCR: the primer pairs it is given, the rule a primer binds under,
// and the products it finds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::pcr {

struct PcrPair {
  std::string id;            // the pair's name, carried into nothing but messages
  std::string left_primer;   // 5'->3', binds the reverse strand of the amplicon's forward strand
  std::string right_primer;  // 5'->3', binds the amplicon's forward strand

  friend bool operator==(const PcrPair&, const PcrPair&) = default;
};

// When a primer binds a site: at most `max_mismatches` substitutions over the whole primer, none of
// them in its `perfect_3prime` 3'-terminal bases. Two sites facing each other with at most
// `max_product` bases from the outer end of one to the outer end of the other give a product.
struct PcrRule {
  std::uint32_t max_mismatches = 3;
  std::uint32_t perfect_3prime = 2;
  std::uint64_t max_product = 3000;

  friend bool operator==(const PcrRule&, const PcrRule&) = default;
};

enum class PrimerRole : std::uint8_t { Left = 0, Right = 1 };

// "left" or "right", the role's only text form.
constexpr const char* role_name(PrimerRole role) { return role == PrimerRole::Left ? "left" : "right"; }

// One product: the stretch [start, end) of a record's forward strand between two facing sites.
// The forward primer's site lies at start, on the forward strand (the primer's sequence is read
// there); the reverse primer's site ends at end (its reverse complement is read there). Each
// primer's mismatches are given as distances from its 3' end (0: the 3'-terminal base), in
// increasing order. Each primer's site is also given as the bases the primer reads there 5'->3'
// (the forward primer's site as the forward strand reads it, the reverse primer's site reverse
// complemented), upper-cased; a byte other than A, C, G or T stays as its upper-case letter (N
// stays N). A site without mismatches reads the primer itself.
struct PcrProduct {
  std::uint64_t pair_index = 0;    // index of the pair in the list searched
  std::string file;                // the genome file, as its path was given
  std::uint64_t record_index = 0;  // 0-based, within the file
  std::string record;              // the record's header
  std::uint64_t start = 0;         // 0-based, half-open: end - start is the product's size
  std::uint64_t end = 0;
  PrimerRole forward_primer = PrimerRole::Left;
  std::vector<std::uint32_t> forward_mismatches;
  PrimerRole reverse_primer = PrimerRole::Right;
  std::vector<std::uint32_t> reverse_mismatches;
  std::string forward_site;
  std::string reverse_site;

  friend bool operator==(const PcrProduct&, const PcrProduct&) = default;
};

}  // namespace norvane::pcr
