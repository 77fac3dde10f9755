// A bounded channel from any number of sending threads to one receiving thread. It holds at most
// `capacity` values: a send waits while it is full. It closes when the last sender is gone; the
// receiver then still gets what is queued, and after that learns that nothing more will come. Once
// the receiver is gone, sends give up at once and drop their value.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/fatal_error.hpp"

namespace norvane::parallel {

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity);

enum class TrySendStatus { Sent, Full, Disconnected };

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

  std::mutex mutex;
  std::condition_variable not_full;
  std::condition_variable not_empty;
  std::deque<T> queue;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

// One sending side. Copies are further sending sides (copying is safe from several threads at once);
// a moved-from sender no longer counts.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value, waiting while the channel is full. False when the receiver is gone: the value
  // is then dropped.
  bool send(T value) const {
    detail::ChannelState<T>& state = checked_state();
    std::unique_lock lock(state.mutex);
    state.not_full.wait(lock, [&] { return !state.receiver_alive || state.queue.size() < state.capacity; });
    if (!state.receiver_alive) return false;
    state.queue.push_back(std::move(value));
    lock.unlock();
    state.not_empty.notify_one();
    return true;
  }

  // Queues the value only if that needs no waiting; the value is moved from only when it is sent.
  TrySendStatus try_send(T&& value) const {
    detail::ChannelState<T>& state = checked_state();
    std::unique_lock lock(state.mutex);
    if (!state.receiver_alive) return TrySendStatus::Disconnected;
    if (state.queue.size() >= state.capacity) return TrySendStatus::Full;
    state.queue.push_back(std::move(value));
    lock.unlock();
    state.not_empty.notify_one();
    return TrySendStatus::Sent;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_bounded_channel<T>(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  detail::ChannelState<T>& checked_state() const {
    if (!state_) fatal("send on a moved-from channel sender");
    return *state_;
  }

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->not_empty.notify_one();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one receiving side.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // The next value, waiting for one while any sender is left; nothing once the channel is empty and
  // closed.
  std::optional<T> recv() {
    if (!state_) fatal("receive on a moved-from channel receiver");
    detail::ChannelState<T>& state = *state_;
    std::unique_lock lock(state.mutex);
    state.not_empty.wait(lock, [&] { return !state.queue.empty() || state.senders == 0; });
    if (state.queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state.queue.front()));
    state.queue.pop_front();
    lock.unlock();
    state.not_full.notify_one();
    return value;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_bounded_channel<T>(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // Releases blocked senders and drops what is still queued (outside the lock).
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->not_full.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` (at least 1) values: one sender, which may be copied, and
// the receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
  if (capacity == 0) fatal("a bounded channel needs a capacity of at least 1");
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace norvane::parallel
