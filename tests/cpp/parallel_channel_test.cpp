// The bounded channel: its capacity, the order of values, closing, and a receiver that goes away;
// and the way the subtraction uses it, fed by a loop on the pool from a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fatal_error.hpp"
#include "parallel/channel.hpp"
#include "parallel/for_each.hpp"
#include "parallel/thread_pool.hpp"

namespace norvane::parallel {
namespace {

// Gives a thread that is about to block the chance to do so. Only lets a wrong early wake-up show;
// a correct channel passes however long this takes.
void let_other_threads_run() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(Channel, HoldsAtMostItsCapacityInOrder) {
  for (std::size_t capacity : {1u, 3u, 4u}) {
    auto [sender, receiver] = make_bounded_channel<std::string>(capacity);
    for (std::size_t i = 0; i < capacity; ++i) {
      std::string value = "v" + std::to_string(i);
      ASSERT_EQ(sender.try_send(std::move(value)), TrySendStatus::Sent);
    }
    std::string extra = "extra";
    EXPECT_EQ(sender.try_send(std::move(extra)), TrySendStatus::Full);
    EXPECT_EQ(extra, "extra") << "a refused value stays with the caller";

    EXPECT_EQ(receiver.recv(), "v0");
    EXPECT_EQ(sender.try_send(std::move(extra)), TrySendStatus::Sent);
    std::string another = "another";
    EXPECT_EQ(sender.try_send(std::move(another)), TrySendStatus::Full);
    for (std::size_t i = 1; i < capacity; ++i) EXPECT_EQ(receiver.recv(), "v" + std::to_string(i));
    EXPECT_EQ(receiver.recv(), "extra");
  }
}

TEST(Channel, SendWaitsWhileFull) {
  auto [sender, receiver] = make_bounded_channel<int>(2);
  int one = 1, two = 2;
  ASSERT_EQ(sender.try_send(std::move(one)), TrySendStatus::Sent);
  ASSERT_EQ(sender.try_send(std::move(two)), TrySendStatus::Sent);

  std::atomic<bool> sent{false};
  std::thread producer([&sender, &sent] {
    EXPECT_TRUE(sender.send(3));
    sent = true;
  });
  let_other_threads_run();
  EXPECT_FALSE(sent.load()) << "send went through a full channel";
  EXPECT_EQ(receiver.recv(), 1);
  producer.join();
  EXPECT_TRUE(sent.load());
  int four = 4;
  EXPECT_EQ(sender.try_send(std::move(four)), TrySendStatus::Full) << "the freed slot went to the waiting send";
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.recv(), 3);
}

TEST(Channel, ClosesWhenTheLastSenderIsGone) {
  auto [sender, receiver] = make_bounded_channel<int>(4);
  std::optional<Sender<int>> copy(sender);
  Sender<int> moved = std::move(sender);  // the moved-from original no longer counts

  std::thread producer([copy = std::move(*copy)]() mutable {
    let_other_threads_run();
    copy.send(10);
    copy.send(11);
  });
  copy.reset();
  {
    Sender<int> gone = std::move(moved);
  }
  // The producer's copy is the last sender: the receiver waits for it, then drains, then sees the end.
  EXPECT_EQ(receiver.recv(), 10);
  EXPECT_EQ(receiver.recv(), 11);
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(receiver.recv(), std::nullopt);
  producer.join();
}

TEST(Channel, QueuedValuesOutliveTheSenders) {
  auto [sender, receiver] = make_bounded_channel<int>(3);
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(sender.send(2));
  { Sender<int> last = std::move(sender); }
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, SendsAfterTheReceiverIsGoneDropTheirValue) {
  auto [sender, receiver] = make_bounded_channel<std::shared_ptr<int>>(1);
  auto queued = std::make_shared<int>(1);
  auto blocked = std::make_shared<int>(2);
  auto late = std::make_shared<int>(3);
  ASSERT_TRUE(sender.send(queued));

  std::atomic<bool> finished{false};
  std::thread producer([&sender, &blocked, &finished] {
    EXPECT_FALSE(sender.send(blocked)) << "a send waiting on a full channel is released when the receiver goes";
    finished = true;
  });
  let_other_threads_run();
  EXPECT_FALSE(finished.load());
  { auto gone = std::move(receiver); }
  producer.join();

  EXPECT_EQ(queued.use_count(), 1) << "values still queued are released with the receiver";
  EXPECT_EQ(blocked.use_count(), 1);
  EXPECT_FALSE(sender.send(late));
  EXPECT_EQ(late.use_count(), 1) << "the value is dropped, not kept";
  auto kept = std::make_shared<int>(4);
  auto attempt = kept;
  EXPECT_EQ(sender.try_send(std::move(attempt)), TrySendStatus::Disconnected);
  EXPECT_EQ(kept.use_count(), 2);
}

TEST(Channel, ManySendersOneReceiver) {
  constexpr int kSenders = 8, kPerSender = 5000;
  auto [sender, receiver] = make_bounded_channel<std::pair<int, int>>(4);
  std::vector<std::thread> producers;
  for (int s = 0; s < kSenders; ++s)
    producers.emplace_back([s, mine = sender] {
      for (int k = 0; k < kPerSender; ++k) EXPECT_TRUE(mine.send({s, k}));
    });
  { Sender<std::pair<int, int>> original = std::move(sender); }

  std::vector<int> next(kSenders, 0);
  int received = 0;
  while (auto value = receiver.recv()) {
    EXPECT_EQ(value->second, next[value->first]) << "values of one sender arrive in the order sent";
    next[value->first] = value->second + 1;
    ++received;
  }
  EXPECT_EQ(received, kSenders * kPerSender);
  for (std::thread& producer : producers) producer.join();
}

TEST(Channel, MisuseIsAFatalError) {
  EXPECT_THROW(make_bounded_channel<int>(0), FatalError);
  auto [sender, receiver] = make_bounded_channel<int>(1);
  Sender<int> taken = std::move(sender);
  EXPECT_THROW(sender.send(1), FatalError);
}

// The subtraction's arrangement: a separate thread runs a loop on the pool whose pieces each own a
// copy of the sender; the calling thread receives until the channel is empty and closed.
struct FedLoop {
  std::vector<int> received_per_index;
  std::exception_ptr loop_error;
};

FedLoop run_fed_loop(ThreadPool& pool, std::size_t len, std::size_t capacity, std::size_t fail_at) {
  auto [sender, receiver] = make_bounded_channel<std::size_t>(capacity);
  FedLoop result;
  result.received_per_index.assign(len, 0);
  std::thread extraction([&pool, len, fail_at, &result, sender = std::move(sender)] {
    try {
      for_each_index_with(pool, len, sender, [fail_at](Sender<std::size_t>& mine, std::size_t i) {
        if (i == fail_at) fatal("failed at " + std::to_string(i));
        mine.send(i);
      });
    } catch (...) {
      result.loop_error = std::current_exception();
    }
  });
  while (std::optional<std::size_t> index = receiver.recv()) ++result.received_per_index[*index];
  extraction.join();
  return result;
}

TEST(Channel, FedByALoopOnThePool) {
  constexpr std::size_t kNoFailure = static_cast<std::size_t>(-1);
  for (std::size_t workers : {1u, 2u, 4u}) {
    auto pool = ThreadPool::create(workers).value();
    for (std::size_t capacity : {1u, 4u}) {
      for (std::size_t len : {0u, 1u, 2000u}) {
        const FedLoop fed = run_fed_loop(*pool, len, capacity, kNoFailure);
        EXPECT_FALSE(fed.loop_error);
        EXPECT_EQ(fed.received_per_index, std::vector<int>(len, 1)) << workers << " workers, len " << len;
      }
    }
    // A failing index ends the loop; the channel still closes and nothing arrives twice.
    const FedLoop failed = run_fed_loop(*pool, 2000, 2, 700);
    ASSERT_TRUE(failed.loop_error);
    EXPECT_THROW(std::rethrow_exception(failed.loop_error), FatalError);
    EXPECT_EQ(failed.received_per_index[700], 0);
    for (int count : failed.received_per_index) EXPECT_LE(count, 1);
  }
}

}  // namespace
}  // namespace norvane::parallel
