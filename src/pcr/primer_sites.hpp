// Where primers bind in a record: the index of the distinct primers of a set of pairs, and the exact
// search of one record for every site of every primer on both strands.
//
// A primer p (5'->3', length L) binds a forward site [s, s + L) when the text there reads p, and a
// reverse site [s, s + L) when the text there reads p's reverse complement (p's 3' end pairs with
// the site's leftmost base). A primer letter is A, C, G, T or an IUPAC code standing for several
// bases (R Y S W K M B D H V N); the reverse complement of a code stands for the complements of its
// bases. A text base matches when it is, in either case, one of the bases the primer's letter stands
// for; N and every other byte of the text are mismatches, whatever the primer holds there (a
// primer's N does not match a text's N). The site binds when it has at most max_mismatches
// mismatches, none of them among the perfect_3prime 3'-terminal bases, and lies wholly inside the
// record. find_sites reports each such site exactly once, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pcr/records.hpp"

namespace norvane::pcr {

// The most IUPAC codes other than A, C, G, T that one primer may hold (pairs_problem refuses more).
// A code in a seed multiplies the primer's entries in that table by up to 4, and codes multiply the
// sites a primer binds: on E. coli, 200 primers of 18-25 bases with 12 codes each bound 870,000 sites
// and took 50 to 100 times as long to search as plain ones, most of it for those sites
// (bench/pcr_scan_bench.sh). Published degenerate primers hold a few codes, the widest about 10.
inline constexpr std::size_t kMostDegenerateBases = 12;

enum class Strand : std::uint8_t { Forward = 0, Reverse = 1 };

struct PrimerSite {
  std::uint64_t start = 0;   // the site is [start, start + primer length) of the forward strand
  std::uint32_t primer = 0;  // index into the PrimerIndex's distinct primers
  Strand strand = Strand::Forward;
  std::uint32_t mismatch_count = 0;
  std::size_t first_mismatch = 0;  // where the site's mismatch distances start in RecordSites

  friend bool operator==(const PrimerSite&, const PrimerSite&) = default;
};

// The sites of one record. Each site's mismatches are distances from the primer's 3' end (0: the
// 3'-terminal base), in increasing order.
struct RecordSites {
  std::vector<PrimerSite> sites;
  std::vector<std::uint32_t> mismatches;

  std::span<const std::uint32_t> mismatches_of(const PrimerSite& site) const {
    return {mismatches.data() + site.first_mismatch, site.mismatch_count};
  }
  void clear() {
    sites.clear();
    mismatches.clear();
  }
};

// How the search cuts seeds out of its window: with the processor's parallel bit extract (BMI2
// pext) where it is fast, as chosen at run time, or with shifts and masks on any x86-64. Both find
// the same sites; the portable way is there for the tests to check it on any machine.
enum class SeedCutting : std::uint8_t { Fastest, Portable };

// Which seed tables the search looks up: the cheapest for the primers and the rule by the cost
// model, or one kind whatever it costs, for the tests to check each on any primer set. Gapped seeds
// hold the perfect 3' bases in every table, a table per block and strand; contiguous seeds are runs
// of the window in one table for both strands, a single lookup a base. Where no contiguous layout
// fits the rule, Contiguous builds the gapped tables.
enum class SeedLayout : std::uint8_t { Cheapest, Gapped, Contiguous };

// The distinct primer sequences of a set of pairs (upper-cased with their codes, each searched once
// however many pairs hold it), indexed for the search under one rule. Read-only after construction:
// any number of searches may run at once.
class PrimerIndex {
 public:
  // The pairs must pass pairs_problem under the rule (a fatal error otherwise).
  PrimerIndex(std::span<const PcrPair> pairs, const PcrRule& rule, SeedCutting cutting = SeedCutting::Fastest,
              SeedLayout layout = SeedLayout::Cheapest);
  ~PrimerIndex();
  PrimerIndex(PrimerIndex&&) noexcept;
  PrimerIndex& operator=(PrimerIndex&&) noexcept;

  std::size_t primer_count() const { return primers_.size(); }
  const std::string& primer(std::uint32_t primer) const { return primers_[primer]; }
  // The distinct primer that is the pair's primer in the role.
  std::uint32_t primer_of(std::size_t pair, PrimerRole role) const {
    return pair_primers_[2 * pair + static_cast<std::size_t>(role)];
  }
  std::size_t pair_count() const { return pair_primers_.size() / 2; }
  const PcrRule& rule() const { return rule_; }

  // The layout the search looks up (Gapped or Contiguous; Gapped without primers).
  SeedLayout seed_layout() const;

  // Appends every site of every primer in the record's text to `out`, in no particular order.
  void find_sites(std::string_view text, RecordSites& out) const;

 private:
  class SeedFilter;

  PcrRule rule_;
  std::vector<std::string> primers_;
  std::vector<std::uint32_t> pair_primers_;  // left and right primer of each pair, in pair order
  std::unique_ptr<SeedFilter> filter_;       // absent without primers
};

}  // namespace norvane::pcr
