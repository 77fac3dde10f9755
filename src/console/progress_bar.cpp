#include "console/progress_bar.hpp"

#include <time.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fatal_error.hpp"
#include "console/progress_render.hpp"
#include "console/style.hpp"
#include "console/terminal.hpp"

namespace norvane::console {
namespace {

// The monotonic clock as of the last timer interrupt: a few times cheaper to read than the precise
// one, and never ahead of it, so a deadline it has passed has passed for the precise clock too.
Clock::time_point coarse_now() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return Clock::now();
  return Clock::time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace

class ProgressBar::Shared {
 public:
  enum class Status { InProgress, FinishedLeft, FinishedCleared };

  Shared(std::optional<std::uint64_t> length, ProgressStyle style, DrawTarget target)
      : target_(target),
        // The steady clock is CLOCK_MONOTONIC; a substituted clock is used as it is.
        gate_now_(target.now == &Clock::now ? &coarse_now : target.now),
        drawn_(is_terminal(target.fd)),
        length_(length),
        start_(target.now()),
        style_(std::move(style)),
        budget_(start_),
        rate_(0, start_) {}

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // The last handle is gone: an unfinished bar is finished in place and left on screen.
  ~Shared() {
    std::unique_lock lock(mutex_);
    if (status_ == Status::InProgress) finish_in_place_locked();
    std::thread ticker = take_ticker_locked();
    lock.unlock();
    if (ticker.joinable()) ticker.join();
  }

  void update(auto&& change) {
    std::lock_guard lock(mutex_);
    change();
    if (status_ == Status::InProgress) draw_locked(target_.now(), /*forced=*/false);
  }

  void set_style(ProgressStyle style) {
    update([&] { style_ = std::move(style); });
  }
  void set_prefix(std::string prefix) {
    update([&] { prefix_ = std::move(prefix); });
  }
  void set_message(std::string message) {
    update([&] { message_ = std::move(message); });
  }

  void inc(std::uint64_t steps) {
    position_.fetch_add(steps, std::memory_order_relaxed);
    if (!drawn_) return;
    // The fast path: no lock while the redraw limit would refuse a frame anyway.
    if (gate_now_().time_since_epoch().count() < next_draw_at_.load(std::memory_order_relaxed)) return;
    const Clock::time_point now = target_.now();
    // Another thread drawing now shows a position at least as recent as this one.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || status_ != Status::InProgress) return;
    if (!ticker_.joinable()) ++tick_;
    draw_locked(now, /*forced=*/false);
  }

  void enable_steady_tick(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    if (!drawn_ || status_ != Status::InProgress) return;
    tick_interval_ = std::max(interval, std::chrono::milliseconds(1));
    if (ticker_.joinable()) {
      ticker_wake_.notify_all();
      return;
    }
    try {
      ticker_ = std::thread([this] { run_ticker(); });
    } catch (const std::system_error&) {
      // Without a thread the spinner still turns whenever the bar is updated.
    }
  }

  void println(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::string out;
    if (drawn_ && status_ == Status::InProgress) erase_frame_into(out);
    out += line;
    out += '\n';
    if (status_ != Status::InProgress) {
      drawn_lines_ = 0;  // a frame left on screen now lies above this line: it stays
      write(out);
      return;
    }
    if (drawn_) append_frame_locked(out, target_.now());
    write(out);
  }

  void finish_with_message(std::string message) {
    std::unique_lock lock(mutex_);
    if (status_ != Status::InProgress) return;
    message_ = std::move(message);
    finish_in_place_locked();
    std::thread ticker = take_ticker_locked();
    lock.unlock();
    if (ticker.joinable()) ticker.join();
  }

  void finish_and_clear() {
    std::unique_lock lock(mutex_);
    if (status_ == Status::FinishedCleared) return;
    if (status_ == Status::InProgress && length_) position_.store(*length_, std::memory_order_relaxed);
    status_ = Status::FinishedCleared;
    if (drawn_ && drawn_lines_ > 0) {
      std::string out;
      erase_frame_into(out);
      write(out);
    }
    std::thread ticker = take_ticker_locked();
    lock.unlock();
    if (ticker.joinable()) ticker.join();
  }

  std::uint64_t position() const { return position_.load(std::memory_order_relaxed); }
  std::optional<std::uint64_t> length() const { return length_; }
  bool is_drawn() const { return drawn_; }
  bool is_finished() const {
    std::lock_guard lock(mutex_);
    return status_ != Status::InProgress;
  }

 private:
  void run_ticker() {
    std::unique_lock lock(mutex_);
    auto deadline = Clock::now() + tick_interval_;
    while (status_ == Status::InProgress && !stop_ticker_) {
      if (ticker_wake_.wait_until(lock, deadline) == std::cv_status::no_timeout) {
        deadline = std::min(deadline, Clock::now() + tick_interval_);  // the interval may have changed
        continue;
      }
      if (status_ != Status::InProgress || stop_ticker_) break;
      ++tick_;
      draw_locked(target_.now(), /*forced=*/false);
      deadline = Clock::now() + tick_interval_;
    }
  }

  std::thread take_ticker_locked() {
    stop_ticker_ = true;
    ticker_wake_.notify_all();
    return std::move(ticker_);
  }

  // Moves the position to the length, draws the final frame and ends it with a line feed so that
  // it stays on screen above whatever comes next.
  void finish_in_place_locked() {
    if (length_) position_.store(*length_, std::memory_order_relaxed);
    status_ = Status::FinishedLeft;
    if (!drawn_) return;
    std::string out;
    erase_frame_into(out);
    append_frame_locked(out, target_.now());
    out += '\n';
    cursor_below_frame_ = true;
    write(out);
  }

  void draw_locked(Clock::time_point now, bool forced) {
    if (!drawn_) return;
    if (!forced) {
      const bool allowed = budget_.try_take(now);
      next_draw_at_.store(budget_.next_token_at().time_since_epoch().count(), std::memory_order_relaxed);
      if (!allowed) return;
    }
    std::string out;
    erase_frame_into(out);
    append_frame_locked(out, now);
    write(out);
  }

  // Brings the cursor to the start of the frame on screen, erasing its lines on the way up.
  void erase_frame_into(std::string& out) {
    if (drawn_lines_ == 0) return;
    if (cursor_below_frame_) out += "\x1b[1A";
    out += "\r\x1b[2K";
    for (std::size_t i = 1; i < drawn_lines_; ++i) out += "\x1b[1A\x1b[2K";
    drawn_lines_ = 0;
    cursor_below_frame_ = false;
  }

  // Appends the current frame, leaving the cursor at the end of its last line.
  void append_frame_locked(std::string& out, Clock::time_point now) {
    rate_.observe(position(), now);
    const ProgressSnapshot snapshot{
        .position = position(),
        .length = length_,
        .prefix = prefix_,
        .message = message_,
        .tick = tick_,
        .finished = status_ != Status::InProgress,
        .elapsed = now - start_,
        .steps_per_second = rate_.steps_per_second(),
    };
    // Styles inside templates follow standard output's colour decision, as all program texts do.
    const std::vector<std::string> lines =
        render_progress(style_, snapshot, terminal_width(target_.fd), colors_enabled(Stream::Stdout));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines[i];
    }
    drawn_lines_ = lines.size();
    cursor_below_frame_ = false;
  }

  void write(std::string_view text) const { (void)write_to_descriptor(target_.fd, text); }

  const DrawTarget target_;
  Clock::time_point (*const gate_now_)();  // the clock inc checks the redraw limit with
  const bool drawn_;
  const std::optional<std::uint64_t> length_;
  const Clock::time_point start_;

  std::atomic<std::uint64_t> position_{0};
  // Before this time (clock ticks) inc does not even try to draw: the redraw budget is empty.
  std::atomic<Clock::rep> next_draw_at_{0};

  mutable std::mutex mutex_;  // guards everything below
  ProgressStyle style_;
  std::string prefix_;
  std::string message_;
  Status status_ = Status::InProgress;
  std::uint64_t tick_ = 0;
  std::size_t drawn_lines_ = 0;      // lines of the frame now on screen
  bool cursor_below_frame_ = false;  // a line feed followed that frame
  RedrawBudget budget_;
  RateEstimator rate_;
  std::thread ticker_;
  std::condition_variable ticker_wake_;
  std::chrono::nanoseconds tick_interval_{0};
  bool stop_ticker_ = false;
};

ProgressBar ProgressBar::bar(std::uint64_t length, ProgressStyle style, DrawTarget target) {
  return ProgressBar(std::make_shared<Shared>(length, std::move(style), target));
}

ProgressBar ProgressBar::spinner(ProgressStyle style, DrawTarget target) {
  return ProgressBar(std::make_shared<Shared>(std::nullopt, std::move(style), target));
}

ProgressBar::Shared& ProgressBar::shared() const {
  if (!shared_) fatal("a moved-from ProgressBar handle was used");
  return *shared_;
}

void ProgressBar::set_style(ProgressStyle style) { shared().set_style(std::move(style)); }
void ProgressBar::set_prefix(std::string prefix) { shared().set_prefix(std::move(prefix)); }
void ProgressBar::set_message(std::string message) { shared().set_message(std::move(message)); }
void ProgressBar::inc(std::uint64_t steps) { shared().inc(steps); }
void ProgressBar::enable_steady_tick(std::chrono::milliseconds interval) { shared().enable_steady_tick(interval); }
void ProgressBar::println(std::string_view line) { shared().println(line); }
void ProgressBar::finish_with_message(std::string message) { shared().finish_with_message(std::move(message)); }
void ProgressBar::finish_and_clear() { shared().finish_and_clear(); }
std::uint64_t ProgressBar::position() const { return shared().position(); }
std::optional<std::uint64_t> ProgressBar::length() const { return shared().length(); }
bool ProgressBar::is_finished() const { return shared().is_finished(); }
bool ProgressBar::is_drawn() const { return shared().is_drawn(); }

}  // namespace norvane::console
