#include "pcr/primer_sites.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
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
// A candidate of a contiguous seed costs more: its window is read again from the text.
constexpr double kContiguousCandidateCost = 60;
// An entry of the contiguous table holds its primer above the strand's bit and the seed's index.
constexpr std::uint32_t kSeedIndexBits = 5;
constexpr std::uint32_t kEntryTagBits = kSeedIndexBits + 1;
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

// Bases as the text holds them: A, C, G, T (either case) as 0 to 3, everything else as kNotABase,
// which lies in no primer's set.
inline std::uint8_t base_value(char c) { return kBaseValues[static_cast<unsigned char>(c)]; }

// Whether the text byte is one of the bases of the set (bit v for base value v).
inline bool in_set(std::uint8_t set, char c) { return (set >> base_value(c)) & 1; }

// A primer's letters as the sets of bases they stand for, 5'->3'.
std::vector<std::uint8_t> base_sets(std::string_view primer) {
  std::vector<std::uint8_t> sets(primer.size());
  for (std::size_t i = 0; i < primer.size(); ++i) sets[i] = kBaseSets[static_cast<unsigned char>(primer[i])];
  return sets;
}

std::vector<std::uint8_t> reverse_complement_sets(const std::vector<std::uint8_t>& sets) {
  std::vector<std::uint8_t> out(sets.rbegin(), sets.rend());
  for (std::uint8_t& set : out) set = complement_set(set);
  return out;
}

// What a primer's 3'-end W bases allow in the window, as the window reads them when they match: per
// base value, the low bit of each slot whose set holds it.
struct WindowSets {
  std::array<std::uint64_t, 4> holding{};

  std::uint8_t set_at(std::uint32_t slot) const {
    std::uint8_t set = 0;
    for (std::uint32_t v = 0; v < 4; ++v) set |= static_cast<std::uint8_t>(((holding[v] >> (2 * slot)) & 1) << v);
    return set;
  }
  // The low bit of each window slot whose base lies outside the set there.
  std::uint64_t differing(std::uint64_t window, std::uint64_t window_slots) const {
    std::uint64_t matching = 0;
    for (std::uint64_t v = 0; v < 4; ++v) matching |= holding[v] & ~differing_slots(window, v * kLowBitOfEachBase);
    return window_slots & ~matching;
  }
};

// The same window as one code, which the candidate check compares with the text's window in a few
// instructions when the primer has no code there.
struct WindowCode {
  std::uint64_t code = 0;              // per slot, the lowest base of the set
  std::uint64_t degenerate_slots = 0;  // the low bit of each slot whose set holds more than one base
};

// The sets of the bases in the window's slots, the last one in the lowest slot.
WindowSets window_sets_of(std::span<const std::uint8_t> sets) {
  WindowSets window;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    const std::size_t slot = sets.size() - 1 - k;
    for (std::uint32_t v = 0; v < 4; ++v)
      if ((sets[k] >> v) & 1) window.holding[v] |= std::uint64_t{1} << (2 * slot);
  }
  return window;
}

WindowCode window_code_of(std::span<const std::uint8_t> sets) {
  WindowCode window;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    const std::size_t slot = sets.size() - 1 - k;
    window.code |= std::uint64_t{static_cast<std::uint32_t>(std::countr_zero(sets[k]))} << (2 * slot);
    if (!std::has_single_bit(sets[k])) window.degenerate_slots |= std::uint64_t{1} << (2 * slot);
  }
  return window;
}

// How the window is cut into seeds (see SeedFilter): the perfect 3' bases, the blocks and the
// mismatches a block may hold; gapped, how many of the perfect bases and of a block's bases a seed
// holds; contiguous, the bases of each block, which are its seed.
struct SeedPlan {
  std::uint32_t perfect = 0;
  std::uint32_t blocks = 1;
  std::uint32_t block_mismatches = 0;
  bool contiguous = false;
  std::uint32_t seed_perfect = 0;
  std::uint32_t seed_block_bases = 0;
  std::uint32_t contiguous_bases = 0;
  double cost = 0;  // the expected work per text position, in table lookups
};

std::uint64_t binomial(std::uint64_t n, std::uint64_t k) {
  std::uint64_t value = 1;
  for (std::uint64_t i = 1; i <= k; ++i) value = value * (n - k + i) / i;
  return value;
}

// The codes within `mismatches` substitutions of one code of `bases` bases.
double codes_within(std::uint32_t bases, std::uint32_t mismatches) {
  double codes = 0;
  for (std::uint32_t k = 0; k <= mismatches; ++k) codes += static_cast<double>(binomial(bases, k)) * std::pow(3.0, k);
  return codes;
}

// Every gapped plan that cannot miss a site: B blocks that may each hold e = max_mismatches / B
// mismatches (some block of a site holds at most e, or the site would hold at least B (e + 1) >
// max_mismatches). The cheapest by the expected work per text position: a lookup per block and
// strand, and a candidate check per primer entered under the seed looked up (expected entries, not
// a rate capped at one: with 100,000 pairs every plan's seeds are common, and a cap made one-base
// seeds of thousands of entries look as cheap as long ones). At the default rule two blocks of one
// mismatch (four lookups, 0.5 % hits with 200 primers) ran 2.5 times as fast as four exact blocks
// (eight lookups, 5 % hits).
SeedPlan gapped_plan(std::uint32_t window, const PcrRule& rule, std::size_t primers) {
  SeedPlan plan;
  plan.perfect = std::min(rule.perfect_3prime, window);
  plan.seed_perfect = std::min(plan.perfect, kMostSeedBases);
  const std::uint32_t n = window - plan.perfect;
  const std::uint32_t room = kMostSeedBases - plan.seed_perfect;
  // Without blocks (no base outside the perfect part, or no room for one in a seed) the perfect part
  // alone is the seed, exact by the rule.
  if (n == 0 || room == 0) {
    const double candidates = static_cast<double>(primers) / std::pow(4.0, plan.seed_perfect);
    plan.cost = 2 * (1 + kCandidateCost * candidates);
    return plan;
  }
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
    double candidates = 1;
    for (std::uint32_t bases = 1; bases <= most_block_bases && candidates > kRareEnoughSeeds; ++bases) {
      const double seeds_per_primer = codes_within(bases, mismatches);
      const double codes = std::pow(4.0, bases + plan.seed_perfect);
      candidates = static_cast<double>(primers) * seeds_per_primer / codes;
      const double lookup = bases + plan.seed_perfect > kMostSeedBases ? kLargeTableLookupCost : 1;
      const double cost = static_cast<double>(blocks) * (lookup + kCandidateCost * candidates);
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
  plan.cost = 2 * best_cost;  // both strands
  return plan;
}

// The cheapest contiguous plan: B blocks of q window bases each, [kq, (k + 1) q) from the 3' end,
// that may each hold e = max_mismatches / B mismatches outside the perfect 3' bases. Bq may fall
// short of the window: a site holds at most max_mismatches in its first Bq bases too. Each block is
// its own seed, a run of q text bases, so every seed of both strands is looked up in one table of
// q-base codes at each text position: where the primers are few enough for that table to stay
// sparse, one lookup a base replaces the gapped plan's four. Nothing when the rule leaves no plan.
std::optional<SeedPlan> contiguous_plan(std::uint32_t window, const PcrRule& rule, std::size_t primers) {
  if (primers >= (std::size_t{1} << (32 - kEntryTagBits))) return std::nullopt;
  std::optional<SeedPlan> best;
  const std::uint32_t perfect = std::min(rule.perfect_3prime, window);
  for (std::uint32_t blocks = 1; blocks <= rule.max_mismatches + 1 && blocks <= window; ++blocks) {
    const std::uint32_t mismatches = rule.max_mismatches / blocks;
    if (mismatches > kMostBlockMismatches) continue;
    for (std::uint32_t bases = 1; bases <= std::min(window / blocks, kLargeSeedBases); ++bases) {
      double seeds_per_primer = 0;  // on one strand
      for (std::uint32_t k = 0; k < blocks; ++k) {
        const auto perfect_in_block =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{perfect} - k * bases, 0, bases));
        seeds_per_primer += codes_within(bases - perfect_in_block, mismatches);
      }
      const double candidates = 2 * static_cast<double>(primers) * seeds_per_primer / std::pow(4.0, bases);
      const double lookup = bases > kMostSeedBases ? kLargeTableLookupCost : 1;
      const double cost = lookup + kContiguousCandidateCost * candidates;
      if (!best || cost < best->cost) {
        best = SeedPlan{.perfect = perfect,
                        .blocks = blocks,
                        .block_mismatches = mismatches,
                        .contiguous = true,
                        .contiguous_bases = bases,
                        .cost = cost};
      }
    }
  }
  return best;
}

SeedPlan choose_seed_plan(std::uint32_t window, const PcrRule& rule, std::size_t primers, SeedLayout layout) {
  const SeedPlan gapped = gapped_plan(window, rule, primers);
  if (layout == SeedLayout::Gapped) return gapped;
  const std::optional<SeedPlan> contiguous = contiguous_plan(window, rule, primers);
  if (!contiguous) return gapped;
  if (layout == SeedLayout::Contiguous) return *contiguous;
  return contiguous->cost < gapped.cost ? *contiguous : gapped;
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
// at i - W + 1 (distance d is slot W - 1 - d). A primer's window sets are the sets of bases its
// letters stand for in those W slots (the complements' on the reverse strand): one base for A, C, G,
// T, several for a code. A window slot differs from the primer when its base lies outside the set.
//
// Why no site is missed: the n window bases outside the perfect 3' part are cut into B contiguous
// blocks, and a block may hold e = max_mismatches / B mismatches (with B = max_mismatches + 1 the
// blocks are exact). A site has at most max_mismatches mismatches, so one of its blocks holds at most
// e of them: B blocks of e + 1 or more would make more than max_mismatches. That block's seed bases
// (all of the block or a part of it, which holds no more mismatches) with the perfect 3' bases (no
// mismatch by the rule) read a seed code with no slot outside the primer's sets in the perfect part
// and at most e in the block, and the block's table holds the primer under every such code, codes in
// the perfect part included. A base that matches is a real base in the primer's set, so its slot lies
// in the set whatever code a non-base byte took elsewhere: the seed lookup, the count of differing
// slots (never more than the true mismatches) and the perfect-slot check can only let a true site
// through. Without a block (no base outside the perfect part, or too many mismatches for any plan) the
// perfect 3' part alone is the seed, and with no perfect part every position is a candidate. A
// candidate is verified base by base over the whole primer, which alone decides.
//
// Why no site is verified twice: a table holds a primer under a seed code exactly when the code has
// no slot outside the primer's sets in the perfect part and at most e in the block, and holds it
// there once. The candidate check counts the window's differing slots by the same sets, so it knows
// which tables of the strand hold the primer under the window's seeds, and only the first of them
// verifies it.
//
// The contiguous layout cuts the same way, with each block's seed a run of the window: block k of a
// forward site is the slots [kq, (k + 1) q), which hold the perfect bases where the block has them;
// on the reverse strand the block is mirrored, slots [W - (k + 1) q, W - kq). A seed whose run starts
// at slot c of the window ending at i is the text's q bases ending at i - c, so one table of q-base
// codes holds every primer under every seed of either strand, with the strand and the block: the
// q bases ending at each text position are looked up once, and an entry's window ends c bases
// further on. Its candidate check reads that window from the text, which gives the same code as
// the rolling one, and verifies the site from the first block of the strand that holds it, as above.
class PrimerIndex::SeedFilter {
 public:
  SeedFilter(std::span<const std::string> primers, const PcrRule& rule, SeedCutting cutting, SeedLayout layout)
      : rule_(rule), use_pext_(cutting == SeedCutting::Fastest && has_fast_pext()) {
    std::size_t shortest = primers.front().size();
    for (const std::string& p : primers) shortest = std::min(shortest, p.size());
    window_ = static_cast<std::uint32_t>(std::min<std::size_t>(shortest, kCodeBases));
    window_mask_ = base_mask(window_);
    window_slots_ = slot_bits(0, window_);
    for (const std::string& p : primers) {
      forward_sets_.push_back(base_sets(p));
      reverse_sets_.push_back(reverse_complement_sets(forward_sets_.back()));
    }
    plan_ = choose_seed_plan(window_, rule_, primers.size(), layout);
    for (const Strand strand : {Strand::Forward, Strand::Reverse}) {
      const auto s = static_cast<std::size_t>(strand);
      for (std::size_t p = 0; p < primers.size(); ++p) {
        // Forward: the primer's last W bases; reverse: its reverse complement's first W.
        const std::span<const std::uint8_t> sets = strand == Strand::Forward
                                                       ? std::span(forward_sets_[p]).last(window_)
                                                       : std::span(reverse_sets_[p]).first(window_);
        window_sets_[s].push_back(window_sets_of(sets));
        window_codes_[s].push_back(window_code_of(sets));
      }
      const SlotRange perfect_slots = slots_of(strand, 0, plan_.perfect);
      perfect_slots_[s] = slot_bits(perfect_slots.first, perfect_slots.count);
    }
    if (plan_.contiguous) {
      add_contiguous_table();
    } else {
      add_gapped_tables(Strand::Forward);
      add_gapped_tables(Strand::Reverse);
    }
  }
  SeedFilter(const SeedFilter&) = delete;
  SeedFilter& operator=(const SeedFilter&) = delete;

  bool contiguous() const { return plan_.contiguous; }

  void scan(std::string_view text, RecordSites& out) const {
    if (text.size() < window_) return;
    if (plan_.contiguous) return scan_contiguous(text, out);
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
    std::vector<std::uint32_t> primers;      // the entries of each present code (gapped: the primers)

    // The place of a present code among the present codes, in increasing order.
    std::size_t rank_of(std::uint64_t seed) const {
      const std::uint64_t below = present[seed >> 6] & ((std::uint64_t{1} << (seed & 63)) - 1);
      return rank_before[seed >> 6] + count_bits(below);
    }
    std::span<const std::uint32_t> primers_of(std::uint64_t seed) const {
      const std::size_t rank = rank_of(seed);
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

  // The contiguous scan: the q bases ending at each position looked up in the one table.
  void scan_contiguous(std::string_view text, RecordSites& out) const {
    const std::uint32_t bases = plan_.contiguous_bases;
    const std::uint64_t mask = base_mask(bases);
    const std::uint64_t* const present = contiguous_table_.present.data();
    std::uint64_t code = 0;
    for (std::size_t i = 0; i + 1 < bases; ++i) code = (code << 2) | (base_value(text[i]) & 3);
    // Positions are taken 64 at a time, their hits gathered in a word without a branch: a branch per
    // position would be mispredicted at every hit.
    std::array<std::uint64_t, 64> seeds;
    for (std::size_t first = bases - 1; first < text.size(); first += 64) {
      const std::size_t count = std::min<std::size_t>(64, text.size() - first);
      std::uint64_t hits = 0;
      for (std::size_t k = 0; k < count; ++k) {
        code = (code << 2) | (base_value(text[first + k]) & 3);
        const std::uint64_t seed = code & mask;
        seeds[k] = seed;
        hits |= ((present[seed >> 6] >> (seed & 63)) & 1) << k;
      }
      while (hits != 0) {
        const auto k = static_cast<std::size_t>(std::countr_zero(hits));
        hits &= hits - 1;
        check_contiguous_candidates(text, first + k, seeds[k], out);
      }
    }
  }

  // One seed of the contiguous layout: where its run starts in the window (its entries' windows end
  // that many bases after the run), and the low bit of each of its slots outside the perfect part.
  struct ContiguousSeed {
    std::uint32_t offset = 0;
    std::uint64_t block_slots = 0;
  };

  void add_contiguous_table() {
    const std::uint32_t bases = plan_.contiguous_bases;
    std::vector<SeedEntry> seeds;
    for (const Strand strand : {Strand::Forward, Strand::Reverse}) {
      for (std::uint32_t k = 0; k < plan_.blocks; ++k) {
        const SlotRange run = slots_of(strand, k * bases, bases);
        std::vector<std::uint32_t> slots;  // the run's perfect slots, then the others
        std::uint64_t block_slots = 0;
        for (std::uint32_t slot = run.first; slot < run.first + run.count; ++slot)
          if (slot_bits(slot, 1) & perfect_slots_[static_cast<std::size_t>(strand)]) slots.push_back(slot);
        const std::size_t perfect = slots.size();
        for (std::uint32_t slot = run.first; slot < run.first + run.count; ++slot) {
          if (slot_bits(slot, 1) & perfect_slots_[static_cast<std::size_t>(strand)]) continue;
          slots.push_back(slot);
          block_slots |= slot_bits(slot, 1);
        }
        const std::uint32_t tag = (static_cast<std::uint32_t>(strand) << kSeedIndexBits) | k;
        enter_seeds(
            strand, slots, perfect,
            [&](std::uint64_t window) { return (window >> (2 * run.first)) & base_mask(bases); },
            [&](std::uint32_t primer) { return (primer << kEntryTagBits) | tag; }, seeds);
        contiguous_seeds_[static_cast<std::size_t>(strand)].push_back({run.first, block_slots});
      }
    }
    fill_table(contiguous_table_, bases, seeds);
  }

  // The candidates of the contiguous table at text position i: each entry's window ends at its
  // seed's offset past i.
  void check_contiguous_candidates(std::string_view text, std::size_t i, std::uint64_t seed, RecordSites& out) const {
    std::size_t window_end = SIZE_MAX;
    std::uint64_t window = 0;
    for (const std::uint32_t entry : contiguous_table_.primers_of(seed)) {
      const std::uint32_t primer = entry >> kEntryTagBits;
      const auto strand = static_cast<Strand>((entry >> kSeedIndexBits) & 1);
      const std::uint32_t k = entry & ((1u << kSeedIndexBits) - 1);
      const auto strand_index = static_cast<std::size_t>(strand);
      const std::vector<ContiguousSeed>& seeds = contiguous_seeds_[strand_index];
      const std::size_t end = i + seeds[k].offset;
      if (end >= text.size() || end + 1 < window_) continue;  // the window is not all in the text
      if (end != window_end) {
        window_end = end;
        window = 0;
        for (std::size_t at = end + 1 - window_; at <= end; ++at) window = (window << 2) | (base_value(text[at]) & 3);
      }
      const std::uint64_t differing = differing_from(strand_index, primer, window);
      if ((differing & perfect_slots_[strand_index]) != 0) continue;
      if (count_bits(differing) > rule_.max_mismatches) continue;
      bool taken_earlier = false;
      for (std::uint32_t e = 0; e < k && !taken_earlier; ++e)
        taken_earlier = count_bits(differing & seeds[e].block_slots) <= plan_.block_mismatches;
      if (taken_earlier) continue;
      verify_at_window(text, end, primer, strand, out);
    }
  }

  // The low bit of each window slot whose base lies outside the primer's set there.
  std::uint64_t differing_from(std::size_t strand_index, std::uint32_t primer, std::uint64_t window) const {
    const WindowCode& code = window_codes_[strand_index][primer];
    if (code.degenerate_slots != 0) [[unlikely]]
      return window_sets_[strand_index][primer].differing(window, window_slots_);
    return differing_slots(window, code.code);
  }

  // Verifies the primer's site whose window ends at text position i.
  void verify_at_window(std::string_view text, std::size_t i, std::uint32_t primer, Strand strand,
                        RecordSites& out) const {
    if (strand == Strand::Forward) {
      const std::size_t length = forward_sets_[primer].size();
      if (i + 1 >= length) verify(text, i + 1 - length, primer, Strand::Forward, out);
    } else {
      verify(text, i + 1 - window_, primer, Strand::Reverse, out);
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

  void add_gapped_tables(Strand strand) {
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
      std::vector<std::uint32_t> slots;  // the perfect part's, then the block's
      for (std::uint32_t k = 0; k < perfect_part.count; ++k) slots.push_back(perfect_part.first + k);
      for (std::uint32_t k = 0; k < block_part.count; ++k) slots.push_back(block_part.first + k);
      std::vector<SeedEntry> seeds;
      enter_seeds(
          strand, slots, perfect_part.count, [&](std::uint64_t window) { return cut_seed(probe, window); },
          [](std::uint32_t primer) { return primer; }, seeds);
      fill_table(table, perfect_part.count + block_part.count, seeds);
      probe.present = table.present.data();  // the bits stay where they are when the table moves
      probes_.push_back(probe);
      tables_.push_back(std::move(table));
    }
  }

  // A seed code and the table entry it leads to.
  using SeedEntry = std::pair<std::uint64_t, std::uint32_t>;

  // Enters each primer of the strand under every seed code whose first `perfect` slots hold bases of
  // the primer's sets and whose other slots hold at most plan_.block_mismatches bases outside them:
  // every code within that many substitutions in the block of some choice of bases from the sets,
  // each code once. The codes are made on the window and cut into seeds by `cut`, so that they do
  // not depend on how a seed is cut from it; `entry` gives a primer's entry.
  template <class Cut, class Entry>
  void enter_seeds(Strand strand, const std::vector<std::uint32_t>& slots, std::size_t perfect, Cut&& cut,
                   Entry&& entry, std::vector<SeedEntry>& seeds) const {
    const std::vector<WindowSets>& windows = window_sets_[static_cast<std::size_t>(strand)];
    std::array<std::uint8_t, kCodeBases> sets{};  // the primer's set in each of the seed's slots
    auto enter = [&](auto&& self, std::uint32_t primer, std::size_t at, std::uint64_t window,
                     std::uint32_t substitutions_left) -> void {
      if (at == slots.size()) {
        seeds.emplace_back(cut(window), entry(primer));
        return;
      }
      const bool in_block = at >= perfect;
      for (std::uint64_t base = 0; base < 4; ++base) {
        const bool outside = !((sets[at] >> base) & 1);
        if (outside && (!in_block || substitutions_left == 0)) continue;
        self(self, primer, at + 1, window | (base << (2 * slots[at])), substitutions_left - (outside ? 1 : 0));
      }
    };
    for (std::size_t p = 0; p < windows.size(); ++p) {
      for (std::size_t at = 0; at < slots.size(); ++at) sets[at] = windows[p].set_at(slots[at]);
      enter(enter, static_cast<std::uint32_t>(p), 0, 0, plan_.block_mismatches);
    }
  }

  // Makes the table of seeds of `weight` bases from their entries. The entries are placed by
  // counting, not sorted: a primer with codes in its seed may have many.
  static void fill_table(SeedTable& table, std::uint32_t weight, const std::vector<SeedEntry>& seeds) {
    const std::size_t words = std::max<std::size_t>(1, (std::size_t{1} << (2 * weight)) / 64);
    table.present.assign(words, 0);
    for (const auto& [seed, primer] : seeds) table.present[seed >> 6] |= std::uint64_t{1} << (seed & 63);
    table.rank_before.assign(words, 0);
    std::uint32_t rank = 0;
    for (std::size_t w = 0; w < words; ++w) {
      table.rank_before[w] = rank;
      rank += count_bits(table.present[w]);
    }
    table.first_entry.assign(std::size_t{rank} + 1, 0);
    for (const auto& [seed, primer] : seeds) ++table.first_entry[table.rank_of(seed) + 1];
    for (std::size_t r = 0; r < rank; ++r) table.first_entry[r + 1] += table.first_entry[r];
    table.primers.resize(seeds.size());
    std::vector<std::uint32_t> next(table.first_entry.begin(), table.first_entry.end() - 1);
    for (const auto& [seed, primer] : seeds) table.primers[next[table.rank_of(seed)]++] = primer;
  }

  void check_candidates(std::string_view text, std::size_t i, std::uint64_t window, std::size_t t, std::uint64_t seed,
                        RecordSites& out) const {
    const SeedTable& table = tables_[t];
    const auto strand_index = static_cast<std::size_t>(table.strand);
    for (const std::uint32_t primer : table.primers_of(seed)) {
      const std::uint64_t differing = differing_from(strand_index, primer, window);
      if ((differing & perfect_slots_[strand_index]) != 0) continue;
      if (count_bits(differing) > rule_.max_mismatches) continue;
      bool taken_earlier = false;
      for (std::size_t e = table.first_of_strand; e < t && !taken_earlier; ++e)
        taken_earlier = count_bits(differing & tables_[e].block_slots) <= plan_.block_mismatches;
      if (taken_earlier) continue;
      verify_at_window(text, i, primer, table.strand, out);
    }
  }

  // Compares every base of the primer with the site from its 3' end on, and adds the site when it
  // binds. A site that runs past the end of the text does not exist.
  void verify(std::string_view text, std::size_t start, std::uint32_t primer, Strand strand, RecordSites& out) const {
    const bool forward = strand == Strand::Forward;
    const std::vector<std::uint8_t>& sets = forward ? forward_sets_[primer] : reverse_sets_[primer];
    const std::size_t length = sets.size();
    if (start + length > text.size()) return;
    const std::size_t first_mismatch = out.mismatches.size();
    std::uint32_t mismatches = 0;
    for (std::size_t distance = 0; distance < length; ++distance) {
      const std::size_t j = forward ? length - 1 - distance : distance;
      if (in_set(sets[j], text[start + j])) continue;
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
  std::uint64_t window_slots_ = 0;                       // the low bit of each window slot
  std::vector<std::vector<std::uint8_t>> forward_sets_;  // each primer's sets of bases, 5'->3'
  std::vector<std::vector<std::uint8_t>> reverse_sets_;  // its reverse complement's, 5'->3'
  std::vector<WindowSets> window_sets_[2];               // per strand, what each primer allows in the window
  std::vector<WindowCode> window_codes_[2];              // per strand, the same as one code each
  std::uint64_t perfect_slots_[2] = {0, 0};              // per strand, the perfect 3' part's slots
  std::vector<SeedTable> tables_;                        // gapped: the forward strand's blocks, then the reverse's
  std::vector<SeedProbe> probes_;                        // gapped: one per table, pointing into its bits
  SeedTable contiguous_table_;                           // contiguous: every seed of both strands
  std::vector<ContiguousSeed> contiguous_seeds_[2];      // contiguous: per strand, its blocks' seeds
};

PrimerIndex::PrimerIndex(std::span<const PcrPair> pairs, const PcrRule& rule, SeedCutting cutting, SeedLayout layout)
    : rule_(rule) {
  if (auto problem = pairs_problem(pairs, rule)) fatal("the primer pairs cannot be searched: " + *problem);
  std::map<std::string, std::uint32_t> seen;
  auto distinct = [&](const std::string& primer) {
    std::string upper = primer;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto [it, added] = seen.emplace(upper, static_cast<std::uint32_t>(primers_.size()));
    if (added) primers_.push_back(std::move(upper));
    return it->second;
  };
  for (const PcrPair& pair : pairs) {
    pair_primers_.push_back(distinct(pair.left_primer));
    pair_primers_.push_back(distinct(pair.right_primer));
  }
  if (!primers_.empty()) filter_ = std::make_unique<SeedFilter>(primers_, rule_, cutting, layout);
}

PrimerIndex::~PrimerIndex() = default;
PrimerIndex::PrimerIndex(PrimerIndex&&) noexcept = default;
PrimerIndex& PrimerIndex::operator=(PrimerIndex&&) noexcept = default;

SeedLayout PrimerIndex::seed_layout() const {
  return filter_ && filter_->contiguous() ? SeedLayout::Contiguous : SeedLayout::Gapped;
}

void PrimerIndex::find_sites(std::string_view text, RecordSites& out) const {
  if (filter_) filter_->scan(text, out);
}

}  // namespace norvane::pcr
