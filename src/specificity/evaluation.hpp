// The verdict on one primer candidate: is its pair specific with respect to a set of targets?
//
// The whole candidate region is searched approximately on both strands of every target. The
// smallest edit distance found gives the global similarity; a region not similar enough to any
// target is specific on that ground alone. Every target holding the region within the distance
// limit is then aligned with the region around its best occurrence, and the columns under each
// primer's footprint are weighed, more heavily towards the primer's 3' end: when both primers stay
// below the local mismatch threshold on some target, the pair is taken to amplify it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "seqio/fasta_reader.hpp"
#include "specificity/alignment.hpp"
#include "specificity/myers.hpp"
#include "specificity/records.hpp"

namespace norvane::specificity {

// Weight of a primer base by its distance d from the primer's 3' end: w[5 - d] for d < 5, so w[5]
// is the 3'-terminal base, and w[0] for every base farther away.
using PositionWeights = std::array<double, 6>;
inline constexpr PositionWeights kDefaultPositionWeights = {1.0, 3.0, 3.0, 3.0, 3.0, 3.0};

// The caller's weights when there are exactly six of them; any other count, none included, gives
// the default weights without a message.
PositionWeights choose_position_weights(std::span<const double> penalty_array);

double position_weight(const PositionWeights& weights, std::uint64_t distance_from_three_prime_end);

// What every evaluation of one run shares, read-only.
struct EvaluationContext {
  std::span<const seqio::FastaRecord> targets;  // in load order
  double similarity_threshold = 0.0;            // percent
  std::uint32_t local_mismatch_threshold = 0;
  PositionWeights weights = kDefaultPositionWeights;
};

// The edit-distance limit of a region of `region_length` bytes: (1 + T / -100) * L in double
// precision in that order, truncated towards zero; negative values and NaN give 0 and values past
// the largest 64-bit value give that value. For T = 90 and L = 100 this is 9, not 10.
std::uint64_t distance_limit(double similarity_threshold, std::size_t region_length);

// The region positions a primer covers, [begin, end), and which side its 3' end is on.
struct PrimerFootprint {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool three_prime_at_end = true;  // left primer: the 3' end is the last position; right: the first

  friend bool operator==(const PrimerFootprint&, const PrimerFootprint&) = default;
};

// [left_primer_offset, left_primer_offset + length of left_primer_seq).
PrimerFootprint left_primer_footprint(const PrimerCandidate& candidate);
// [right_primer_offset + 1 - length of right_primer_seq, right_primer_offset + 1), clipped at 0.
PrimerFootprint right_primer_footprint(const PrimerCandidate& candidate);

// Where the search window around a best occurrence ending at `occurrence_end` lies in a target:
// [end - (L + 50), end + 50), clipped to the target.
struct WindowBounds {
  std::size_t begin = 0;
  std::size_t end = 0;

  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};
WindowBounds search_window(std::size_t occurrence_end, std::size_t region_length, std::size_t target_length);

struct PrimerPenalty {
  bool binds = false;
  double penalty = 0.0;

  friend bool operator==(const PrimerPenalty&, const PrimerPenalty&) = default;
};

// Weighs the alignment columns that fall in the footprint. The walk counts region positions from 0
// over the columns that hold a region base: match, substitution and region-only (a target-only
// column, a base the target has between two region bases, does not advance it). Inside the
// footprint a substitution, a region-only or a target-only column adds the weight of its footprint
// index, and matches add nothing. The walk stops at the footprint's end, when the columns
// run out, or as soon as the penalty reaches the threshold (checked after every footprint column,
// matches included), and then reports the sum reached. The primer binds when that sum is below the
// threshold.
PrimerPenalty primer_positional_penalty(std::span<const ColumnKind> columns, const PrimerFootprint& footprint,
                                        const PositionWeights& weights, double local_mismatch_threshold);

// The verdict on one candidate, built up from its best occurrence in each target, the targets given
// one at a time in load order: the first target reaching the smallest distance is the most similar
// one, the first with the smallest penalty sum gives the reported penalties. Aligns with the calling
// thread's aligner. The candidate must outlive the verdict.
class CandidateVerdict {
 public:
  CandidateVerdict(const PrimerCandidate& candidate, double similarity_threshold,
                   std::uint32_t local_mismatch_threshold, const PositionWeights& weights);

  // The next target and the candidate's best occurrence in it within the distance limit (none when
  // it has none), as best_occurrence_of_either gives it for the region and its reverse complement.
  void add_target(const seqio::FastaRecord& target, const std::optional<PairedOccurrence>& best);

  // What the verdict has gathered from the targets seen so far, as another process sends it.
  struct Tally {
    std::uint64_t best_distance;  // the largest 64-bit value when no target had an occurrence
    std::string most_similar;
    bool amplifies;
    double best_left;  // the largest finite double when no target reached the positional check
    double best_right;

    friend bool operator==(const Tally&, const Tally&) = default;
  };
  Tally tally() const;
  // Takes in the tally of targets that all come after those seen so far, as if they had been added
  // one by one: the same ties go to the earlier target.
  void add_later(const Tally& later);

  PrimerSpecificityResult result() const;

 private:
  const PrimerCandidate* candidate_;
  double similarity_threshold_;
  double local_mismatch_threshold_;
  PositionWeights weights_;
  PrimerFootprint left_footprint_;
  PrimerFootprint right_footprint_;
  std::uint64_t overall_best_;
  std::string most_similar_;  // header of the first target that reached overall_best_
  bool amplifies_ = false;
  double best_left_;
  double best_right_;
};

// The candidate's verdict against every target of the context, each searched whole on both strands:
// the reference the run's seeded search must equal. Fails with the internal fatal error "Pattern is
// empty" when the region is empty. Keeps nothing between calls.
PrimerSpecificityResult evaluate_candidate(const PrimerCandidate& candidate, const EvaluationContext& context);

}  // namespace norvane::specificity
