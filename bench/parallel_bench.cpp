// The cost of the parallel for-each against a plain loop: a loop of 10^6 trivial indices (pure
// overhead: handing the loop in, waking workers, splitting, one value copy per piece), a loop of 1,000 indices of ~50
// us each (how close the pool gets to linear speed-up), and an empty loop (the round trip alone).
//
//   parallel_bench [--workers N] [--repeat R]
//
// Every figure is the median (and minimum) over R runs. The variants of a case run in alternation,
// so that all meet the same load from other processes. Beside the pool runs the same work split by
// hand into N equal parts on N freshly started std::threads: the speed-up the machine can give at
// that moment. On a busy machine both fall together; the pool's share of the reference is what
// this benchmark shows. "cpu" is the process's CPU time per run (all threads): the pool's extra CPU
// over the sequential loop is its overhead, spinning included, whatever the load.
//
// A "warm" pool run follows the previous one at once, while the workers may still be searching for
// work; a "cold" one starts after a pause in which they have gone to sleep.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using norvane::parallel::for_each_index;
using norvane::parallel::for_each_index_with;

double process_cpu_us() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Variant {
  Variant(std::string name, std::function<void()> run, bool cold = false)
      : name(std::move(name)), run(std::move(run)), cold(cold) {}

  std::string name;
  std::function<void()> run;
  bool cold;  // pause before each run so that the workers are asleep
  std::vector<double> wall_us, cpu_us;
};

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double minimum(const std::vector<double>& samples) { return *std::min_element(samples.begin(), samples.end()); }

// Runs the variants in alternation and prints them; the first is the sequential baseline.
void compare(const char* title, std::vector<Variant> variants, int repeat) {
  for (int r = 0; r < repeat; ++r) {
    for (Variant& variant : variants) {
      if (variant.cold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const double cpu_before = process_cpu_us();
      const auto start = Clock::now();
      variant.run();
      variant.wall_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      variant.cpu_us.push_back(process_cpu_us() - cpu_before);
    }
  }
  std::printf("%s\n", title);
  const double baseline = median(variants.front().wall_us);
  for (const Variant& variant : variants)
    std::printf("  %-22s wall %10.1f us (min %10.1f)   cpu %10.1f us   speed-up %5.2fx\n", variant.name.c_str(),
                median(variant.wall_us), minimum(variant.wall_us), median(variant.cpu_us),
                baseline / median(variant.wall_us));
}

// Splits 0..len-1 into `parts` equal ranges and runs range(begin, end) for each on a freshly
// started thread.
template <class F>
void hand_split(std::size_t len, std::size_t parts, const F& range) {
  std::vector<std::thread> threads;
  for (std::size_t p = 0; p < parts; ++p)
    threads.emplace_back([&range, begin = len * p / parts, end = len * (p + 1) / parts] { range(begin, end); });
  for (std::thread& thread : threads) thread.join();
}

// A dependent chain of multiply-xorshift steps: CPU work the compiler cannot shorten.
std::uint64_t busy_work(std::uint64_t seed, std::uint64_t steps) {
  std::uint64_t x = seed | 1;
  for (std::uint64_t s = 0; s < steps; ++s) {
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
  }
  return x;
}

// The number of busy_work steps that take about `target_us` of CPU time (CPU time, not wall time,
// so that other processes do not stretch it).
std::uint64_t calibrate_steps(double target_us) {
  constexpr std::uint64_t kSteps = 1 << 22;
  volatile std::uint64_t sink = 0;
  double best_us = 1e300;
  for (int r = 0; r < 5; ++r) {
    const double before = process_cpu_us();
    sink = sink + busy_work(7, kSteps);
    best_us = std::min(best_us, process_cpu_us() - before);
  }
  return static_cast<std::uint64_t>(static_cast<double>(kSteps) * target_us / best_us);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t workers = 2;
  int repeat = 21;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 < argc && std::strcmp(argv[i], "--workers") == 0) {
      workers = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--repeat") == 0) {
      repeat = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: %s [--workers N] [--repeat R]\n", argv[0]);
      return 2;
    }
  }
  if (auto built = norvane::parallel::build_global_pool(workers); !built) {
    std::fprintf(stderr, "cannot set up the pool: %s\n", built.error().message.c_str());
    return 1;
  }
  const std::size_t num_threads = norvane::parallel::current_num_threads();
  std::printf("pool of %zu workers, %u processors online, %d runs per figure\n", num_threads,
              std::thread::hardware_concurrency(), repeat);

  // Trivial indices that touch no memory, so that only the pool's overhead shows (an output array
  // would mostly measure which core's cache its lines were last written from). Every piece XORs a
  // mix of its indices into its own accumulator and adds it to the total when it ends.
  constexpr std::size_t kTrivial = 1000000;
  std::atomic<std::uint64_t> trivial_total{0};
  struct Accumulator {
    std::atomic<std::uint64_t>* total;
    std::uint64_t value = 0;
    explicit Accumulator(std::atomic<std::uint64_t>* total) : total(total) {}
    Accumulator(const Accumulator& other) : total(other.total) {}
    ~Accumulator() { total->fetch_add(value, std::memory_order_relaxed); }
  };
  auto trivial = [](Accumulator& accumulator, std::size_t i) { accumulator.value ^= (i * 0x9E3779B97F4A7C15ull) >> 7; };
  const Accumulator start(&trivial_total);
  compare("10^6 trivial indices",
          {
              {"sequential",
               [&] {
                 Accumulator accumulator(start);
                 for (std::size_t i = 0; i < kTrivial; ++i) trivial(accumulator, i);
               }},
              {"pool, warm", [&] { for_each_index_with(kTrivial, start, trivial); }},
              {"pool, cold", [&] { for_each_index_with(kTrivial, start, trivial); }, true},
              {"plain threads",
               [&] {
                 hand_split(kTrivial, num_threads, [&](std::size_t begin, std::size_t end) {
                   Accumulator accumulator(start);
                   for (std::size_t i = begin; i < end; ++i) trivial(accumulator, i);
                 });
               }},
          },
          repeat);

  constexpr std::size_t kHeavy = 1000;
  const std::uint64_t steps = calibrate_steps(50.0);
  std::vector<std::uint64_t> results(kHeavy);
  auto heavy = [&results, steps](std::size_t i) { results[i] = busy_work(i, steps); };
  compare("1,000 indices of ~50 us",
          {
              {"sequential",
               [&] {
                 for (std::size_t i = 0; i < kHeavy; ++i) heavy(i);
               }},
              {"pool, cold", [&] { for_each_index(kHeavy, heavy); }, true},
              {"plain threads",
               [&] {
                 hand_split(kHeavy, num_threads, [&](std::size_t begin, std::size_t end) {
                   for (std::size_t i = begin; i < end; ++i) heavy(i);
                 });
               }},
          },
          repeat);

  auto empty = [] { for_each_index(0, [](std::size_t) {}); };
  compare("empty loop round trip",
          {
              {"nothing", [] {}},
              {"pool, warm", empty},
              {"pool, cold", empty, true},
          },
          repeat * 10);

  // Keep the results alive so that no loop is optimised away.
  std::uint64_t check = trivial_total.load();
  for (std::uint64_t v : results) check ^= v;
  std::printf("(checksum %llx)\n", static_cast<unsigned long long>(check));
  return 0;
}
