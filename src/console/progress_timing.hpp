// Time-driven parts of a progress bar: the redraw rate limit and the rate estimate.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace norvane::console {

using Clock = std::chrono::steady_clock;

// A token bucket for redraws: one token every 50 ms, at most 20 kept, full at the start. Each
// redraw that is not forced takes a token; with none left the redraw is skipped. So a bar redraws
// at most 20 times a second sustained, in bursts of at most 20.
class RedrawBudget {
 public:
  static constexpr std::chrono::milliseconds kRefillInterval{50};
  static constexpr std::uint32_t kCapacity = 20;

  explicit RedrawBudget(Clock::time_point start) : last_refill_(start) {}

  // Takes a token if one is there at `now`.
  bool try_take(Clock::time_point now);
  // The earliest time at which try_take can succeed.
  Clock::time_point next_token_at() const;

 private:
  std::uint32_t tokens_ = kCapacity;
  Clock::time_point last_refill_;  // tokens earned up to here are counted in tokens_
};

// Steps per second over the recent past: every stretch between two observations is weighted by
// exp(-age / 10 s), so the estimate follows changes of pace within seconds but does not jump with
// each step. Positions observed only ever grow.
class RateEstimator {
 public:
  static constexpr double kTimeConstantSeconds = 10.0;

  RateEstimator(std::uint64_t position, Clock::time_point start) : last_position_(position), last_time_(start) {}

  void observe(std::uint64_t position, Clock::time_point now);
  // Nothing until some time has passed since the start.
  std::optional<double> steps_per_second() const;

 private:
  double weighted_steps_ = 0;
  double weighted_seconds_ = 0;
  std::uint64_t last_position_;
  Clock::time_point last_time_;
};

}  // namespace norvane::console
