/*
 * Decides whether a primer candidate's pair is specific with respect to a set of targets. For each
 * target, evaluate_candidate finds the region's best approximate occurrence on either strand and
 * passes it to CandidateVerdict::add_target. add_target keeps the smallest distance, aligns the
 * region with a window around the occurrence, and weighs each primer footprint with
 * primer_positional_penalty. result() then turns the kept distance into a similarity percentage
 * and picks a tag. tally() and add_later let verdicts built over consecutive runs of targets be
 * merged in load order.
 */
#include "specificity/evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "specificity/sequence_text.hpp"

namespace norvane::specificity {
namespace {

// Sentinel for "no occurrence yet": every real distance is smaller, so the first occurrence always
// replaces it.
constexpr std::uint64_t kNoDistance = std::numeric_limits<std::uint64_t>::max();
// Starting penalty; result() reports it as -1.
constexpr double kLargestDouble = std::numeric_limits<double>::max();
// Bytes of target added on each side of the occurrence.
constexpr std::size_t kWindowFlank = 50;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Unsigned overflow wraps around, leaving a sum smaller than a; that case is clamped to the
  // largest value.
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

PositionWeights choose_position_weights(std::span<const double> penalty_array) {
  // An unexpected count cannot be mapped onto the six position slots.
  if (penalty_array.size() != kDefaultPositionWeights.size()) return kDefaultPositionWeights;
  PositionWeights weights;
  std::copy(penalty_array.begin(), penalty_array.end(), weights.begin());
  return weights;
}

double position_weight(const PositionWeights& weights, std::uint64_t distance_from_three_prime_end) {
  // With the default weights, the five 3'-most bases (distances 0 to 4) cost 3 each and any
  // farther base costs 1.
  return distance_from_three_prime_end < 5 ? weights[5 - distance_from_three_prime_end] : weights[0];
}

std::uint64_t distance_limit(double similarity_threshold, std::size_t region_length) {
  const double limit = (1.0 + (similarity_threshold / -100.0)) * static_cast<double>(region_length);
  // T = 100 gives 0, and any T above 100 gives a negative limit, which also yields 0.
  if (!(limit > 0.0)) return 0;  // negative, zero or NaN
  // The literal is 2^64; converting a double at or above it to uint64_t would be undefined
  // behavior.
  if (limit >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(limit);
}

PrimerFootprint left_primer_footprint(const PrimerCandidate& candidate) {
  // For example, offset 10 and a 20-base primer give [10, 30).
  return {candidate.left_primer_offset, saturating_add(candidate.left_primer_offset, candidate.left_primer_seq.size()),
          true};
}

PrimerFootprint right_primer_footprint(const PrimerCandidate& candidate) {
  // The right offset is the inclusive last position, so offset 40 and a 20-base primer give [21,
  // 41).
  const std::uint64_t end = saturating_add(candidate.right_primer_offset, 1);
  const std::uint64_t length = candidate.right_primer_seq.size();
  return {end < length ? 0 : end - length, end, false};
}

WindowBounds search_window(std::size_t occurrence_end, std::size_t region_length, std::size_t target_length) {
  const std::size_t before = region_length + kWindowFlank;
  // For example, end 500 and a 100-byte region give [350, 550), with the end clipped to the target
  // length.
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
    // For a 20-base left primer, index 19 is distance 0; for a right primer, index 0 is distance
    // 0.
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
      // A target-only column does not advance position or index, so the next region base is
      // weighed at the same index.
      case ColumnKind::TargetOnly:  // a target base inserted before the primer base at `index`
        penalty += position_weight(weights, distance);
        break;
    }
    // Checked after every column inside the footprint, matches too: with a threshold of 0 the walk
    // stops at the first footprint column.
    if (penalty >= local_mismatch_threshold) return {false, penalty};
  }
  // Reached when the footprint ends or the columns run out before the threshold is hit.
  return {penalty < local_mismatch_threshold, penalty};
}

// Footprints are computed once, since they depend only on the candidate.
CandidateVerdict::CandidateVerdict(const PrimerCandidate& candidate, double similarity_threshold,
                                   std::uint32_t local_mismatch_threshold, const PositionWeights& weights)
    : candidate_(&candidate),
      similarity_threshold_(similarity_threshold),
      local_mismatch_threshold_(static_cast<double>(local_mismatch_threshold)),
      weights_(weights),
      left_footprint_(left_primer_footprint(candidate)),
      right_footprint_(right_primer_footprint(candidate)),
      overall_best_(kNoDistance),
      best_left_(kLargestDouble),
      best_right_(kLargestDouble) {}

void CandidateVerdict::add_target(const seqio::FastaRecord& target, const std::optional<PairedOccurrence>& best) {
  if (!best) return;
  // The strict comparison keeps the first target on equal distances.
  if (best->occurrence.distance < overall_best_) {
    overall_best_ = best->occurrence.distance;
    most_similar_ = target.header;
  }

  const std::string& region = candidate_->region_sequence;
  const std::string_view sequence = target.sequence;
  const WindowBounds bounds = search_window(best->occurrence.end, region.size(), sequence.size());
  // occurrence.end is the index of the occurrence's last byte, so the window holds 50 bytes before
  // the occurrence's start and 49 after its end.
  std::string_view window = sequence.substr(bounds.begin, bounds.end - bounds.begin);
  Alignment alignment;
  std::string reversed_window;
  // An occurrence of the reverse-complement pattern is turned around, so that the region aligns in
  // its own orientation; reversed_window keeps the bytes the view points to alive.
  if (best->of_second) {
    reversed_window = reverse_complement(replace_invalid_utf8(window));
    window = reversed_window;
  }
  {
    // The braces limit the aligner's lifetime to this single alignment.
    BorrowedAligner aligner;
    aligner->align(region, window, alignment);
  }

  const PrimerPenalty left =
      primer_positional_penalty(alignment.columns, left_footprint_, weights_, local_mismatch_threshold_);
  const PrimerPenalty right =
      primer_positional_penalty(alignment.columns, right_footprint_, weights_, local_mismatch_threshold_);
  // The sum of the two initial values overflows to infinity; compare against the largest finite
  // double instead, so that a first pair of huge finite penalties still counts.
  if (left.penalty + right.penalty < std::fmin(best_left_ + best_right_, kLargestDouble)) {
    best_left_ = left.penalty;
    best_right_ = right.penalty;
  }
  // Set by any target on which both primers bind, whether or not that target supplied the kept
  // penalties.
  if (left.binds && right.binds) amplifies_ = true;
}

CandidateVerdict::Tally CandidateVerdict::tally() const {
  return {overall_best_, most_similar_, amplifies_, best_left_, best_right_};
}

void CandidateVerdict::add_later(const Tally& later) {
  // A later target replaces the kept one only when strictly better, as in add_target; the later
  // tally's own choices are the first among its targets, so the merge picks the same target.
  if (later.best_distance < overall_best_) {
    overall_best_ = later.best_distance;
    most_similar_ = later.most_similar;
  }
  // The same comparison as add_target, so an equal sum keeps the earlier pair.
  if (later.best_left + later.best_right < std::fmin(best_left_ + best_right_, kLargestDouble)) {
    best_left_ = later.best_left;
    best_right_ = later.best_right;
  }
  amplifies_ = amplifies_ || later.amplifies;
}

PrimerSpecificityResult CandidateVerdict::result() const {
  const std::size_t region_length = candidate_->region_sequence.size();
  PrimerSpecificityResult result;
  result.region_header = candidate_->header;
  result.most_similar_target = most_similar_;
  result.region_start = candidate_->start;
  result.region_end = candidate_->end;
  // No occurrence at all counts as the largest 32-bit distance.
  const auto distance = static_cast<std::uint32_t>(overall_best_);
  // For example, distance 9 in a 100-byte region gives 91%; with no occurrence the distance is
  // 4294967295, which makes the similarity far below zero.
  result.max_similarity = (1.0 - static_cast<double>(distance) / static_cast<double>(region_length)) * 100.0;
  result.left_primer_penalty = best_left_ == kLargestDouble ? -1.0 : best_left_;
  result.right_primer_penalty = best_right_ == kLargestDouble ? -1.0 : best_right_;
  // Low similarity takes precedence: amplification is only reported for a region that is similar
  // enough.
  if (result.max_similarity < similarity_threshold_) {
    result.tag = PrimerSpecificityTag::Specific_LowGlobalSim;
  } else if (amplifies_) {
    result.tag = PrimerSpecificityTag::NonSpecific_Amplification;
  } else {
    result.tag = PrimerSpecificityTag::Specific_PositionalMismatches;
  }
  return result;
}

PrimerSpecificityResult evaluate_candidate(const PrimerCandidate& candidate, const EvaluationContext& context) {
  // Both strands' patterns are built once and reused for every target.
  const MyersPattern forward(candidate.region_sequence);
  const MyersPattern reverse(reverse_complement(candidate.region_sequence));
  const std::uint64_t limit = distance_limit(context.similarity_threshold, candidate.region_sequence.size());
  CandidateVerdict verdict(candidate, context.similarity_threshold, context.local_mismatch_threshold, context.weights);
  for (const seqio::FastaRecord& target : context.targets)
    verdict.add_target(target, best_occurrence_of_either(forward, reverse, target.sequence, limit));
  return verdict.result();
}

}  // namespace norvane::specificity
