// Rendering a progress bar's state through its template: a pure function, no terminal needed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/progress_style.hpp"

namespace norvane::console {

// Everything a frame shows, taken at one moment.
struct ProgressSnapshot {
  std::uint64_t position = 0;
  std::optional<std::uint64_t> length = std::nullopt;  // none for a spinner
  std::string_view prefix = {};
  std::string_view message = {};
  std::uint64_t tick = 0;  // how many times the spinner has turned
  bool finished = false;   // a finished spinner shows its last tick string
  std::chrono::nanoseconds elapsed{0};
  std::optional<double> steps_per_second = std::nullopt;  // none while nothing is known
};

// The frame's lines (a message with line feeds gives several), each cut to `width` columns when a
// width is given. Styles in the template write escape codes only when `colors` is true.
std::vector<std::string> render_progress(const ProgressStyle& style, const ProgressSnapshot& snapshot,
                                         std::optional<std::size_t> width, bool colors);

// "HH:MM:SS", two digits each, with "{days}d " in front once a whole day has passed.
std::string format_elapsed_precise(std::chrono::nanoseconds elapsed);

// A duration in words for the remaining time, rounded to whole seconds: "1 second", "45 seconds",
// "3 minutes". The unit is the largest of minute, hour, day, week and year that fits at least twice
// (so up to 119 seconds stay seconds), the number rounded to the nearest whole unit.
std::string format_duration_words(std::chrono::duration<double> duration);

// The remaining time of `remaining` steps at the given rate: "0 seconds" when nothing remains, "?"
// while the rate is unknown or zero.
std::string format_eta(std::uint64_t remaining, std::optional<double> steps_per_second);

// "{rate}/s" with two decimals below 10, one below 100 and none from there on; "?/s" while unknown.
std::string format_rate(std::optional<double> steps_per_second);

}  // namespace norvane::console
