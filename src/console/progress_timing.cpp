/*
 * Refills the redraw token bucket from elapsed whole intervals before each take. It also folds
 * progress observations into two exponentially decayed sums, and their ratio is the rate.
 */
#include "console/progress_timing.hpp"

#include <algorithm>
#include <cmath>

namespace norvane::console {

bool RedrawBudget::try_take(Clock::time_point now) {
  if (now > last_refill_) {
    const auto earned = (now - last_refill_) / kRefillInterval;
    if (earned > 0) {
      // Reaching capacity resets the clock to now. For example, 5 tokens plus 30 earned is capped
      // at 20.
      if (static_cast<std::uint64_t>(earned) + tokens_ >= kCapacity) {
        tokens_ = kCapacity;
        last_refill_ = now;  // a full bucket earns nothing until a token is spent
      } else {
        tokens_ += static_cast<std::uint32_t>(earned);
        last_refill_ += earned * kRefillInterval;  // keep the part of an interval already waited
      }
    }
  }
  if (tokens_ == 0) return false;
  // A full bucket earns nothing, so time waited while it was full is not banked as credit toward
  // the next token.
  if (tokens_ == kCapacity) last_refill_ = std::max(last_refill_, now);
  --tokens_;
  return true;
}

Clock::time_point RedrawBudget::next_token_at() const {
  return tokens_ > 0 ? last_refill_ : last_refill_ + kRefillInterval;
}

void RateEstimator::observe(std::uint64_t position, Clock::time_point now) {
  // A call is dropped only when neither time nor position moves forward. Otherwise an earlier time
  // counts as zero seconds and a smaller position counts as zero steps.
  if (now <= last_time_ && position <= last_position_) return;
  const double seconds = std::chrono::duration<double>(std::max(now, last_time_) - last_time_).count();
  const double steps = position > last_position_ ? static_cast<double>(position - last_position_) : 0.0;
  const double decay = std::exp(-seconds / kTimeConstantSeconds);
  weighted_steps_ = weighted_steps_ * decay + steps;
  weighted_seconds_ = weighted_seconds_ * decay + seconds;
  last_position_ = std::max(position, last_position_);
  last_time_ = std::max(now, last_time_);
}

std::optional<double> RateEstimator::steps_per_second() const {
  if (weighted_seconds_ <= 0) return std::nullopt;
  return weighted_steps_ / weighted_seconds_;
}

}  // namespace norvane::console
