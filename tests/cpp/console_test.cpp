// Progress bars and spinners as a terminal sees them: every test that draws points the bar at a
// pseudo-terminal and replays what the terminal received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console/progress_bar.hpp"
#include "console/progress_timing.hpp"
#include "console/stage_output.hpp"
#include "console/terminal.hpp"
#include "support/test_support.hpp"

namespace norvane::console {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A pseudo-terminal with the usual line discipline; a thread collects everything written to it.
class PseudoTerminal {
 public:
  // Columns default to 0. The tests that keep that default expect whole, uncut lines.
  explicit PseudoTerminal(unsigned short columns = 0) {
    // `O_NOCTTY` keeps either side from becoming the test process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The terminal side can only be opened once `grantpt` and `unlockpt` have succeeded on the
    // master.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (terminal_ < 0) throw std::runtime_error("cannot open the pty's terminal side");
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    // The window size is set on the side the bars write to, where they can query their width.
    ioctl(terminal_, TIOCSWINSZ, &size);
    // The reader starts last, so every descriptor it uses is open; it appends under the mutex
    // until the master reports end of file or an error.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;  // EIO once the terminal side is closed and drained
        }
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  // If the test never collected, this still closes the terminal side and joins the reader;
  // destroying a thread that is still joinable would terminate the program.
  ~PseudoTerminal() {
    if (terminal_ >= 0) close_and_collect();
  }

  int fd() const { return terminal_; }

  // Returns a copy under the lock, because the reader thread may be appending at the same time.
  std::string received_so_far() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Waits (at most ten seconds) until the terminal has received `piece`, and returns all it has.
  std::string wait_for(std::string_view piece) {
    // Polls every 5 ms. On timeout it returns what has arrived, so callers still check the
    // contents themselves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string received = received_so_far();
    while (received.find(piece) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      received = received_so_far();
    }
    return received;
  }

  // Closes the terminal side and returns everything the terminal received.
  std::string close_and_collect() {
    // The terminal side must close before the join: only then does the reader's read fail and its
    // loop end. After the join, `received_` is read without the lock because no other thread
    // touches it any more.
    close(terminal_);
    terminal_ = -1;
    reader_.join();
    close(master_);
    return received_;
  }

 private:
  // Both descriptors are -1 whenever they are not open; the destructor tests `terminal_` for this.
  int master_ = -1;
  int terminal_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string received_;
};

// Replays terminal output on an endless-width screen and returns its non-empty lines' text (blank
// lines between kept). Knows what the bars write: text, CR, LF, ESC[nA, ESC[2K and colour codes.
Lines screen_after(std::string_view bytes) {
  // Starts with one empty row at row 0, column 0; rows are added only when a line feed moves past
  // the last one.
  Lines screen(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      // The column is left alone because the line discipline turns every LF written into CR LF, so
      // the CR has already reset it.
      if (++row == screen.size()) screen.emplace_back();
    } else if (c == '\x1b') {
      // Stops at the first final letter the replay knows; a sequence ending in any other letter
      // would be measured wrongly, so the replay fails on the letters it does not handle.
      const std::size_t end = bytes.find_first_of("ABCDHJKm", i);
      if (bytes[i + 1] != '[' || end == std::string_view::npos) {
        ADD_FAILURE() << "unexpected escape at byte " << i;
        return screen;
      }
      const std::string_view parameters = bytes.substr(i + 2, end - i - 2);
      if (bytes[end] == 'A') {
        const std::size_t up = parameters.empty() ? 1 : std::stoul(std::string(parameters));
        // Moving up past the top row stops at row 0. An empty count, as in ESC[A, moves one row.
        row = up > row ? 0 : row - up;
      } else if (bytes[end] == 'K' && parameters == "2") {
        screen[row].clear();
      } else if (bytes[end] != 'm') {
        ADD_FAILURE() << "unexpected sequence ESC[" << parameters << bytes[end];
      }
      i = end;
    } else {
      // Writing past the end of a row pads it with spaces, so text drawn after a CR overwrites the
      // old frame cell by cell.
      std::string& line = screen[row];
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  // Trailing spaces go, and a row of spaces alone becomes empty, because `npos + 1` wraps to 0 and
  // erases everything.
  for (std::string& line : screen) line.erase(line.find_last_not_of(' ') + 1);
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  return screen;
}

// Every run of text the terminal received between control characters, colour codes removed: one
// entry per frame or printed line.
Lines written_runs(std::string_view bytes) {
  // Each CR, LF or cursor sequence ends the current run, while colour codes are skipped without
  // ending it; empty runs are dropped, so a CR LF pair yields one run.
  Lines runs;
  std::string run;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b') {
      const std::size_t end = bytes.find_first_of("ABCDHJKm", i);
      if (bytes[end] == 'm') {
        i = end;
        continue;
      }
      i = end;
    } else if (c != '\r' && c != '\n') {
      run += c;
      continue;
    }
    if (!run.empty()) runs.push_back(std::move(run));
    run.clear();
  }
  // Text after the last control character is kept as a final run.
  if (!run.empty()) runs.push_back(run);
  return runs;
}

// Counts non-overlapping matches, resuming each search just past the previous match.
std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// A clock the test moves by hand.
std::atomic<Clock::rep> g_fake_ticks{Clock::duration(1h).count()};
// Passed to a `DrawTarget` as its clock; targets given only a descriptor run on the real steady
// clock, which the steady-clock test relies on.
Clock::time_point fake_now() { return Clock::time_point(Clock::duration(g_fake_ticks.load())); }
void advance(Clock::duration by) { g_fake_ticks += by.count(); }

// A default bar with only its template replaced.
ProgressStyle style_of(std::string_view template_text) {
  return ProgressStyle::default_bar().with_template(template_text);
}

TEST(RedrawBudget, TwentyAtOnceThenOneEveryFiftyMilliseconds) {
  const Clock::time_point start = fake_now();
  RedrawBudget budget(start);
  // Counts how many of `attempts` calls at one instant succeed, which is how many tokens were
  // available at that moment.
  auto allowed_at = [&](Clock::duration offset, int attempts) {
    int allowed = 0;
    for (int i = 0; i < attempts; ++i) allowed += budget.try_take(start + offset);
    return allowed;
  };
  // The bucket starts full: 20 of 100 attempts at the start succeed.
  EXPECT_EQ(allowed_at(0ms, 100), 20);
  EXPECT_EQ(budget.next_token_at(), start + 50ms);
  EXPECT_EQ(allowed_at(49ms, 5), 0);
  EXPECT_EQ(allowed_at(50ms, 5), 1);
  EXPECT_EQ(allowed_at(125ms, 5), 1) << "one token earned between 50 and 100 ms";
  EXPECT_EQ(budget.next_token_at(), start + 150ms) << "the 25 ms already waited count towards the next";
  EXPECT_EQ(allowed_at(149ms, 5), 0);
  EXPECT_EQ(allowed_at(150ms, 5), 1);
  // After 60 s the bucket is full again; at 61 s a second's worth, 20 tokens, has returned, and
  // half a second later 500 / 50 = 10.
  EXPECT_EQ(allowed_at(60s, 100), 20) << "a long pause fills the bucket, never beyond twenty";
  EXPECT_EQ(allowed_at(61s, 100), 20);
  EXPECT_EQ(allowed_at(61s + 500ms, 100), 10) << "twenty a second sustained";
}

TEST(RateEstimator, FollowsThePaceOfRecentSteps) {
  Clock::time_point now = fake_now();
  // No rate is known until steps have been observed over time.
  RateEstimator rate(0, now);
  EXPECT_EQ(rate.steps_per_second(), std::nullopt);
  std::uint64_t position = 0;
  // Each pass moves the clock by `every` and the position by `steps`, then reports both, so 1 step
  // every 100 ms is 10 steps/s and 5 every 50 ms is 100/s.
  auto run = [&](Clock::duration total, Clock::duration every, std::uint64_t steps) {
    for (Clock::duration elapsed{}; elapsed < total; elapsed += every) {
      now += every;
      position += steps;
      rate.observe(position, now);
    }
  };
  run(30s, 100ms, 1);
  EXPECT_NEAR(*rate.steps_per_second(), 10.0, 1e-9) << "a steady pace is measured exactly";
  run(20s, 50ms, 5);
  EXPECT_GT(*rate.steps_per_second(), 85.0) << "twenty seconds at 100/s outweigh the older 10/s";
  EXPECT_LT(*rate.steps_per_second(), 100.0);
  run(30s, 1s, 0);
  EXPECT_LT(*rate.steps_per_second(), 10.0) << "a stall pulls the rate down";
  // A repeated time and an earlier one must not raise the rate; only the bound below 10/s is
  // checked.
  rate.observe(position, now);
  rate.observe(position, now - 5s);  // observations never go back in time
  EXPECT_LT(*rate.steps_per_second(), 10.0);
}

TEST(ProgressBar, RedrawsAreRateLimitedAndFinishingAlwaysDraws) {
  PseudoTerminal terminal;
  // On the fake clock, a frame is drawn only when `inc` finds a token.
  ProgressBar bar = ProgressBar::bar(1'000'000, style_of("{pos}|"), DrawTarget{terminal.fd(), &fake_now});
  ASSERT_TRUE(bar.is_drawn());
  for (int i = 0; i < 1000; ++i) bar.inc(1);  // the first twenty draw, the rest find no token
  advance(49ms);
  bar.inc(1);
  advance(1ms);
  bar.inc(1);  // one token earned
  bar.inc(1);
  advance(10s);
  for (int i = 0; i < 100; ++i) bar.inc(1);  // a full bucket again: twenty frames
  bar.finish_with_message("");               // no token left, drawn all the same
  // Frames drawn: 20 from the first burst, 1 at 50 ms (position 1002), 20 after the ten-second
  // pause, and 1 at finish, which also moves the position to the length: 42 in all.
  const std::string output = terminal.close_and_collect();
  EXPECT_EQ(count(output, "|"), 20u + 1 + 20 + 1);
  const Lines runs = written_runs(output);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front(), "1|") << "nothing is drawn when the bar is created";
  EXPECT_EQ(runs[20], "1002|");
  EXPECT_EQ(runs.back(), "1000000|");
  // Each frame overwrites the last on the same row, so only the final one is left on screen.
  EXPECT_EQ(screen_after(output), Lines{"1000000|"});
  EXPECT_EQ(bar.position(), 1'000'000u);
}

TEST(ProgressBar, RedrawLimitReopensOnTheSteadyClock) {
  PseudoTerminal terminal;
  // No clock is given, so tokens come from real time.
  ProgressBar bar = ProgressBar::bar(1000, style_of("{pos}|"), DrawTarget{terminal.fd()});
  for (int i = 0; i < 100; ++i) bar.inc(1);  // spends the burst of twenty
  // 120 ms earns more than one token at one per 50 ms, so the next `inc` draws position 101.
  std::this_thread::sleep_for(120ms);        // earns at least one token
  bar.inc(1);
  EXPECT_NE(terminal.wait_for("101|").find("101|"), std::string::npos);
  bar.finish_and_clear();
}

struct FinishCase {
  const char* name;
  std::function<void(ProgressBar&)> steps;
  Lines screen;
  friend void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }
};

class FinishCases : public ::testing::TestWithParam<FinishCase> {};

// The bar lives in this block, so its destructor runs before the output is collected; the inc(3)
// makes sure a frame is on screen before the case's steps.
TEST_P(FinishCases, LeaveTheScreenAsDescribed) {
  PseudoTerminal terminal;
  {
    ProgressBar bar = ProgressBar::bar(10, style_of("{pos}/{len} {msg}"), DrawTarget{terminal.fd(), &fake_now});
    bar.inc(3);
    GetParam().steps(bar);
  }
  EXPECT_EQ(screen_after(terminal.close_and_collect()), GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, FinishCases,
    ::testing::Values(
        FinishCase{"FinishWithMessageStays", [](ProgressBar& bar) { bar.finish_with_message("done"); }, {"10/10 done"}},
        FinishCase{"FinishAndClearLeavesNoTrace", [](ProgressBar& bar) { bar.finish_and_clear(); }, {}},
        FinishCase{"EmptyMessageThenClearLeavesNoTrace",
                   [](ProgressBar& bar) {
                     // The empty message leaves "10/10 " on screen until the clear erases it.
                     bar.finish_with_message("");
                     bar.finish_and_clear();
                   },
                   {}},
        FinishCase{"DroppedUnfinishedIsDrawnFull", [](ProgressBar&) {}, {"10/10"}},
        FinishCase{"PrintedLinesStayAboveTheBar",
                   [](ProgressBar& bar) {
                     // A printed line goes above the bar: the frame is taken away, the line
                     // written, and the frame drawn again below it. The final clear then leaves
                     // only the printed lines.
                     bar.println("first warning");
                     bar.inc(1);
                     bar.println("second warning");
                     bar.finish_and_clear();
                   },
                   {"first warning", "second warning"}},
        FinishCase{"LineAfterFinishGoesBelow",
                   [](ProgressBar& bar) {
                     bar.finish_with_message("done");
                     bar.println("later");
                     bar.finish_and_clear();  // the frame is no longer the last thing on screen
                   },
                   {"10/10 done", "later"}},
        FinishCase{"SecondFinishChangesNothing",
                   [](ProgressBar& bar) {
                     bar.finish_with_message("first");
                     // A second finish is ignored, so the first message stays.
                     bar.finish_with_message("second");
                   },
                   {"10/10 first"}},
        FinishCase{"MultiLineFrameIsClearedWhole",
                   [](ProgressBar& bar) {
                     // The line feed makes a two-row frame; printing above it and clearing must
                     // both remove both rows, or part of the frame would stay on screen.
                     bar.set_message("two\nlines");
                     bar.println("kept");
                     bar.finish_and_clear();
                   },
                   {"kept"}}),
    [](const auto& info) { return info.param.name; });

TEST(ProgressBar, StageBarFramesOnATerminal) {
  PseudoTerminal terminal;
  {
    // The first frame, at 0/3 with an unknown ETA, shows that a stage bar draws as soon as it
    // starts.
    ProgressBar bar = start_stage_bar(StageBar::SubtractionFiles, 3, DrawTarget{terminal.fd(), &fake_now});
    // The copy shares the bar's state, so a worker's steps and lines appear in frames the owner
    // finishes.
    ProgressBar worker_handle = bar;
    advance(1s);
    worker_handle.inc(1);
    worker_handle.println("    WARNING: Error processing \"b.fa\": Permission denied (os error 13)");
    advance(2s);
    worker_handle.inc(1);
    bar.finish_with_message("");
    bar.finish_and_clear();
  }
  // At 1 s with one of three files done, the ETA is 2 seconds and 35 / 3 gives 11 fill cells; at 2
  // of 3, 35 × 2/3 = 23.3 gives 23 fills, the head and 11 to do. The frame is redrawn right after
  // the warning.
  const std::string output = terminal.close_and_collect();
  const std::string head = "    Subtracting  [00:00:0";
  EXPECT_EQ(written_runs(output),
            (Lines{head + "0] -----------------------------------   0/3 files  ? remaining",
                   head + "1] ===========>-----------------------   1/3 files  2 seconds remaining",
                   "    WARNING: Error processing \"b.fa\": Permission denied (os error 13)",
                   head + "1] ===========>-----------------------   1/3 files  2 seconds remaining",
                   head + "3] =======================>-----------   2/3 files  2 seconds remaining",
                   head + "3] ===================================   3/3 files  0 seconds remaining"}));
  EXPECT_EQ(screen_after(output), Lines{"    WARNING: Error processing \"b.fa\": Permission denied (os error 13)"});
}

TEST(ProgressBar, FramesUseStandardOutputColours) {
  // The bar takes the colour decision of standard output, not of its own descriptor, so the
  // forcing variable must be set before that decision is first made in this process.
  ASSERT_EQ(setenv("CLICOLOR_FORCE", "1", 1), 0);
  if (!colors_enabled(Stream::Stdout)) GTEST_SKIP() << "standard output's colours were decided earlier";
  PseudoTerminal terminal;
  // Length zero, so finishing draws a full bar in the fill colour straight away.
  start_stage_bar(StageBar::ScanContigs, 0, DrawTarget{terminal.fd(), &fake_now}).finish_with_message("");
  const std::string output = terminal.close_and_collect();
  EXPECT_NE(output.find("    \x1b[1mScanning  \x1b[0m  [00:00:00] \x1b[36m==="), std::string::npos) << output;
}

TEST(ProgressBar, SpinnerTurnsOnItsOwnAndLeavesItsLastLine) {
  PseudoTerminal terminal;
  // With no clock given, the spinner gets its own ticker, which draws a new frame on its own every
  // 80 ms.
  ProgressBar spinner = start_reference_spinner("[1/3] Scanning reference for 21-mers...", DrawTarget{terminal.fd()});
  terminal.wait_for("| [1/3]");  // the ticker has shown the three running frames, 80 ms apart
  spinner.finish_with_message("[1/3] Done  --  5 unique 21-mers found in reference");
  // Finishing writes the last frame and a line feed, which the terminal receives as CR LF.
  const std::string at_finish = terminal.wait_for("reference\r\n");
  // Any frame the ticker drew after the finish would arrive during this wait and make the output
  // differ from `at_finish`.
  std::this_thread::sleep_for(250ms);
  const std::string output = terminal.close_and_collect();
  EXPECT_EQ(output, at_finish) << "the ticker stops with the spinner";

  const Lines runs = written_runs(output);
  ASSERT_GE(runs.size(), 4u);
  EXPECT_EQ(runs[0], "- [1/3] Scanning reference for 21-mers...");
  EXPECT_EQ(runs[1], "\\ [1/3] Scanning reference for 21-mers...");
  EXPECT_EQ(runs[2], "| [1/3] Scanning reference for 21-mers...");
  EXPECT_EQ(runs.back(), "/ [1/3] Done  --  5 unique 21-mers found in reference");
  EXPECT_EQ(screen_after(output), Lines{"/ [1/3] Done  --  5 unique 21-mers found in reference"});
}

TEST(ProgressBar, SpinnerWithoutTickerTurnsWhenAdvanced) {
  PseudoTerminal terminal;
  // Without a ticker, the spinner's frames change only when it is advanced.
  ProgressBar spinner = ProgressBar::spinner(reference_spinner_style(), DrawTarget{terminal.fd(), &fake_now});
  spinner.set_message("m");
  for (int i = 0; i < 3; ++i) spinner.inc(1);
  spinner.finish_with_message("end");
  // `set_message` draws tick 0 and each `inc` moves one tick, so the cycle wraps back to "-"
  // before the finishing tick. Five frames fit in the first burst of tokens even though the fake
  // clock never moves.
  EXPECT_EQ(written_runs(terminal.close_and_collect()), (Lines{"- m", "\\ m", "| m", "- m", "/ end"}));
  EXPECT_EQ(spinner.position(), 3u) << "a spinner has no length to move to";
}

TEST(ProgressBar, DroppedSpinnerStopsTickingAndStays) {
  PseudoTerminal terminal;
  {
    // Nothing finishes this spinner; leaving the block destroys its only handle.
    ProgressBar spinner = start_reference_spinner("working", DrawTarget{terminal.fd()});
    terminal.wait_for("\\ working");
  }
  // Dropping the spinner draws its finishing tick with the last message and a line feed, and the
  // ticker writes nothing after that.
  const std::string at_drop = terminal.wait_for("/ working\r\n");
  std::this_thread::sleep_for(200ms);
  const std::string output = terminal.close_and_collect();
  EXPECT_EQ(output, at_drop);
  EXPECT_EQ(screen_after(output), Lines{"/ working"});
}

TEST(ProgressBar, LinesAreCutToTheTerminalWidth) {
  // Thirty columns, so every frame is cut to 30 cells.
  PseudoTerminal terminal(30);
  ProgressBar bar = start_stage_bar(StageBar::CheckPrimers, 100, DrawTarget{terminal.fd(), &fake_now});
  bar.inc(50);
  bar.println("a printed line is not cut even when it is longer than the terminal");
  bar.finish_with_message("");
  const Lines runs = written_runs(terminal.close_and_collect());
  // The five runs are the starting frame, the frame at 50, the printed line, the redrawn frame and
  // the final frame; all but the printed line are frames.
  ASSERT_EQ(runs.size(), 5u);
  for (std::size_t i : {0, 1, 3, 4}) EXPECT_EQ(display_width(runs[i]), 30u) << runs[i];
  EXPECT_EQ(runs[1], "    Checking    [00:00:00] ###");
  EXPECT_EQ(runs[2], "a printed line is not cut even when it is longer than the terminal");
}

TEST(ProgressBar, NotOnATerminalShowsNothingButPrintedLines) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  {
    // Both write into a pipe, which is no terminal.
    ProgressBar bar = start_stage_bar(StageBar::SubtractionFiles, 5, DrawTarget{pipe_fds[1], &fake_now});
    ProgressBar spinner = start_reference_spinner("message", DrawTarget{pipe_fds[1]});
    EXPECT_FALSE(bar.is_drawn());
    bar.inc(2);
    bar.println("    WARNING: Error processing \"x.fa\": stream did not contain valid UTF-8");
    spinner.inc(1);
    spinner.set_message("other");
    spinner.println("spinner line");
    spinner.finish_with_message("done");
    EXPECT_EQ(bar.position(), 2u);
  }  // the bar is dropped unfinished: still nothing drawn
  // Only the write end is closed before reading, so the read loop ends at end of file once the
  // pipe is empty.
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  // Each printed line ends with a single LF, and nothing else was written, not even by the
  // unfinished bar's drop or by finishing the spinner.
  EXPECT_EQ(output, "    WARNING: Error processing \"x.fa\": stream did not contain valid UTF-8\nspinner line\n");
}

TEST(ProgressBar, StateIsSharedByAllHandles) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A pipe target, so nothing is drawn and the test checks state alone.
  ProgressBar bar = ProgressBar::bar(4, ProgressStyle::default_bar(), DrawTarget{pipe_fds[1]});
  ProgressBar copy = bar;
  copy.inc(3);
  EXPECT_EQ(bar.position(), 3u);
  EXPECT_EQ(bar.length(), 4u);
  EXPECT_FALSE(bar.is_finished());
  // Finishing through the copy finishes the bar and moves its position to the length.
  copy.finish_and_clear();
  EXPECT_TRUE(bar.is_finished());
  EXPECT_EQ(bar.position(), 4u);
  // A spinner has no length.
  EXPECT_EQ(ProgressBar::spinner(ProgressStyle::default_spinner(), DrawTarget{pipe_fds[1]}).length(), std::nullopt);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Workers advance the bar and print through it while the owner holds another handle.
void hammer(ProgressBar& owner, int threads, int steps, int lines) {
  // Each worker copies the owner's handle; `mutable` lets the copy be advanced inside the lambda.
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([handle = owner, t, steps, lines]() mutable {
      for (int i = 0; i < steps; ++i) {
        handle.inc(1);
        // Prints every `steps / lines` steps: 40 000 / 20 = 2000, at i = 0, 2000, …, 38 000, which
        // gives lines numbered 0 to 19. `lines` must be nonzero and no larger than `steps`, or the
        // divisor is zero.
        if (i % (steps / lines) == 0)
          handle.println("worker " + std::to_string(t) + " line " + std::to_string(i / (steps / lines)));
      }
    });
  }
  // Every worker is joined before returning, so all increments and lines are done.
  for (std::thread& worker : workers) worker.join();
}

// Sorted, because the threads' lines arrive in any interleaving.
Lines expected_worker_lines(int threads, int lines) {
  Lines expected;
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < lines; ++i) expected.push_back("worker " + std::to_string(t) + " line " + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  return expected;
}

TEST(ProgressBar, ConcurrentIncAndPrintlnOnATerminal) {
  constexpr int kThreads = 4, kSteps = 40'000, kLines = 20;
  PseudoTerminal terminal;
  ProgressBar bar = start_stage_bar(StageBar::CheckPrimers, kThreads * kSteps, DrawTarget{terminal.fd()});
  hammer(bar, kThreads, kSteps, kLines);
  // 4 × 40 000 = 160 000 steps; an exact position shows that no increment was lost between
  // threads.
  EXPECT_EQ(bar.position(), std::uint64_t{kThreads * kSteps});
  bar.finish_and_clear();
  Lines screen = screen_after(terminal.close_and_collect());
  // After sorting, the screen must equal the worker lines: each printed exactly once, none torn by
  // a frame, and no frame left behind.
  std::sort(screen.begin(), screen.end());
  EXPECT_EQ(screen, expected_worker_lines(kThreads, kLines)) << "every line whole, once, and no bar left";
}

TEST(ProgressBar, ConcurrentIncAndPrintlnOffATerminal) {
  constexpr int kThreads = 4, kSteps = 40'000, kLines = 20;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::string output;
  // Reads at the same time as the workers write, until the write end closes.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      output.append(buffer, static_cast<std::size_t>(n));
  });
  {
    ProgressBar bar = start_stage_bar(StageBar::CheckPrimers, kThreads * kSteps, DrawTarget{pipe_fds[1]});
    hammer(bar, kThreads, kSteps, kLines);
    EXPECT_EQ(bar.position(), std::uint64_t{kThreads * kSteps});
    bar.finish_and_clear();
  }
  // Closing the write end, after the bar is gone, ends the reader's loop.
  close(pipe_fds[1]);
  reader.join();
  close(pipe_fds[0]);
  Lines lines;
  // Splits on LF; text after the last LF would be dropped, which the check that the output ends in
  // LF rules out.
  for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(output.substr(start, end - start));
  EXPECT_TRUE(output.ends_with('\n'));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected_worker_lines(kThreads, kLines));
}

// A thread that writes for the first time in the process while another thread forks must not leave
// the child a held lock: the locks' fork handlers exist before any thread can take them. Here the
// first write starts inside a prepare handler of the fork itself, where a handler the writer
// registered would be too late, and holds the lock of the descriptors above 2 while the fork goes
// on; the child then writes to such a descriptor. (ctest runs every case in a fresh process, so
// nothing has written before.)
TEST(DescriptorLocks, AFirstWriteDuringAForkLeavesTheChildNoLock) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer holds its own locks while fork runs the prepare handlers";
#endif
  // Static because `pthread_atfork` takes plain function pointers, so the handler lambda must
  // capture nothing and reach its data this way.
  static int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  static std::atomic<bool> drained_some{false};
  static std::thread writer;
  // Drains the pipe slowly, so that the writer holds its lock for a while.
  std::thread drainer([] {
    char chunk[4096];
    // Runs until the write end closes after the writer is joined.
    while (read(pipe_fds[0], chunk, sizeof chunk) > 0) {
      drained_some = true;
      std::this_thread::sleep_for(1ms);
    }
  });
  // Registered last, so run first among the prepare handlers.
  ASSERT_EQ(pthread_atfork(
                [] {
                  // A 1 MiB write, which the drainer accepts only 4 KiB per millisecond or so,
                  // keeps the writer inside its write for a long while.
                  writer = std::thread([] { (void)write_to_descriptor(pipe_fds[1], std::string(1 << 20, 'x')); });
                  // Once the drainer has bytes, the writer is inside its write, holding the lock. (Where
                  // the C library keeps later registrations out of a running fork, the writer waits
                  // for the fork instead: then nothing is held, and the wait ends at its deadline.)
                  const auto deadline = std::chrono::steady_clock::now() + 2s;
                  while (!drained_some && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
                },
                nullptr, nullptr),
            0);
  // Forks with the prepare handler's writer still in its write.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Descriptors 0 to 2 are taken, so this one is above 2 and falls under the lock the writer
    // held.
    const int null = open("/dev/null", O_WRONLY);
    // `_exit` ends the child without running the parent's exit handlers or the test framework's
    // teardown.
    _exit(null >= 3 && write_to_descriptor(null, "a line of the child's own\n") ? 0 : 1);
  }
  // No status means the child did not exit within ten seconds.
  const std::optional<int> status = testing::wait_for_child(child, std::chrono::seconds(10));
  // The writer is joined before the write end is closed, so its write can finish; closing the
  // write end then gives the drainer end of file.
  writer.join();
  close(pipe_fds[1]);
  drainer.join();
  close(pipe_fds[0]);
  ASSERT_TRUE(status.has_value()) << "the child waited for a lock that a thread of its parent held when it forked";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace norvane::console
