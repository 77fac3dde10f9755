// The worker pool and its parallel for-each. Cases that set up the process-wide pool need a process
// of their own; ctest runs every case in a fresh process. The loop cases run on pools of their own.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal_error.hpp"
#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
#include "parallel/thread_pool.hpp"
#include "support/test_support.hpp"

namespace norvane::parallel {
namespace {

constexpr const char* kNoPoolMessage = "The global thread pool has not been initialized.";

std::unique_ptr<ThreadPool> make_pool(std::size_t num_threads) {
  auto pool = ThreadPool::create(num_threads);
  if (!pool) throw std::runtime_error(pool.error().message);
  return std::move(*pool);
}

// Runs a loop of `len` indices and checks that each ran exactly once, on a worker, never on the
// calling thread.
void expect_every_index_once(ThreadPool& pool, std::size_t len) {
  std::vector<std::atomic<std::uint32_t>> runs(len);
  std::atomic<bool> ran_on_caller{false};
  const std::thread::id caller = std::this_thread::get_id();
  for_each_index(pool, len, [&](std::size_t i) {
    runs[i].fetch_add(1, std::memory_order_relaxed);
    if (std::this_thread::get_id() == caller) ran_on_caller = true;
  });
  std::size_t wrong = 0;
  for (const auto& count : runs) wrong += count.load() != 1;
  EXPECT_EQ(wrong, 0u) << "indices not run exactly once, len " << len << ", " << pool.num_threads() << " workers";
  EXPECT_FALSE(ran_on_caller);
}

// A spawner that counts the threads it started and those whose entry returned, and refuses the
// thread numbered `fail_at` (counting from 0).
struct CountingSpawner {
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
  int fail_at = -1;

  ThreadSpawner spawner() const {
    auto calls = std::make_shared<int>(0);
    return [*this, calls](std::function<void()> entry) -> std::expected<std::thread, std::string> {
      if ((*calls)++ == fail_at) return std::unexpected(std::string("Resource temporarily unavailable"));
      return spawn_thread([entry = std::move(entry), started = started, finished = finished] {
        started->fetch_add(1);
        entry();
        finished->fetch_add(1);
      });
    };
  }
};

TEST(PoolSize, RequestedSizeRule) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t requested;
    std::size_t available;
    std::size_t expected;
  };
  const Case cases[] = {
      {0, 8, 8},         {0, 1, 1},         {0, 0, 1},  // 0: the processors available, 1 if unknown
      {1, 8, 1},         {5, 2, 5},         {2, 0, 2},  // n > 0 is taken as it is
      {65535, 4, 65535}, {65536, 4, 65535}, {kHuge, 4, 65535}, {0, 100000, 65535},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pool_size_for_request(c.requested, c.available), c.expected)
        << "requested " << c.requested << ", available " << c.available;
}

TEST(PoolSize, ZeroFollowsTheAffinityMask) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(available_processors(), static_cast<std::size_t>(CPU_COUNT(&mask)));

  int first_cpu = 0;
  while (!CPU_ISSET(first_cpu, &mask)) ++first_cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first_cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(available_processors(), 1u);

  ASSERT_TRUE(build_global_pool(0).has_value());
  EXPECT_EQ(current_num_threads(), 1u);
}

TEST(GlobalPool, FirstSetUpDecidesAndLaterSizesAreIgnored) {
  CountingSpawner counting;
  ASSERT_TRUE(build_global_pool_with(3, counting.spawner()).has_value());
  EXPECT_EQ(counting.started->load(), 3) << "every worker runs before set-up returns";
  EXPECT_EQ(current_num_threads(), 3u);

  for (std::uint64_t later : {std::uint64_t{1}, std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{70000}}) {
    const auto again = build_global_pool(later);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, PoolBuildErrorKind::GlobalPoolAlreadyInitialized);
    EXPECT_EQ(current_num_threads(), 3u);
  }
  EXPECT_EQ(counting.started->load(), 3) << "no further workers";

  // Loops from several outside threads at once share the three workers.
  std::mutex mutex;
  std::set<std::thread::id> workers;
  std::vector<std::thread> callers;
  std::atomic<std::size_t> total{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for_each_index(20000, [&](std::size_t) {
        total.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        workers.insert(std::this_thread::get_id());
      });
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(total.load(), 80000u);
  EXPECT_LE(workers.size(), 3u);
  for (const std::thread& caller : callers) EXPECT_EQ(workers.count(caller.get_id()), 0u);
}

TEST(GlobalPool, ConcurrentFirstSetUpsMakeOnePool) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> successes{0};
  std::vector<std::size_t> sizes_seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const auto result = build_global_pool(static_cast<std::uint64_t>(t + 1));
      if (result) {
        successes.fetch_add(1);
      } else {
        EXPECT_EQ(result.error().kind, PoolBuildErrorKind::GlobalPoolAlreadyInitialized);
      }
      // Whoever lost the race finds the winner's pool ready.
      std::atomic<std::size_t> runs{0};
      for_each_index(100, [&](std::size_t) { runs.fetch_add(1); });
      EXPECT_EQ(runs.load(), 100u);
      sizes_seen[t] = current_num_threads();
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(successes.load(), 1);
  for (std::size_t size : sizes_seen) EXPECT_EQ(size, sizes_seen[0]);
  EXPECT_GE(sizes_seen[0], 1u);
  EXPECT_LE(sizes_seen[0], static_cast<std::size_t>(kThreads));
}

TEST(GlobalPool, FailedFirstSetUpLeavesNoPool) {
  CountingSpawner counting;
  counting.fail_at = 2;
  const auto result = build_global_pool_with(5, counting.spawner());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, PoolBuildErrorKind::ThreadSpawnFailed);
  EXPECT_NE(result.error().message.find("Resource temporarily unavailable"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(counting.finished->load(), 2) << "the workers already started are stopped";

  EXPECT_EQ(current_num_threads(), 0u);
  bool ran = false;
  try {
    for_each_index(10, [&](std::size_t) { ran = true; });
    ADD_FAILURE() << "the loop ran without a pool";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), kNoPoolMessage);
  }
  EXPECT_FALSE(ran);

  // The slot stays decided: a later set-up cannot make a pool either.
  const auto again = build_global_pool(2);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, PoolBuildErrorKind::GlobalPoolAlreadyInitialized);
  EXPECT_EQ(current_num_threads(), 0u);
}

TEST(GlobalPool, LoopsFailWithoutSetUp) {
  EXPECT_EQ(current_num_threads(), 0u);
  for (std::size_t len : {0u, 1u, 100u}) {
    std::atomic<bool> ran{false};
    try {
      for_each_index(len, [&](std::size_t) { ran = true; });
      ADD_FAILURE() << "no error for len " << len;
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), kNoPoolMessage);
    }
    try {
      for_each_index_with(len, 0, [&](int&, std::size_t) { ran = true; });
      ADD_FAILURE() << "no error for len " << len;
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), kNoPoolMessage);
    }
    EXPECT_FALSE(ran);
  }
}

TEST(GlobalPool, ForkedChildStartsWithAnEmptySlot) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded process";
#endif
  ASSERT_TRUE(build_global_pool(2).has_value());
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The parent's workers do not exist here: a loop on its pool would wait for ever.
    int code = 0;
    if (current_num_threads() != 0) {
      code = 1;
    } else if (!build_global_pool(3).has_value()) {
      code = 2;
    } else {
      std::atomic<int> runs{0};
      for_each_index(1000, [&](std::size_t) { runs.fetch_add(1); });
      code = runs.load() == 1000 && current_num_threads() == 3 ? 0 : 3;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: child saw the parent's pool, 2: no set-up, 3: loop failed";
  EXPECT_EQ(current_num_threads(), 2u) << "the parent keeps its pool";
}

// The first set-up of the pool in the process, started by another thread while this one forks,
// must not leave the child its lock: the pool's fork handlers exist before any set-up. Here the
// set-up starts inside a prepare handler of the fork itself and holds the lock while it slowly
// spawns its workers; the child then sets up a pool of its own. (ctest runs every case in a fresh
// process, so no pool was set up before.)
TEST(GlobalPool, AFirstSetUpDuringAForkLeavesTheChildNoLock) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded process";
#endif
  static std::atomic<bool> spawning{false};
  static std::thread setting_up;
  ASSERT_EQ(pthread_atfork(
                [] {
                  setting_up = std::thread([] {
                    (void)build_global_pool_with(2, [](std::function<void()> entry) {
                      spawning = true;  // the set-up's lock is held from here on
                      std::this_thread::sleep_for(std::chrono::milliseconds(150));
                      return spawn_thread(std::move(entry));
                    });
                  });
                  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                  while (!spawning && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                nullptr, nullptr),
            0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::atomic<int> runs{0};
    if (build_global_pool(1).has_value()) for_each_index(100, [&](std::size_t) { runs.fetch_add(1); });
    _exit(runs.load() == 100 ? 0 : 1);
  }
  const std::optional<int> status = testing::wait_for_child(child, std::chrono::seconds(10));
  setting_up.join();
  ASSERT_TRUE(status.has_value())
      << "the child waited for the set-up lock that a thread of its parent held when it forked";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(current_num_threads(), 2u) << "the parent's set-up went on";
}

TEST(ThreadPool, NeedsAWorker) { EXPECT_THROW(ThreadPool::create(0), FatalError); }

TEST(ForEach, EveryIndexRunsOnceOnAWorker) {
  for (std::size_t workers : {1u, 2u, 3u, 8u}) {
    auto pool = make_pool(workers);
    for (std::size_t len : {0u, 1u, 2u, 3u, 1000u, 1000000u}) expect_every_index_once(*pool, len);
  }
}

TEST(ForEach, ConcurrentLoopsShareOnePool) {
  auto pool = make_pool(3);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (std::size_t len : {1000000u, 0u, 1u, 2u, 3u, 1000u, 1000u, 1u}) expect_every_index_once(*pool, len);
    });
  for (std::thread& caller : callers) caller.join();
}

// A per-piece value that records which piece ran which index, in what order, on which thread. Each
// copy gets a fresh id; the original (id 0) is never used by a piece.
struct PieceProbe {
  struct Visit {
    int piece = -1;
    int order = -1;
    std::thread::id thread;
  };
  std::atomic<int>* next_id;
  std::vector<Visit>* visits;  // one slot per index
  int id = 0;
  int visited = 0;

  PieceProbe(std::atomic<int>* next_id, std::vector<Visit>* visits) : next_id(next_id), visits(visits) {}
  PieceProbe(const PieceProbe& other)
      : next_id(other.next_id), visits(other.visits), id(next_id->fetch_add(1) + 1), visited(0) {}
  PieceProbe& operator=(const PieceProbe&) = delete;
};

// The pieces a loop of `len` indices on `pool` ran, as sorted [begin, end) ranges, after checking
// that each piece ran a contiguous range in increasing order on one thread, with its own value.
std::vector<std::pair<std::size_t, std::size_t>> run_pieces_and_check(ThreadPool& pool, std::size_t len) {
  std::atomic<int> next_id{0};
  std::vector<PieceProbe::Visit> visits(len);
  const PieceProbe original(&next_id, &visits);
  for_each_index_with(pool, len, original, [](PieceProbe& probe, std::size_t i) {
    (*probe.visits)[i] = {probe.id, probe.visited++, std::this_thread::get_id()};
  });
  EXPECT_EQ(original.visited, 0);

  std::map<int, std::vector<std::size_t>> by_piece;
  for (std::size_t i = 0; i < len; ++i) {
    EXPECT_GT(visits[i].piece, 0) << "index " << i << " not run by a piece of its own";
    by_piece[visits[i].piece].push_back(i);
  }
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (const auto& [piece, indices] : by_piece) {
    for (std::size_t k = 0; k < indices.size(); ++k) {
      EXPECT_EQ(indices[k], indices[0] + k) << "piece " << piece << " is not contiguous";
      EXPECT_EQ(visits[indices[k]].order, static_cast<int>(k)) << "piece " << piece << " out of order";
      EXPECT_EQ(visits[indices[k]].thread, visits[indices[0]].thread) << "piece " << piece << " moved thread";
    }
    pieces.emplace_back(indices.front(), indices.back() + 1);
  }
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

TEST(ForEach, PiecesAreHalvesWithinTheSplitBudget) {
  // One worker never has work stolen: the budget of 1 allows exactly one halving.
  auto single = make_pool(1);
  using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(run_pieces_and_check(*single, 1000), (Pieces{{0, 500}, {500, 1000}}));
  EXPECT_EQ(run_pieces_and_check(*single, 3), (Pieces{{0, 1}, {1, 3}}));
  EXPECT_EQ(run_pieces_and_check(*single, 1), (Pieces{{0, 1}}));
  EXPECT_EQ(run_pieces_and_check(*single, 0), Pieces{});

  // With more workers the pieces depend on stealing, but always tile the range; the budget of n
  // workers gives at least two halvings on every path.
  for (std::size_t workers : {2u, 4u}) {
    auto pool = make_pool(workers);
    for (int round = 0; round < 20; ++round) {
      const Pieces pieces = run_pieces_and_check(*pool, 1000);
      ASSERT_FALSE(pieces.empty());
      EXPECT_EQ(pieces.front().first, 0u);
      EXPECT_EQ(pieces.back().second, 1000u);
      for (std::size_t k = 1; k < pieces.size(); ++k) EXPECT_EQ(pieces[k].first, pieces[k - 1].second);
      EXPECT_GE(pieces.size(), 4u);
    }
  }
}

TEST(ForEach, ResultsDoNotDependOnScheduling) {
  constexpr std::size_t kLen = 100000;
  auto mix = [](std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
  };
  std::vector<std::uint64_t> expected(kLen);
  for (std::size_t i = 0; i < kLen; ++i) expected[i] = mix(i);

  for (std::size_t workers : {1u, 2u, 5u}) {
    auto pool = make_pool(workers);
    for (int round = 0; round < 5; ++round) {
      std::vector<std::uint64_t> slots(kLen);
      for_each_index(*pool, kLen, [&](std::size_t i) { slots[i] = mix(i); });
      EXPECT_EQ(slots, expected);

      // Per-piece partial sums, merged after the loop, give the sequential sum.
      struct Partial {
        std::mutex* mutex;
        std::uint64_t* total;
        std::uint64_t sum = 0;
        Partial(std::mutex* mutex, std::uint64_t* total) : mutex(mutex), total(total) {}
        Partial(const Partial& other) : mutex(other.mutex), total(other.total) {}
        ~Partial() {
          std::lock_guard lock(*mutex);
          *total += sum;
        }
      };
      std::mutex mutex;
      std::uint64_t total = 0;
      {
        const Partial original(&mutex, &total);
        for_each_index_with(*pool, kLen, original, [&](Partial& partial, std::size_t i) { partial.sum += mix(i); });
      }
      std::uint64_t sequential = 0;
      for (std::uint64_t value : expected) sequential += value;
      EXPECT_EQ(total, sequential);
    }
  }
}

TEST(ForEach, LoopsInsideLoopsDoNotDeadlock) {
  for (std::size_t workers : {1u, 2u, 4u}) {
    auto pool = make_pool(workers);
    constexpr std::size_t kOuter = 16, kMiddle = 8, kInner = 500;
    std::vector<std::atomic<std::uint32_t>> runs(kOuter * kMiddle * kInner);
    std::atomic<bool> left_the_pool{false};
    for_each_index(*pool, kOuter, [&](std::size_t a) {
      // Inside a worker the loop runs on that worker's own pool.
      if (current_num_threads() != workers) left_the_pool = true;
      for_each_index(kMiddle, [&](std::size_t b) {
        for_each_index(kInner, [&](std::size_t c) { runs[(a * kMiddle + b) * kInner + c].fetch_add(1); });
      });
    });
    EXPECT_FALSE(left_the_pool);
    std::size_t wrong = 0;
    for (const auto& count : runs) wrong += count.load() != 1;
    EXPECT_EQ(wrong, 0u) << workers << " workers";
  }
}

// Runs a loop whose index `fail_at` throws, and returns the indices that ran.
std::vector<std::size_t> ran_before_failure(ThreadPool& pool, std::size_t len, std::size_t fail_at) {
  std::vector<std::atomic<bool>> ran(len);
  try {
    for_each_index(pool, len, [&](std::size_t i) {
      ran[i] = true;
      if (i == fail_at) fatal("index " + std::to_string(i) + " failed");
    });
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_EQ(std::string(error.what()), "index " + std::to_string(fail_at) + " failed");
  }
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < len; ++i)
    if (ran[i]) indices.push_back(i);
  return indices;
}

std::vector<std::size_t> range_of(std::size_t begin, std::size_t end) {
  std::vector<std::size_t> indices;
  for (std::size_t i = begin; i < end; ++i) indices.push_back(i);
  return indices;
}

TEST(ForEachErrors, PiecesNotBegunDoNotRun) {
  // On one worker the pieces are [0, 500) and then [500, 1000): a failure stops its own piece at the
  // failing index and skips the piece that has not begun.
  auto pool = make_pool(1);
  EXPECT_EQ(ran_before_failure(*pool, 1000, 10), range_of(0, 11));
  EXPECT_EQ(ran_before_failure(*pool, 1000, 0), range_of(0, 1));
  EXPECT_EQ(ran_before_failure(*pool, 1000, 600), range_of(0, 601));
  EXPECT_EQ(ran_before_failure(*pool, 1, 0), range_of(0, 1));
  expect_every_index_once(*pool, 1000);  // the pool is still usable
}

TEST(ForEachErrors, ErrorArrivesAfterStartedWorkFinished) {
  auto pool = make_pool(4);
  for (std::size_t fail_at : {0u, 37u, 199u}) {
    std::atomic<int> in_flight{0};
    std::atomic<int> runs{0};
    try {
      for_each_index(*pool, 200, [&](std::size_t i) {
        in_flight.fetch_add(1);
        struct Leave {
          std::atomic<int>& in_flight;
          ~Leave() { in_flight.fetch_sub(1); }
        } leave{in_flight};
        runs.fetch_add(1);
        // Long enough for the other workers to be busy when the failure happens.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (std::chrono::steady_clock::now() < until) {}
        if (i == fail_at) throw std::out_of_range("index " + std::to_string(i));
      });
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(std::string(error.what()), "index " + std::to_string(fail_at));
      EXPECT_EQ(in_flight.load(), 0) << "the error arrived while work was still running";
    }
    const int runs_at_return = runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), runs_at_return) << "work ran after the loop returned";
  }
  expect_every_index_once(*pool, 1000);
}

TEST(ForEachErrors, AnyExceptionTypeReachesTheCaller) {
  struct NotAnException {
    int code;
  };
  auto pool = make_pool(2);
  try {
    for_each_index(*pool, 100, [](std::size_t i) {
      if (i == 73) throw NotAnException{73};
    });
    ADD_FAILURE() << "no error";
  } catch (const NotAnException& thrown) {
    EXPECT_EQ(thrown.code, 73);
  }
  // Every index failing at once: one of the errors arrives, nothing is lost or crashes.
  try {
    for_each_index_with(*pool, 1000, std::string("piece"), [](std::string& value, std::size_t i) {
      throw std::runtime_error(value + " " + std::to_string(i));
    });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("piece ", 0), 0u) << error.what();
  }
}

TEST(ForEachErrors, NestedLoopErrorsReachTheOuterCaller) {
  auto pool = make_pool(2);
  std::atomic<int> outer_after_failure{0};
  try {
    for_each_index(*pool, 8, [&](std::size_t a) {
      for_each_index(100, [&](std::size_t b) {
        if (a == 3 && b == 50) fatal("inner failure");
      });
      if (a == 3) outer_after_failure.fetch_add(1);
    });
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "inner failure");
  }
  EXPECT_EQ(outer_after_failure.load(), 0) << "the failing outer index went on after its inner loop failed";
}

TEST(ThreadPool, IdleWorkersUseNoCpu) {
  auto pool = make_pool(4);
  expect_every_index_once(*pool, 100000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the brief spinning

  auto process_cpu = [] {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto before = process_cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto used = process_cpu() - before;
  // Four spinning workers would burn far more than this in 300 ms.
  EXPECT_LT(used, std::chrono::milliseconds(30)) << std::chrono::duration<double, std::milli>(used).count() << " ms";
}

}  // namespace
}  // namespace norvane::parallel
