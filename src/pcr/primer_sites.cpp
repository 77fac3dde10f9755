#include "pcr/primer_sites.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <utility>

#include "common/bases.hpp"
#include "common/fatal_error.hpp"
#include "pcr/pcr_run.hpp"

namespace norvane::pcr {
namespace {

// The rolling code holds the last 32 bases of the text, two bits each, the newest in the lowest bits.
constexpr std::uint32_t kCodeBases = 32;
// A seed holds at most this many bases: a table of 4^10 bits is 128 KiB, and the four tables of the
// default rule stay in the second-level cache. A seed may hold part of a block: a part holds no more
// mismatches than the whole.
constexpr std::uint32_t kMostSeedBases = 10;
// Large primer sets may take seeds of one base more, in tables of 4^11 bits (512 KiB) that leave the
// second-level cache: a lookup there costs about kLargeTableLookupCost lookups in a small table (100
// random pairs of 20-mers scanned 1.7 times as slow with them), and they pay only where seeds of 10
// bases are common (10,000 pairs: 91 against 73 ns a base).
constexpr std::uint32_t kLargeSeedBases = 11;
constexpr double kLargeTableLookupCost = 3;
// Blocks that may hold mismatches enter each primer under every seed within that many substitutions
// (277 seeds per primer at 8 block bases and 2 substitutions).
constexpr std::uint32_t kMostBlockMismatches = 2;
// What a candidate costs against one table lookup, as measured on the default rule: most of it is
// the mispredicted branch into the candidate check.
constexpr double kCandidateCost = 40;
// Seeds that a text position matches this rarely leave nothing worth a larger table.
constexpr double kRareEnoughSeeds = 1.0 / 1024;
constexpr std::uint64_t kLowBitOfEachBase = 0x5555555555555555;

// The bits of `bases` 2-bit slots.
constexpr std::uint64_t base_mask(std::uint32_t bases) {
  return bases >= kCodeBases ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * bases)) - 1;
}

// The low bit of each slot in [first, first + count).
constexpr std::uint64_t slot_bits(std::uint32_t first, std::uint32_t count) {
  return count == 0 ? 0 : (base_mask(count) << (2 * first)) & kLowBitOfEachBase;
}

// std::popcount without a popcnt instruction in the target (the baseline x86-64 has none) is a call;
// this stays inline.
constexpr std::uint32_t count_bits(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555);
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<std::uint32_t>((x * 0x0101010101010101) >> 56);
}

// The low bit of each slot where the two codes hold different bases.
inline std::uint64_t differing_slots(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t diff = a ^ b;
  return (diff | (diff >> 1)) & kLowBitOfEachBase;
}

// Bases as the search compares them: A, C, G, T (either case) as 0 to 3, everything else as
// kNotABase, which equals no primer base.
inline std::uint8_t base_value(char c) { return kBaseValues[static_cast<unsigned char>(c)]; }

std::vector<std::uint8_t> base_values(std::string_view bases) {
  std::vector<std::uint8_t> values(bases.size());
  for (std::size_t i = 0; i < bases.size(); ++i) values[i] = base_value(bases[i]);
  return values;
}

std::vector<std::uint8_t> reverse_complement_values(const std::vector<std::uint8_t>& values) {
  std::vector<std::uint8_t> out(values.rbegin(), values.rend());
  for (std::uint8_t& v : out) v = static_cast<std::uint8_t>(3 - v);
  return out;
}

// The rolling code of the bases, the last one in the lowest slot.
std::uint64_t code_of(std::span<const std::uint8_t> values) {
  std::uint64_t code = 0;
  for (std::uint8_t v : values) code = (code << 2) | v;
  return code;
}

// How the window is cut into seeds (see SeedFilter): the perfect 3' bases, how many of them a seed
// holds, the blocks, the mismatches a block may hold and how many of a block's bases a seed holds.
struct SeedPlan {
  std::uint32_t perfect = 0;
  std::uint32_t seed_perfect = 0;
  std::uint32_t blocks = 1;
  std::uint32_t block_mismatches = 0;
  std::uint32_t seed_block_bases = 0;
};

std::uint64_t binomial(std::uint64_t n, std::uint64_t k) {
  std::uint64_t value = 1;
  for (std::uint64_t i = 1; i <= k; ++i) value = value * (n - k + i) / i;
  return value;
}

// Every plan that cannot miss a site: B blocks that may each hold e = max_mismatches / B mismatches
// (some block of a site holds at most e, or the site would hold at least B (e + 1) > max_mismatches).
// The cheapest by the expected work per text position: a lookup per block and strand, and a
// candidate check per seed that some primer has. At the default rule two blocks of one mismatch
// (four lookups, 0.5 % hits with 200 primers) ran 2.5 times as fast as four exact blocks (eight
// lookups, 5 % hits).
SeedPlan choose_seed_plan(std::uint32_t window, const PcrRule& rule, std::size_t primers) {
  SeedPlan plan;
  plan.perfect = std::min(rule.perfect_3prime, window);
  plan.seed_perfect = std::min(plan.perfect, kMostSeedBases);
  const std::uint32_t n = window - plan.perfect;
  const std::uint32_t room = kMostSeedBases - plan.seed_perfect;
  // Without blocks (no base outside the perfect part, or no room for one in a seed) the perfect part
  // alone is the seed, exact by the rule.
  if (n == 0 || room == 0) return plan;
  double best_cost = 0;
  for (std::uint64_t blocks = 1; blocks <= std::uint64_t{rule.max_mismatches} + 1 && blocks <= n; ++blocks) {
    const auto mismatches = static_cast<std::uint32_t>(rule.max_mismatches / blocks);
    if (mismatches > kMostBlockMismatches) continue;
    // The cheapest block bases up to the fewest whose seeds are rare enough, so that small primer
    // sets get small tables.
    const std::uint32_t most_block_bases =
        std::min(static_cast<std::uint32_t>(n / blocks), room + (kLargeSeedBases - kMostSeedBases));
    std::uint32_t block_bases = 0;
    double block_cost = 0;
    double hit_rate = 1;
    for (std::uint32_t bases = 1; bases <= most_block_bases && hit_rate > kRareEnoughSeeds; ++bases) {
      double seeds_per_primer = 0;
      for (std::uint32_t k = 0; k <= mismatches; ++k)
        seeds_per_primer += static_cast<double>(binomial(bases, k)) * std::pow(3.0, k);
      const double codes = std::pow(4.0, bases + plan.seed_perfect);
      hit_rate = std::min(1.0, static_cast<double>(primers) * seeds_per_primer / codes);
      const double lookup = bases + plan.seed_perfect > kMostSeedBases ? kLargeTableLookupCost : 1;
      const double cost = static_cast<double>(blocks) * (lookup + kCandidateCost * hit_rate);
      if (block_bases == 0 || cost <= block_cost) {
        block_bases = bases;
        block_cost = cost;
      }
    }
    if (plan.seed_block_bases == 0 || block_cost < best_cost) {
      best_cost = block_cost;
      plan.blocks = static_cast<std::uint32_t>(blocks);
      plan.block_mismatches = mismatches;
      plan.seed_block_bases = block_bases;
    }
  }
  return plan;
}

// Whether the processor has a pext instruction that takes a cycle or so: BMI2, but not on AMD's
// families 15h and 17h, where it is microcoded and far slower than shifts and masks.
bool has_fast_pext() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("amdfam15h") && !__builtin_cpu_is("amdfam17h");
#else
  return false;
#endif
}

// Contiguous slots of the window code.
struct SlotRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

}  // namespace

// The filter in front of the verification of whole primers.
//
// The window is the last W text bases at the scan position i, W = min(shortest primer, 32): slot k
// of the window code holds text[i - k]. Every site is looked for with its 3' end's W bases in the
// window: a forward site ends at i (its distance d from the 3' end is slot d), a reverse site starts
// at i - W + 1 (distance d is slot W - 1 - d). The primer's window code is what the window reads
// when those W bases match exactly.
//
// Why no site is missed: the n window bases outside the perfect 3' part are cut into B contiguous
// blocks, and a block may hold e = max_mismatches / B mismatches (with B = max_mismatches + 1 the
// blocks are exact). A site has at most max_mismatches mismatches, so one of its
// blocks holds at most e of them: B blocks of e + 1 or more would make more than max_mismatches.
// That block's seed bases (all of the block or a part of it, which holds no more mismatches) with the
// perfect 3' bases (no mismatch by the rule) read a code within e substitutions in the block part of
// the primer's seed, and the block's table holds the primer under every such code. A base that
// matches is a real base equal to the primer's, so its slot equals the primer's slot whatever code a
// non-base byte took elsewhere: the seed lookup, the count of differing slots (never more than the
// true mismatches) and the perfect-slot check can only let a true site through. Without a block
// (no base outside the perfect part, or too many mismatches for any plan) the perfect 3' part alone
// is the seed, and with no perfect part every position is a candidate. A candidate is verified base
// by base over the whole primer, which alone decides. It is taken by the first table of its strand
// whose seed it matches, so no site is verified twice.
class PrimerIndex::SeedFilter {
 public:
  SeedFilter(std::span<const std::string> primers, const PcrRule& rule, SeedCutting cutting)
      : rule_(rule), use_pext_(cutting == SeedCutting::Fastest && has_fast_pext()) {
    std::size_t shortest = primers.front().size();
    for (const std::string& p : primers) shortest = std::min(shortest, p.size());
    window_ = static_cast<std::uint32_t>(std::min<std::size_t>(shortest, kCodeBases));
    window_mask_ = base_mask(window_);
    for (const std::string& p : primers) {
      forward_bases_.push_back(base_values(p));
      reverse_bases_.push_back(reverse_complement_values(forward_bases_.back()));
    }
    plan_ = choose_seed_plan(window_, rule_, primers.size());
    add_strand(Strand::Forward);
    add_strand(Strand::Reverse);
  }
  SeedFilter(const SeedFilter&) = delete;
  SeedFilter& operator=(const SeedFilter&) = delete;

  void scan(std::string_view text, RecordSites& out) const {
    if (text.size() < window_) return;
    // The usual numbers of tables get a loop of their own, unrolled with every probe in registers.
    // Cutting seeds with pext halves the instructions of a probe (6.1 against 9.9 ns a base on the
    // default rule).
    if (use_pext_) {
      switch (probes_.size()) {
        case 2:
          return scan_with<2, true>(text, out);
        case 4:
          return scan_with<4, true>(text, out);
        case 6:
          return scan_with<6, true>(text, out);
        case 8:
          return scan_with<8, true>(text, out);
        default:
          return scan_with<0, true>(text, out);
      }
    }
    switch (probes_.size()) {
      case 2:
        return scan_with<2, false>(text, out);
      case 4:
        return scan_with<4, false>(text, out);
      case 6:
        return scan_with<6, false>(text, out);
      case 8:
        return scan_with<8, false>(text, out);
      default:
        return scan_with<0, false>(text, out);
    }
  }

 private:
  // What the scan reads of a seed table at every position: how the seed is cut from the window, and
  // the bit of each seed code that some primer has. Cut portably, the perfect 3' slots go to the
  // low bits of the seed and the block's above them, each by one rotation and mask; cut by pext, the
  // seed's slots keep their order in the window.
  struct SeedProbe {
    std::uint32_t block_rotation = 0;
    std::uint32_t perfect_rotation = 0;
    std::uint64_t block_mask = 0;
    std::uint64_t perfect_mask = 0;
    std::uint64_t seed_bits = 0;  // the window's bits in the seed
    const std::uint64_t* present = nullptr;

    template <bool kPext>
    std::uint64_t seed_of(std::uint64_t window) const {
#if defined(__x86_64__)
      if constexpr (kPext) {
        // Inline assembly, not the intrinsic: the instruction is used only where the processor has
        // it, and the rest of the build stays for any x86-64.
        std::uint64_t seed;
        asm("pextq %2, %1, %0" : "=r"(seed) : "r"(window), "r"(seed_bits));
        return seed;
      }
#endif
      return (std::rotr(window, static_cast<int>(block_rotation)) & block_mask) |
             (std::rotr(window, static_cast<int>(perfect_rotation)) & perfect_mask);
    }
    bool holds(std::uint64_t seed) const { return (present[seed >> 6] >> (seed & 63)) & 1; }
  };

  struct SeedTable {
    Strand strand = Strand::Forward;
    std::size_t first_of_strand = 0;         // the index of its strand's first table
    std::uint64_t block_slots = 0;           // the low bit of each window slot of the block in the seed
    std::vector<std::uint64_t> present;      // a bit for each seed code that some primer has
    std::vector<std::uint32_t> rank_before;  // present codes in the words before each word
    std::vector<std::uint32_t> first_entry;  // per present code in increasing order, and one past the end
    std::vector<std::uint32_t> primers;      // the primers of each present code

    std::span<const std::uint32_t> primers_of(std::uint64_t seed) const {
      const std::uint64_t below = present[seed >> 6] & ((std::uint64_t{1} << (seed & 63)) - 1);
      const std::size_t rank = rank_before[seed >> 6] + count_bits(below);
      return {primers.data() + first_entry[rank], primers.data() + first_entry[rank + 1]};
    }
  };

  // The scan over a text at least W bases long, with kProbes tables (0: any number).
  template <std::size_t kProbes, bool kPext>
  void scan_with(std::string_view text, RecordSites& out) const {
    const std::size_t probe_count = kProbes == 0 ? probes_.size() : kProbes;
    std::array<SeedProbe, kProbes> local{};
    if constexpr (kProbes != 0) std::copy(probes_.begin(), probes_.end(), local.begin());
    const SeedProbe* const probes = kProbes == 0 ? probes_.data() : local.data();
    std::uint64_t code = 0;
    for (std::size_t i = 0; i + 1 < window_; ++i) code = (code << 2) | (base_value(text[i]) & 3);
    for (std::size_t i = window_ - 1; i < text.size(); ++i) {
      code = (code << 2) | (base_value(text[i]) & 3);
      const std::uint64_t window = code & window_mask_;
      // Every probe is made before any is acted on: a hit is rare, and one branch per position
      // costs less than one per probe. There are at most 64 probes: a block per window base at most,
      // 32 of them, on each strand.
      std::uint64_t hits = 0;
      for (std::size_t t = 0; t < probe_count; ++t)
        hits |= static_cast<std::uint64_t>(probes[t].holds(probes[t].template seed_of<kPext>(window))) << t;
      while (hits != 0) [[unlikely]] {
          const auto t = static_cast<std::size_t>(std::countr_zero(hits));
          hits &= hits - 1;
          check_candidates(text, i, window, t, probes[t].template seed_of<kPext>(window), out);
        }
    }
  }

  std::uint64_t cut_seed(const SeedProbe& probe, std::uint64_t window) const {
    return use_pext_ ? probe.seed_of<true>(window) : probe.seed_of<false>(window);
  }

  // The window slots of the distances [first, first + count) from a primer's 3' end.
  SlotRange slots_of(Strand strand, std::uint32_t first, std::uint32_t count) const {
    if (strand == Strand::Forward) return {first, count};
    return {window_ - first - count, count};
  }

  void add_strand(Strand strand) {
    std::vector<std::uint64_t>& windows = window_codes_[static_cast<std::size_t>(strand)];
    for (std::size_t p = 0; p < forward_bases_.size(); ++p) {
      const std::vector<std::uint8_t>& bases = forward_bases_[p];
      // Forward: the primer's last W bases; reverse: its reverse complement's first W.
      windows.push_back(strand == Strand::Forward ? code_of(std::span(bases).last(window_))
                                                  : code_of(std::span(reverse_bases_[p]).first(window_)));
    }
    const SlotRange perfect_slots = slots_of(strand, 0, plan_.perfect);
    perfect_slots_[static_cast<std::size_t>(strand)] = slot_bits(perfect_slots.first, perfect_slots.count);
    const std::size_t first_of_strand = tables_.size();
    const std::uint32_t n = window_ - plan_.perfect;
    for (std::uint32_t b = 0; b < plan_.blocks; ++b) {
      const auto begin = static_cast<std::uint32_t>(std::uint64_t{b} * n / plan_.blocks);
      const auto end = static_cast<std::uint32_t>(std::uint64_t{b + 1} * n / plan_.blocks);
      const SlotRange perfect_part = slots_of(strand, 0, plan_.seed_perfect);
      const SlotRange block_part =
          slots_of(strand, plan_.perfect + begin, std::min(end - begin, plan_.seed_block_bases));
      SeedProbe probe;
      probe.perfect_rotation = 2 * perfect_part.first;
      probe.perfect_mask = base_mask(perfect_part.count);
      probe.block_rotation = (2 * block_part.first - 2 * perfect_part.count) & 63;
      probe.block_mask = block_part.count == 0 ? 0 : base_mask(block_part.count) << (2 * perfect_part.count);
      probe.seed_bits = (block_part.count == 0 ? 0 : base_mask(block_part.count) << (2 * block_part.first)) |
                        (perfect_part.count == 0 ? 0 : base_mask(perfect_part.count) << (2 * perfect_part.first));
      SeedTable table;
      table.strand = strand;
      table.first_of_strand = first_of_strand;
      table.block_slots = slot_bits(block_part.first, block_part.count);
      fill_table(table, probe, windows, block_part, perfect_part.count + block_part.count);
      probe.present = table.present.data();  // the bits stay where they are when the table moves
      probes_.push_back(probe);
      tables_.push_back(std::move(table));
    }
  }

  // Enters each primer under its seed and, when blocks may hold mismatches, under every seed within
  // plan_.block_mismatches substitutions of it in the block's bases.
  void fill_table(SeedTable& table, const SeedProbe& probe, const std::vector<std::uint64_t>& windows, SlotRange block,
                  std::uint32_t weight) const {
    const std::size_t words = std::max<std::size_t>(1, (std::size_t{1} << (2 * weight)) / 64);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> seeds;
    // The variants are made on the window, so that they do not depend on how a seed is cut from it.
    auto add_variants = [&](auto&& self, std::uint64_t window, std::uint32_t primer, std::uint32_t from_slot,
                            std::uint32_t substitutions_left) -> void {
      seeds.emplace_back(cut_seed(probe, window), primer);
      if (substitutions_left == 0) return;
      for (std::uint32_t slot = from_slot; slot < block.first + block.count; ++slot)
        for (std::uint64_t change = 1; change < 4; ++change)
          self(self, window ^ (change << (2 * slot)), primer, slot + 1, substitutions_left - 1);
    };
    for (std::size_t p = 0; p < windows.size(); ++p)
      add_variants(add_variants, windows[p], static_cast<std::uint32_t>(p), block.first, plan_.block_mismatches);
    std::sort(seeds.begin(), seeds.end());
    table.present.assign(words, 0);
    for (const auto& [seed, primer] : seeds) {
      if (!((table.present[seed >> 6] >> (seed & 63)) & 1))
        table.first_entry.push_back(static_cast<std::uint32_t>(table.primers.size()));
      table.present[seed >> 6] |= std::uint64_t{1} << (seed & 63);
      table.primers.push_back(primer);
    }
    table.first_entry.push_back(static_cast<std::uint32_t>(table.primers.size()));
    table.rank_before.assign(words, 0);
    std::uint32_t rank = 0;
    for (std::size_t w = 0; w < words; ++w) {
      table.rank_before[w] = rank;
      rank += count_bits(table.present[w]);
    }
  }

  void check_candidates(std::string_view text, std::size_t i, std::uint64_t window, std::size_t t, std::uint64_t seed,
                        RecordSites& out) const {
    const SeedTable& table = tables_[t];
    const auto strand_index = static_cast<std::size_t>(table.strand);
    const std::vector<std::uint64_t>& windows = window_codes_[strand_index];
    for (const std::uint32_t primer : table.primers_of(seed)) {
      const std::uint64_t differing = differing_slots(window, windows[primer]);
      if ((differing & perfect_slots_[strand_index]) != 0) continue;
      if (count_bits(differing) > rule_.max_mismatches) continue;
      bool taken_earlier = false;
      for (std::size_t e = table.first_of_strand; e < t && !taken_earlier; ++e)
        taken_earlier = count_bits(differing & tables_[e].block_slots) <= plan_.block_mismatches;
      if (taken_earlier) continue;
      if (table.strand == Strand::Forward) {
        const std::size_t length = forward_bases_[primer].size();
        if (i + 1 >= length) verify(text, i + 1 - length, primer, Strand::Forward, out);
      } else {
        verify(text, i + 1 - window_, primer, Strand::Reverse, out);
      }
    }
  }

  // Compares every base of the primer with the site from its 3' end on, and adds the site when it
  // binds. A site that runs past the end of the text does not exist.
  void verify(std::string_view text, std::size_t start, std::uint32_t primer, Strand strand, RecordSites& out) const {
    const bool forward = strand == Strand::Forward;
    const std::vector<std::uint8_t>& bases = forward ? forward_bases_[primer] : reverse_bases_[primer];
    const std::size_t length = bases.size();
    if (start + length > text.size()) return;
    const std::size_t first_mismatch = out.mismatches.size();
    std::uint32_t mismatches = 0;
    for (std::size_t distance = 0; distance < length; ++distance) {
      const std::size_t j = forward ? length - 1 - distance : distance;
      if (base_value(text[start + j]) == bases[j]) continue;
      if (distance < rule_.perfect_3prime || ++mismatches > rule_.max_mismatches) {
        out.mismatches.resize(first_mismatch);
        return;
      }
      out.mismatches.push_back(static_cast<std::uint32_t>(distance));
    }
    out.sites.push_back(PrimerSite{.start = start,
                                   .primer = primer,
                                   .strand = strand,
                                   .mismatch_count = mismatches,
                                   .first_mismatch = first_mismatch});
  }

  PcrRule rule_;
  bool use_pext_;
  SeedPlan plan_;
  std::uint32_t window_ = 0;
  std::uint64_t window_mask_ = 0;
  std::vector<std::vector<std::uint8_t>> forward_bases_;  // each primer's 2-bit bases, 5'->3'
  std::vector<std::vector<std::uint8_t>> reverse_bases_;  // its reverse complement's, 5'->3'
  std::vector<std::uint64_t> window_codes_[2];            // per strand, each primer's window code
  std::uint64_t perfect_slots_[2] = {0, 0};               // per strand, the perfect 3' part's slots
  std::vector<SeedTable> tables_;                         // the forward strand's blocks, then the reverse's
  std::vector<SeedProbe> probes_;                         // one per table, pointing into its bits
};

PrimerIndex::PrimerIndex(std::span<const PcrPair> pairs, const PcrRule& rule, SeedCutting cutting) : rule_(rule) {
  if (auto problem = pairs_problem(pairs, rule)) fatal("the primer pairs cannot be searched: " + *problem);
  std::map<std::string, std::uint32_t> seen;
  auto distinct = [&](const std::string& primer) {
    std::string upper = primer;
    for (char& c : upper) c = "ACGT"[base_value(c)];
    const auto [it, added] = seen.emplace(upper, static_cast<std::uint32_t>(primers_.size()));
    if (added) primers_.push_back(std::move(upper));
    return it->second;
  };
  for (const PcrPair& pair : pairs) {
    pair_primers_.push_back(distinct(pair.left_primer));
    pair_primers_.push_back(distinct(pair.right_primer));
  }
  if (!primers_.empty()) filter_ = std::make_unique<SeedFilter>(primers_, rule_, cutting);
}

PrimerIndex::~PrimerIndex() = default;
PrimerIndex::PrimerIndex(PrimerIndex&&) noexcept = default;
PrimerIndex& PrimerIndex::operator=(PrimerIndex&&) noexcept = default;

void PrimerIndex::find_sites(std::string_view text, RecordSites& out) const {
  if (filter_) filter_->scan(text, out);
}

}  // namespace norvane::pcr
