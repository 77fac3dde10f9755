#include "specificity/evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "specificity/myers.hpp"
#include "specificity/sequence_text.hpp"

namespace norvane::specificity {
namespace {

constexpr std::uint64_t kNoDistance = std::numeric_limits<std::uint64_t>::max();
constexpr double kLargestDouble = std::numeric_limits<double>::max();
constexpr std::size_t kWindowFlank = 50;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

PositionWeights choose_position_weights(std::span<const double> penalty_array) {
  if (penalty_array.size() != kDefaultPositionWeights.size()) return kDefaultPositionWeights;
  PositionWeights weights;
  std::copy(penalty_array.begin(), penalty_array.end(), weights.begin());
  return weights;
}

double position_weight(const PositionWeights& weights, std::uint64_t distance_from_three_prime_end) {
  return distance_from_three_prime_end < 5 ? weights[5 - distance_from_three_prime_end] : weights[0];
}

std::uint64_t distance_limit(double similarity_threshold, std::size_t region_length) {
  const double limit = (1.0 + (similarity_threshold / -100.0)) * static_cast<double>(region_length);
  if (!(limit > 0.0)) return 0;  // negative, zero or NaN
  if (limit >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(limit);
}

PrimerFootprint left_primer_footprint(const PrimerCandidate& candidate) {
  return {candidate.left_primer_offset,
          saturating_add(candidate.left_primer_offset, candidate.left_primer_seq.size()), true};
}

PrimerFootprint right_primer_footprint(const PrimerCandidate& candidate) {
  const std::uint64_t end = saturating_add(candidate.right_primer_offset, 1);
  const std::uint64_t length = candidate.right_primer_seq.size();
  return {end < length ? 0 : end - length, end, false};
}

WindowBounds search_window(std::size_t occurrence_end, std::size_t region_length, std::size_t target_length) {
  const std::size_t before = region_length + kWindowFlank;
  return {occurrence_end >= before ? occurrence_end - before : 0,
          std::min(target_length, occurrence_end + kWindowFlank)};
}

PrimerPenalty primer_positional_penalty(std::span<const ColumnKind> columns, const PrimerFootprint& footprint,
                                        const PositionWeights& weights, double local_mismatch_threshold) {
  const std::uint64_t length = footprint.end - footprint.begin;
  std::uint64_t position = 0;  // region position of the next column
  std::uint64_t index = 0;     // footprint index of the next column, once inside
  bool inside = false;
  double penalty = 0.0;
  for (const ColumnKind column : columns) {
    if (position >= footprint.end) break;
    if (!inside) {
      if (position < footprint.begin) {
        // Only columns holding a region base move along the region.
        if (column != ColumnKind::TargetOnly) ++position;
        continue;
      }
      inside = true;
      index = position - footprint.begin;
    }
    const std::uint64_t distance = footprint.three_prime_at_end ? length - 1 - index : index;
    switch (column) {
      case ColumnKind::Match:
        ++position;
        ++index;
        break;
      case ColumnKind::Substitution:
      case ColumnKind::RegionOnly:  // a primer base the target lacks
        penalty += position_weight(weights, distance);
        ++position;
        ++index;
        break;
      case ColumnKind::TargetOnly:  // a target base inserted before the primer base at `index`
        penalty += position_weight(weights, distance);
        break;
    }
    // Checked after every column inside the footprint, matches too: with a threshold of 0 the walk
    // stops at the first footprint column.
    if (penalty >= local_mismatch_threshold) return {false, penalty};
  }
  return {penalty < local_mismatch_threshold, penalty};
}

PrimerSpecificityResult evaluate_candidate(const PrimerCandidate& candidate,
                                           const EvaluationContext& context) {
  const std::string& region = candidate.region_sequence;
  const MyersPattern forward(region);
  const MyersPattern reverse(reverse_complement(region));
  const std::size_t region_length = region.size();
  const std::uint64_t limit = distance_limit(context.similarity_threshold, region_length);
  const double threshold = static_cast<double>(context.local_mismatch_threshold);
  const PrimerFootprint left_footprint = left_primer_footprint(candidate);
  const PrimerFootprint right_footprint = right_primer_footprint(candidate);

  std::uint64_t overall_best = kNoDistance;
  const std::string* most_similar = nullptr;
  bool amplifies = false;
  double best_left = kLargestDouble;
  double best_right = kLargestDouble;
  Alignment alignment;
  std::string reversed_window;

  for (const seqio::FastaRecord& target : context.targets) {
    const std::string_view sequence = target.sequence;
    // The smallest distance on either strand, the forward strand winning ties.
    const std::optional<PairedOccurrence> best = best_occurrence_of_either(forward, reverse, sequence, limit);
    if (!best) continue;
    if (best->occurrence.distance < overall_best) {
      overall_best = best->occurrence.distance;
      most_similar = &target.header;
    }

    const WindowBounds bounds = search_window(best->occurrence.end, region_length, sequence.size());
    std::string_view window = sequence.substr(bounds.begin, bounds.end - bounds.begin);
    if (best->of_second) {
      reversed_window = reverse_complement(replace_invalid_utf8(window));
      window = reversed_window;
    }
    {
      BorrowedAligner aligner;
      aligner->align(region, window, alignment);
    }

    const PrimerPenalty left =
        primer_positional_penalty(alignment.columns, left_footprint, context.weights, threshold);
    const PrimerPenalty right =
        primer_positional_penalty(alignment.columns, right_footprint, context.weights, threshold);
    // The sum of the two initial values overflows to infinity; compare against the largest finite
    // double instead, so that a first pair of huge finite penalties still counts.
    if (left.penalty + right.penalty < std::fmin(best_left + best_right, kLargestDouble)) {
      best_left = left.penalty;
      best_right = right.penalty;
    }
    if (left.binds && right.binds) amplifies = true;
  }

  PrimerSpecificityResult result;
  result.region_header = candidate.header;
  result.most_similar_target = most_similar ? *most_similar : std::string();
  result.region_start = candidate.start;
  result.region_end = candidate.end;
  // No occurrence at all counts as the largest 32-bit distance.
  const auto distance = static_cast<std::uint32_t>(overall_best);
  result.max_similarity = (1.0 - static_cast<double>(distance) / static_cast<double>(region_length)) * 100.0;
  result.left_primer_penalty = best_left == kLargestDouble ? -1.0 : best_left;
  result.right_primer_penalty = best_right == kLargestDouble ? -1.0 : best_right;
  if (result.max_similarity < context.similarity_threshold) {
    result.tag = PrimerSpecificityTag::Specific_LowGlobalSim;
  } else if (amplifies) {
    result.tag = PrimerSpecificityTag::NonSpecific_Amplification;
  } else {
    result.tag = PrimerSpecificityTag::Specific_PositionalMismatches;
  }
  return result;
}

}  // namespace norvane::specificity
