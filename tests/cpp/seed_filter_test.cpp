// The seeded search against the full scan of every target: the same best occurrences on random
// cases built to sit at the edges (region lengths around 64-position blocks, limits from 0 to past a
// block, copies planted with k - 1, k and k + 1 edits, ties between strands and between ends, lower
// case, N), and the same verdicts, field for field and bit for bit, on those and on the real sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "parallel/global_pool.hpp"
#include "seqio/sequence_dir.hpp"
#include "specificity/evaluation.hpp"
#include "specificity/myers.hpp"
#include "specificity/seed_filter.hpp"
#include "specificity/sequence_text.hpp"
#include "specificity/specificity_run.hpp"
#include "support/test_support.hpp"

namespace norvane::specificity {
namespace {

using seqio::FastaRecord;

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
  char base() { return "ACGT"[below(4)]; }
  std::string bases(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += base();
    return text;
  }

 private:
  std::mt19937_64 engine_;
};

// The text with `edits` edits at distinct positions: substitutions, insertions and deletions.
std::string with_edits(Random& random, std::string text, std::size_t edits) {
  std::vector<std::size_t> positions(text.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  std::shuffle(positions.begin(), positions.end(), std::mt19937_64(random.below(1000000)));
  positions.resize(std::min(edits, positions.size()));
  std::sort(positions.rbegin(), positions.rend());  // back to front, so the others stay in place
  for (const std::size_t at : positions) {
    switch (random.below(3)) {
      case 0: {
        char other = random.base();
        while ((other | 0x20) == (text[at] | 0x20)) other = random.base();
        text[at] = other;
        break;
      }
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), random.base());
        break;
      default:
        text.erase(text.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  return text;
}

// prefix followed by the number (built without operator+, which g++ 12 warns about here wrongly).
std::string numbered(std::string prefix, std::size_t number) { return prefix.append(std::to_string(number)); }

std::string lower_case(std::string text) {
  for (char& byte : text) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  return text;
}

// One run's random case: a region of every length of interest and targets holding copies of them
// near the distance limit of the run's threshold.
struct RandomRun {
  double threshold;
  std::vector<PrimerCandidate> candidates;
  std::vector<FastaRecord> targets;
};

RandomRun random_run(double threshold, std::uint64_t seed) {
  Random random(seed);
  RandomRun run{threshold, {}, {}};
  for (const std::size_t length :
       {1, 2, 9, 10, 31, 63, 64, 65, 100, 127, 128, 129, 150, 191, 192, 193, 200, 255, 256, 257, 300}) {
    std::string region = random.bases(length);
    if (random.below(4) == 0) region = lower_case(region);  // a soft-masked region
    if (random.below(6) == 0) region[random.below(length)] = random.below(2) ? 'N' : 'n';
    run.candidates.push_back(testing::candidate(numbered("r", length), region, region.size() / 10));
  }
  for (int t = 0; t < 3; ++t) {
    std::string text = random.bases(random.below(3000));
    auto plant = [&](const std::string& copy) {
      text += copy;
      text += random.bases(random.below(400));
    };
    for (const PrimerCandidate& c : run.candidates) {
      if (random.below(3) == 0) continue;
      const std::string& region = c.region_sequence;
      const std::size_t k = distance_limit(threshold, region.size());
      const std::size_t edits = k + random.below(3) - std::min<std::size_t>(k, 1);  // k - 1, k or k + 1
      const std::string forward = with_edits(random, region, edits);
      const std::string reverse = reverse_complement(with_edits(random, region, edits));
      switch (random.below(4)) {
        case 0:  // the same copy twice: equal distances at two ends
          plant(forward);
          plant(forward);
          break;
        case 1:  // as close on both strands, the reverse copy first
          plant(reverse);
          plant(forward);
          break;
        case 2:
          plant(lower_case(reverse));
          break;
        default:
          plant(forward);
      }
    }
    // A few Ns, and the copies at the very start and end of the text now and then.
    for (int n = 0; n < 5 && !text.empty(); ++n) text[random.below(text.size())] = 'N';
    if (random.below(2) == 0) text = run.candidates[random.below(run.candidates.size())].region_sequence + text;
    if (random.below(2) == 0) text += run.candidates[random.below(run.candidates.size())].region_sequence;
    run.targets.push_back({numbered("t", static_cast<std::size_t>(t)), text});
  }
  return run;
}

// Thresholds from 50 to 100: limits from a third of the region to none, those that put k at 63, 64
// and 65 for the long regions (the edge of the first block), and those where the pieces are just
// long enough or just too short to serve as seeds.
const std::vector<double> kThresholds = {50, 60, 70, 75,   78.5, 79, 80, 85,   87.5, 88,
                                         89, 90, 91, 92.5, 95,   97, 99, 99.7, 100};

TEST(SeedIndex, ServesPatternsWhosePiecesAreLongEnoughAndAllBases) {
  struct Case {
    std::string pattern;
    std::uint64_t limit;
    unsigned seeds_needed;  // 2: k + 2 pieces, 1: k + 1 pieces, 0: not served
  };
  Random random(1);
  const std::string bases = random.bases(200);
  const std::vector<Case> cases = {
      {bases, 19, 2},             // 21 pieces of 9
      {bases, 23, 2},             // 25 pieces of 8
      {bases, 24, 1},             // 26 pieces of 7 are too short, 25 of 8 are not
      {bases, 25, 0},             // 26 pieces of 7: too short
      {lower_case(bases), 9, 2},  // letter case does not matter
      {bases.substr(0, 100) + "N" + bases.substr(101), 9, 0},
      {bases.substr(0, 16), 0, 2},  // two pieces of 8
      {bases.substr(0, 15), 0, 1},  // one piece of 15
      {bases.substr(0, 8), 0, 1},   // one piece of 8
      {bases.substr(0, 7), 0, 0},
      {bases.substr(0, 8), 8, 0},  // a limit of the whole length
      {"ACGUACGUACGUACGU", 0, 0},
  };
  std::vector<std::string_view> patterns;
  std::vector<std::uint64_t> limits;
  for (const Case& c : cases) {
    patterns.push_back(c.pattern);
    limits.push_back(c.limit);
  }
  const SeedIndex index(patterns, limits);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(index.seeds_needed(i), cases[i].seeds_needed) << "case " << i;
    EXPECT_EQ(index.serves(i), cases[i].seeds_needed != 0) << "case " << i;
  }
  EXPECT_EQ(index.key_length(), 8u);  // the shortest piece of the served patterns
  EXPECT_EQ(SeedIndex({}, {}).key_length(), 0u);
}

TEST(SeedIndex, FindsEveryPlaceWhereAWholePieceOccurs) {
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  Random random(2);
  // Under a limit of 0, two pieces each: of 20 bases, and of 40 (the first 8 compared byte by byte,
  // before the 32 of the piece's code).
  const std::string patterns[] = {random.bases(40), random.bases(80)};
  auto piece_of = [&](std::size_t pattern, std::size_t piece) {
    const std::size_t length = patterns[pattern].size() / 2;
    return patterns[pattern].substr(piece * length, length);
  };
  auto changed = [](std::string bases, std::size_t at, char to) {
    bases[at] = to == '*' ? (bases[at] == 'A' ? 'C' : 'A') : to;
    return bases;
  };
  struct Placed {
    std::size_t pattern, piece, at;
    std::string bytes;
    bool whole;
  };
  const std::vector<Placed> placed = {
      {1, 0, 0, piece_of(1, 0).substr(8), false},  // cut short by the text start
      {1, 1, 32, piece_of(1, 1), true},            // on a negative diagonal
      {0, 1, 100, lower_case(piece_of(0, 1)), true},
      {0, 0, 300, changed(piece_of(0, 0), 19, '*'), false},
      {0, 0, 500, changed(piece_of(0, 0), 10, 'N'), false},
      {1, 0, 700, piece_of(1, 0), true},
      {1, 1, 800, lower_case(piece_of(1, 1)), true},
      {1, 0, 900, changed(piece_of(1, 0), 3, '*'), false},  // off before the last 32 bases
      {1, 1, 1000, changed(piece_of(1, 1), 0, 'n'), false},
      {1, 1, 1100, changed(piece_of(1, 1), 39, '*'), false},
      {0, 0, 1980, piece_of(0, 0), true},  // at the very end
  };
  std::string text = random.bases(2000);
  std::vector<Seed> expected[2];
  for (const Placed& p : placed) {
    text.replace(p.at, p.bytes.size(), p.bytes);
    const auto offset = static_cast<std::int64_t>(p.piece * patterns[p.pattern].size() / 2);
    if (p.whole) expected[p.pattern].emplace_back(static_cast<std::int64_t>(p.at) - offset, p.piece);
  }
  const std::string_view views[] = {patterns[0], patterns[1]};
  const std::uint64_t limits[] = {0, 0};
  const SeedIndex index(views, limits);
  ASSERT_EQ(index.key_length(), 20u);
  const TargetSeeds seeds = index.find(text);
  for (const std::size_t pattern : {0, 1}) {
    std::vector<Seed> found(seeds.seeds(pattern).begin(), seeds.seeds(pattern).end());
    std::sort(found.begin(), found.end());
    std::sort(expected[pattern].begin(), expected[pattern].end());
    EXPECT_EQ(found, expected[pattern]) << pattern;
  }
}

TEST(SeedIndex, FindsPiecesAcrossTheStretchesOfALongText) {
  // A long text is read in stretches, on the pool: a piece repeated end to end over 640 kb straddles
  // every border between them, and each copy is one seed, found once.
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  Random random(6);
  const std::string pattern = random.bases(80);  // limit 0: two pieces of 40
  std::string text;
  for (int copy = 0; copy < 16000; ++copy) text += pattern.substr(40);
  const std::string_view patterns[] = {pattern};
  const std::uint64_t limits[] = {0};
  const TargetSeeds seeds = SeedIndex(patterns, limits).find(text);
  std::vector<Seed> found(seeds.seeds(0).begin(), seeds.seeds(0).end()), expected;
  std::sort(found.begin(), found.end());
  for (std::int64_t at = 0; at + 40 <= static_cast<std::int64_t>(text.size()); at += 40)
    expected.emplace_back(at - 40, 1);
  EXPECT_EQ(found, expected);
}

TEST(SeedIndex, KeepsOneDiagonalOfEverySeedPairAndNoLoneSeed) {
  // Dense random seeds (few pieces, few diagonals, negative ones, pieces repeated in tandem) against
  // the rule: under the two-seed rule, of any two seeds of different pieces at most `limit` diagonals
  // apart one's diagonal is kept, and a diagonal is kept only for a seed with such a partner; under
  // the one-seed rule, every seed's diagonal is kept.
  Random random(4);
  const std::string bases = random.bases(200);
  const std::string_view patterns[] = {bases, bases};
  const std::uint64_t limits[] = {12, 24};  // 14 pieces: two seeds; 25 pieces: one
  const SeedIndex index(patterns, limits);
  ASSERT_EQ(index.seeds_needed(0), 2u);
  ASSERT_EQ(index.seeds_needed(1), 1u);
  std::vector<std::int64_t> kept;
  for (int round = 0; round < 400; ++round) {
    const std::size_t pattern = random.below(2);
    const std::uint64_t limit = random.below(limits[pattern] + 1);
    const auto spread = static_cast<std::int64_t>(1 + random.below(300));
    const std::uint32_t pieces = 1 + random.below(random.below(2) ? 3 : 14);
    std::vector<Seed> seeds;
    for (std::size_t i = random.below(40); i > 0; --i)
      seeds.emplace_back(static_cast<std::int64_t>(random.below(spread)) - spread / 2,
                         static_cast<std::uint32_t>(random.below(pieces)));
    index.diagonals_to_search(pattern, seeds, limit, kept);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(std::adjacent_find(kept.begin(), kept.end(), std::greater_equal<>()) == kept.end());
    auto is_kept = [&](std::int64_t d) { return std::binary_search(kept.begin(), kept.end(), d); };
    auto paired = [&](const Seed& a, const Seed& b) {
      return a.piece() != b.piece() && std::abs(a.diagonal() - b.diagonal()) <= static_cast<std::int64_t>(limit);
    };
    std::vector<std::int64_t> may_keep;  // the diagonals of seeds the rule reads around
    for (const Seed& a : seeds) {
      const bool has_partner = std::any_of(seeds.begin(), seeds.end(), [&](const Seed& b) { return paired(a, b); });
      if (pattern == 1 || has_partner) may_keep.push_back(a.diagonal());
      if (pattern == 1) {
        ASSERT_TRUE(is_kept(a.diagonal())) << a.diagonal();
        continue;
      }
      for (const Seed& b : seeds) {
        if (paired(a, b)) {
          ASSERT_TRUE(is_kept(a.diagonal()) || is_kept(b.diagonal())) << a.diagonal() << " " << b.diagonal();
        }
      }
    }
    for (const std::int64_t d : kept) ASSERT_NE(std::find(may_keep.begin(), may_keep.end(), d), may_keep.end()) << d;
  }
}

TEST(SeededSearch, EqualsTheFullScanOnRandomCases) {
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  std::size_t seeded = 0, patterns = 0, found = 0, reverse_found = 0;
  for (std::size_t round = 0; round < kThresholds.size(); ++round) {
    const RandomRun run = random_run(kThresholds[round], 100 + round);
    const RegionSearch search(run.candidates, run.threshold);
    for (const FastaRecord& target : run.targets) {
      const TargetSeeds seeds = search.find_seeds(target.sequence);
      for (std::size_t i = 0; i < run.candidates.size(); ++i) {
        const std::string& region = run.candidates[i].region_sequence;
        SCOPED_TRACE("T " + std::to_string(run.threshold) + ", region length " + std::to_string(region.size()) + ", " +
                     target.header);
        const MyersPattern forward(region), reverse(reverse_complement(region));
        const auto expected = best_occurrence_of_either(forward, reverse, target.sequence, search.limit(i));
        ASSERT_EQ(search.best_in_target(i, target.sequence, seeds), expected);
        seeded += search.uses_seeds(i, false) + search.uses_seeds(i, true);
        patterns += 2;
        found += expected.has_value();
        reverse_found += expected && expected->of_second;
      }
    }
  }
  // The cases must exercise the seeds, and find occurrences on both strands.
  EXPECT_GT(seeded, patterns / 3);
  EXPECT_GT(reverse_found, found / 5);
}

using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;  // [begin, end) in the pattern

// A pattern of this length cut into `count` pieces, the first (length mod count) one base longer.
Pieces cut_into(std::size_t length, std::size_t count) {
  Pieces pieces;
  for (std::size_t i = 0, begin = 0; i < count; ++i) {
    const std::size_t end = begin + length / count + (i < length % count ? 1 : 0);
    pieces.emplace_back(begin, end);
    begin = end;
  }
  return pieces;
}

enum class EditKind { kMixed, kSubstitutions, kInsertions, kDeletions };

// The pattern with one edit inside each piece but the intact ones, of the given kind (an insertion
// between two bases of the piece), so that those are the only pieces sure to stay whole.
std::string with_intact_pieces(Random& random, std::string pattern, const Pieces& pieces,
                               const std::vector<std::size_t>& intact, EditKind kind) {
  for (std::size_t i = pieces.size(); i-- > 0;) {  // back to front, so the others stay in place
    if (std::find(intact.begin(), intact.end(), i) != intact.end()) continue;
    const auto [begin, end] = pieces[i];
    const std::size_t edit = kind == EditKind::kMixed ? random.below(3) : static_cast<std::size_t>(kind) - 1;
    switch (edit) {
      case 0: {
        const std::size_t at = begin + random.below(end - begin);
        char other = random.base();
        while (other == pattern[at]) other = random.base();
        pattern[at] = other;
        break;
      }
      case 1:
        pattern.insert(pattern.begin() + static_cast<std::ptrdiff_t>(begin + 1 + random.below(end - begin - 1)),
                       random.base());
        break;
      default:
        pattern.erase(pattern.begin() + static_cast<std::ptrdiff_t>(begin + random.below(end - begin)));
    }
  }
  return pattern;
}

TEST(SeededSearch, FindsOccurrencesThatKeepOnlyTheIntactPiecesTheRuleNeeds) {
  // Patterns of the lengths where the cut changes (too short for k + 1 pieces of 8, just long enough,
  // just short of k + 2 pieces of 8, just long enough, and pieces of unequal length), each in texts
  // holding one copy with exactly k edits that leaves only the pieces the rule needs intact: two apart
  // by k indels, the first and last, the last two after deletions (a negative diagonal at the text
  // start), at the start, middle or end of the text, on either strand. Around it: a copy with k + 1
  // edits, single pieces scattered by chance, and a piece repeated in tandem.
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  Random random(5);
  std::size_t texts = 0, at_limit = 0, two_seeds = 0, one_seed = 0;
  for (const std::size_t k : {0, 1, 2, 3, 4, 6, 9, 14, 20, 30}) {
    for (const std::size_t length :
         {8 * (k + 1) - 1, 8 * (k + 1), 8 * (k + 2) - 1, 8 * (k + 2), 8 * (k + 2) + k + 1, 10 * (k + 2) + 3}) {
      const std::string region = random.bases(length);
      // A threshold whose limit for this length is k.
      const double threshold = 100.0 * (1.0 - (static_cast<double>(k) + 0.5) / static_cast<double>(length));
      const std::vector<PrimerCandidate> candidates = {testing::candidate("r", region)};
      const RegionSearch search(candidates, threshold);
      ASSERT_EQ(search.limit(0), k) << length;
      two_seeds += search.seeds_needed(0, false) == 2;
      one_seed += search.seeds_needed(0, false) == 1;
      const MyersPattern forward(region), reverse(reverse_complement(region));
      // k + 2 pieces when they are 8 bases long or more, else k + 1.
      const bool pairs = length / (k + 2) >= kMinSeedLength;
      const Pieces pieces = cut_into(length, pairs ? k + 2 : k + 1);
      const std::size_t last = pieces.size() - 1;
      const std::vector<std::vector<std::size_t>> intact_choices =
          pairs ? std::vector<std::vector<std::size_t>>{{0, last}, {last - 1, last}, {0, 1}, {}}
                : std::vector<std::vector<std::size_t>>{{0}, {last}, {}};
      for (const auto& chosen : intact_choices) {
        for (const EditKind kind :
             {EditKind::kMixed, EditKind::kSubstitutions, EditKind::kInsertions, EditKind::kDeletions}) {
          for (const int place : {0, 1, 2}) {  // the copy at the text start, inside, at the end
            std::vector<std::size_t> intact = chosen;
            if (intact.empty()) {  // as many pieces as the rule needs, at random
              intact.push_back(random.below(pieces.size()));
              while (pairs && intact.size() < 2)
                if (const std::size_t other = random.below(pieces.size()); other != intact[0]) intact.push_back(other);
            }
            std::string copy = with_intact_pieces(random, region, pieces, intact, kind);
            if (random.below(2) == 0) copy = reverse_complement(copy);
            // Chance seeds and a near miss: k + 1 edits, keeping one piece of k + 2 intact.
            std::string noise = random.bases(random.below(300));
            for (int n = 0; n < 12; ++n) {
              const auto [begin, end] = pieces[random.below(pieces.size())];
              std::string piece = region.substr(begin, end - begin);
              if (random.below(2) == 0) piece = reverse_complement(piece);
              noise += piece + random.bases(random.below(2 * k + 20));
            }
            const auto [tandem_begin, tandem_end] = pieces[random.below(pieces.size())];
            for (int n = 0; n < 3; ++n)
              noise += region.substr(tandem_begin, tandem_end - tandem_begin) + random.bases(random.below(k + 1));
            if (length / (k + 2) >= 2)
              noise += with_intact_pieces(random, region, cut_into(length, k + 2), {random.below(k + 2)}, kind) +
                       random.bases(random.below(100));
            const std::string text = place == 0   ? copy + noise
                                     : place == 1 ? noise + copy + noise.substr(noise.size() / 2)
                                                  : noise + copy;

            SCOPED_TRACE("length " + std::to_string(length) + ", k " + std::to_string(k) + ", intact " +
                         std::to_string(intact.front()) + " " + std::to_string(intact.back()) + ", kind " +
                         std::to_string(static_cast<int>(kind)) + ", place " + std::to_string(place));
            const auto expected = best_occurrence_of_either(forward, reverse, text, k);
            ASSERT_EQ(search.best_in_target(0, text, search.find_seeds(text)), expected);
            ++texts;
            at_limit += expected && expected->occurrence.distance == k;
          }
        }
      }
    }
  }
  // Both rules served patterns, and the copies mostly sat at the limit itself.
  EXPECT_GT(two_seeds, 0u);
  EXPECT_GT(one_seed, 0u);
  EXPECT_GT(at_limit, texts / 2);
}

TEST(SeededSearch, ReadsAroundSeedsExactlyAsTheWholeText) {
  // Two close copies with 6 edits each: seeds on every diagonal near their starts, and spurious
  // ones at many spacings. Wherever the stretches start and however they merge, the best occurrence
  // is that of the whole text.
  Random random(3);
  const std::string pattern = random.bases(130);
  const MyersPattern prepared(pattern);
  const std::string first = with_edits(random, pattern, 6);
  const std::string text =
      random.bases(300) + first + random.bases(40) + with_edits(random, pattern, 6) + random.bases(300);
  const std::int64_t starts[] = {300, 300 + static_cast<std::int64_t>(first.size()) + 40};
  for (const std::uint64_t limit : {3, 6, 12}) {
    const auto expected = best_occurrence(prepared, text, limit);
    for (std::int64_t step = 1; step < 400; step += 37) {
      std::vector<std::int64_t> diagonals;
      for (std::int64_t d = -150; d < static_cast<std::int64_t>(text.size()); d += step) diagonals.push_back(d);
      for (const std::int64_t start : starts)
        for (std::int64_t d = start - 12; d <= start + 12; ++d) diagonals.push_back(d);
      std::sort(diagonals.begin(), diagonals.end());
      diagonals.erase(std::unique(diagonals.begin(), diagonals.end()), diagonals.end());
      ASSERT_EQ(best_occurrence_near_seeds(prepared, text, limit, diagonals), expected) << limit << " " << step;
    }
    EXPECT_EQ(best_occurrence_near_seeds(prepared, text, limit, {}), std::nullopt);
  }
}

::testing::AssertionResult same_bits(const PrimerSpecificityResult& got, const PrimerSpecificityResult& expected) {
  auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  if (got.region_header == expected.region_header && got.most_similar_target == expected.most_similar_target &&
      got.region_start == expected.region_start && got.region_end == expected.region_end &&
      bits(got.max_similarity) == bits(expected.max_similarity) &&
      bits(got.left_primer_penalty) == bits(expected.left_primer_penalty) &&
      bits(got.right_primer_penalty) == bits(expected.right_primer_penalty) && got.tag == expected.tag)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.region_header << " " << got.most_similar_target << " "
                                       << got.max_similarity << " " << got.left_primer_penalty << " "
                                       << got.right_primer_penalty << " " << tag_name(got.tag) << ", expected "
                                       << expected.most_similar_target << " " << expected.max_similarity << " "
                                       << expected.left_primer_penalty << " " << expected.right_primer_penalty << " "
                                       << tag_name(expected.tag);
}

// The run over targets given one at a time, its console output discarded.
Result<std::vector<PrimerSpecificityResult>> run_streamed(const std::vector<PrimerCandidate>& candidates,
                                                          const std::vector<FastaRecord>& targets, double threshold,
                                                          std::size_t announced, std::uint32_t theta = 3) {
  std::size_t next = 0;
  Result<std::vector<PrimerSpecificityResult>> results = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] {
    results = check_primer_specificity_candidates(
        candidates, announced,
        [&](FastaRecord& record) -> Result<bool> {
          if (next == targets.size()) return false;
          record = targets[next++];
          return true;
        },
        theta, kDefaultPositionWeights, threshold);
  });
  return results;
}

TEST(SeededRun, GivesTheFullScansVerdictsOnRandomCases) {
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  for (std::size_t round = 0; round < kThresholds.size(); ++round) {
    const RandomRun run = random_run(kThresholds[round], 500 + round);
    for (const std::uint32_t theta : {0u, 3u, 10u}) {
      const auto results = run_streamed(run.candidates, run.targets, run.threshold, run.targets.size(), theta);
      ASSERT_TRUE(results);
      const EvaluationContext context{run.targets, run.threshold, theta, kDefaultPositionWeights};
      for (std::size_t i = 0; i < run.candidates.size(); ++i)
        EXPECT_TRUE(same_bits((*results)[i], evaluate_candidate(run.candidates[i], context)))
            << "T " << run.threshold << ", theta " << theta << ", region length "
            << run.candidates[i].region_sequence.size();
    }
  }
}

TEST(SeededRun, FailsWhenTheTargetsDoNotMatchTheirCount) {
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  const RandomRun run = random_run(90, 7);
  for (const std::size_t announced : {run.targets.size() - 1, run.targets.size() + 1}) {
    const auto results = run_streamed(run.candidates, run.targets, 90, announced);
    ASSERT_FALSE(results) << announced;
    EXPECT_EQ(results.error().message(), "the target files changed while they were read");
  }
}

// Regions cut from the reference of a real set, copied, mutated or reverse-complemented, checked
// against its comparison genomes by check_specificity and by the full scan.
class SeededRunOnRealSets : public ::testing::TestWithParam<std::tuple<std::string, double>> {};

TEST_P(SeededRunOnRealSets, GivesTheFullScansVerdicts) {
  const auto& [set, threshold] = GetParam();
  const auto folder = testing::genome_set(set);
  if (!folder)
    GTEST_SKIP() << "the genome set " << set << " is not on this machine (NORVANE_DATA_DIR names its folder)";
  (void)parallel::build_global_pool(2);  // one pool per process; an earlier one serves as well
  const auto references = seqio::load_sequences_from_directory((*folder / "reference").string());
  ASSERT_TRUE(references);
  const std::string& genome = references->front().sequence;
  Random random(11);
  SpecificityArgs args;
  for (int i = 0; i < 12; ++i) {
    const std::size_t length = 80 + random.below(240);
    std::string region = genome.substr(random.below(genome.size() - length), length);
    region = with_edits(random, region, random.below(length / 8));
    if (i % 3 == 0) region = reverse_complement(region);
    args.candidates.push_back(
        testing::candidate(numbered("c", static_cast<std::size_t>(i)), region, region.size() / 10));
  }
  args.sequences_dir = (*folder / "comparison").string();
  args.similarity_threshold = threshold;
  args.local_mismatch_threshold = 4;
  args.num_threads = 2;
  Result<std::vector<PrimerSpecificityResult>> results = std::unexpected(IoError::other("not run"));
  testing::capture_output([&] { results = check_specificity(args); });
  ASSERT_TRUE(results);

  const auto targets = seqio::load_sequences_from_directory(args.sequences_dir);
  ASSERT_TRUE(targets);
  const EvaluationContext context{*targets, threshold, args.local_mismatch_threshold, kDefaultPositionWeights};
  for (std::size_t i = 0; i < args.candidates.size(); ++i)
    EXPECT_TRUE(same_bits((*results)[i], evaluate_candidate(args.candidates[i], context))) << i;
}

INSTANTIATE_TEST_SUITE_P(Sets, SeededRunOnRealSets,
                         ::testing::Values(std::tuple{"lambda", 90.0}, std::tuple{"lambda", 97.0},
                                           std::tuple{"hpylori", 90.0}, std::tuple{"saureus", 95.0}));

}  // namespace
}  // namespace norvane::specificity
