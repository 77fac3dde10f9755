// Cost of advancing a progress bar from worker threads: N inc(1) calls split over T threads on
// the primers bar, drawn on a pseudo-terminal, not drawn (a pipe), and against a bar that takes its
// lock on every inc. Prints wall time and how many frames the terminal received.
//
//   console_bench [--incs N] [--threads T]
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/progress_bar.hpp"
#include "console/progress_render.hpp"
#include "console/stage_output.hpp"
#include "console/terminal.hpp"

namespace {

using norvane::console::Clock;

// Drains a descriptor in a thread and counts the frames written to it (one "primers" per frame).
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd) {
    thread_ = std::thread([this] {
      char buffer[1 << 16];
      std::string tail;
      for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
        tail.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t at; (at = tail.find("primers")) != std::string::npos;) {
          ++frames_;
          tail.erase(0, at + 7);
        }
        if (tail.size() > 16) tail.erase(0, tail.size() - 16);
      }
    });
  }
  // Call after the writing side is closed.
  std::size_t finish() {
    thread_.join();
    return frames_;
  }

 private:
  int fd_;
  std::thread thread_;
  std::size_t frames_ = 0;
};

struct Endpoint {
  int write_fd;
  int read_fd;
};

Endpoint open_terminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (terminal < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  return {terminal, master};
}

Endpoint open_pipe() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("no pipe");
  return {fds[1], fds[0]};
}

// The straightforward design for comparison: every inc takes the bar's lock and asks the redraw
// budget; frames are rendered and written exactly like the real bar's.
class LockEveryIncBar {
 public:
  LockEveryIncBar(std::uint64_t length, int fd)
      : length_(length),
        fd_(fd),
        start_(Clock::now()),
        budget_(start_),
        style_(norvane::console::stage_bar_style(norvane::console::StageBar::CheckPrimers)) {}

  void inc(std::uint64_t steps) {
    std::lock_guard lock(mutex_);
    position_ += steps;
    const Clock::time_point now = Clock::now();
    if (!budget_.try_take(now)) return;
    norvane::console::ProgressSnapshot snapshot{
        .position = position_, .length = length_, .prefix = "Checking  ", .elapsed = now - start_};
    std::string frame = "\r\x1b[2K";
    frame += norvane::console::render_progress(style_, snapshot, std::nullopt, false).front();
    (void)norvane::console::write_to_descriptor(fd_, frame);
  }

 private:
  std::mutex mutex_;
  std::uint64_t position_ = 0;
  const std::uint64_t length_;
  const int fd_;
  const Clock::time_point start_;
  norvane::console::RedrawBudget budget_;
  norvane::console::ProgressStyle style_;
};

struct Outcome {
  double seconds;
  std::size_t frames;
};

Outcome run(Endpoint endpoint, std::uint64_t incs, int threads,
            const std::function<std::function<void(std::uint64_t)>(std::uint64_t length, int fd)>& make_bar) {
  Drain drain(endpoint.read_fd);
  const auto begin = std::chrono::steady_clock::now();
  {
    std::function<void(std::uint64_t)> inc = make_bar(incs, endpoint.write_fd);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        const std::uint64_t share = incs / threads + (static_cast<std::uint64_t>(t) < incs % threads ? 1 : 0);
        for (std::uint64_t i = 0; i < share; ++i) inc(1);
      });
    for (std::thread& worker : workers) worker.join();
  }  // the bar finishes here
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  close(endpoint.write_fd);
  const std::size_t frames = drain.finish();
  close(endpoint.read_fd);
  return {seconds, frames};
}

void report(const char* name, const Outcome& outcome, std::uint64_t incs) {
  std::printf("%-28s %8.3f s  %7.1f ns/inc  %6zu frames  %7.1f frames/s\n", name, outcome.seconds,
              outcome.seconds * 1e9 / static_cast<double>(incs), outcome.frames,
              static_cast<double>(outcome.frames) / outcome.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t incs = 10'000'000;
  int threads = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--incs")
      incs = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--threads")
      threads = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--incs N] [--threads T]\n", argv[0]);
      return 2;
    }
  }
  std::printf("%llu inc(1) calls from %d threads on the primers bar\n", static_cast<unsigned long long>(incs), threads);

  auto real_bar = [](std::uint64_t length, int fd) -> std::function<void(std::uint64_t)> {
    auto bar = std::make_shared<norvane::console::ProgressBar>(
        norvane::console::start_stage_bar(norvane::console::StageBar::CheckPrimers, length, {fd}));
    return [bar](std::uint64_t steps) { bar->inc(steps); };
  };
  auto locked_bar = [](std::uint64_t length, int fd) -> std::function<void(std::uint64_t)> {
    auto bar = std::make_shared<LockEveryIncBar>(length, fd);
    return [bar](std::uint64_t steps) { bar->inc(steps); };
  };
  report("bar on a terminal", run(open_terminal(), incs, threads, real_bar), incs);
  report("bar not drawn (pipe)", run(open_pipe(), incs, threads, real_bar), incs);
  report("lock on every inc, terminal", run(open_terminal(), incs, threads, locked_bar), incs);
  return 0;
}
