// Progress bars and spinners on standard error, shared by handle between threads.
#pragma once

#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/progress_style.hpp"
#include "console/progress_timing.hpp"

namespace norvane::console {

// Where a bar draws and which clock it reads. The program always uses the defaults; tests point a
// bar at a pseudo-terminal and give it a clock of their own.
struct DrawTarget {
  int fd = STDERR_FILENO;  // the bar is drawn only if this is a terminal when the bar is created
  Clock::time_point (*now)() = &Clock::now;
};

// A handle to a progress bar or spinner. Copies share one state guarded by one lock, so a handle can
// go to other threads: inc and println are safe from any thread at any time.
//
// On a terminal the bar occupies the bottom line(s) and redraws at most 20 times a second (bursts
// of up to 20); finishing always draws. Lines are cut to the terminal's width. On anything else
// nothing of the bar is written; lines printed through it still reach the descriptor, plain.
//
// When the last handle goes away unfinished (an error path), the bar is finished in place: its
// position set to the length, drawn one last time and left on screen.
class ProgressBar {
 public:
  // A bar of `length` steps at position 0. Creating it draws nothing yet.
  static ProgressBar bar(std::uint64_t length, ProgressStyle style = ProgressStyle::default_bar(),
                         DrawTarget target = {});
  // A spinner: a bar without a length.
  static ProgressBar spinner(ProgressStyle style = ProgressStyle::default_spinner(), DrawTarget target = {});

  // Each setter stores its value and redraws (within the redraw limit).
  void set_style(ProgressStyle style);
  void set_prefix(std::string prefix);
  void set_message(std::string message);

  // Adds `steps` to the position and redraws (within the redraw limit); a spinner without a steady
  // tick turns one frame per redraw. Cheap enough to call per item from many threads.
  void inc(std::uint64_t steps);
  // Starts a background thread that turns the spinner and redraws every `interval` until the bar is
  // finished. A second call changes the interval. Does nothing for a bar that is not drawn.
  void enable_steady_tick(std::chrono::milliseconds interval);

  // Writes the line and a line feed above the bar: the bar is erased, the line written and the bar
  // drawn again below it. When the bar is not drawn, the line is written on its own.
  void println(std::string_view line);

  // Sets the message, moves the position to the length, stops the ticker, draws the final frame and
  // leaves it on screen (a spinner shows its last tick string).
  void finish_with_message(std::string message);
  // Moves the position to the length, stops the ticker and erases the bar, also a frame that an
  // earlier finish_with_message left on screen (if nothing was printed below it since).
  void finish_and_clear();

  std::uint64_t position() const;
  std::optional<std::uint64_t> length() const;
  bool is_finished() const;
  // Whether the bar writes frames at all (its descriptor was a terminal when it was created).
  bool is_drawn() const;

 private:
  class Shared;
  explicit ProgressBar(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Shared& shared() const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace norvane::console
