/*
 * Implements the pool's workers, their queues and the sleeping protocol. Each worker thread marks
 * itself current, counts itself started and then serves jobs in wait_until until the pool's
 * terminate latch is set: its own queue's newest job first, then the oldest job of another worker,
 * then the injection queue. Anyone who publishes work (push, inject) bumps work_epoch_ and wakes
 * one sleeper from the idle stack. A worker about to sleep checks that epoch again under
 * sleep_mutex_, so work published between its last search and its sleep is not missed.
 */
#include "parallel/thread_pool.hpp"

#include <system_error>

#include "common/fatal_error.hpp"

namespace norvane::parallel {

namespace {

// Rounds of searching (with a yield between them) before an idle worker goes to sleep: long
// enough to catch the next piece of a loop in progress, short enough that an idle pool costs no
// CPU between calls.
constexpr int kIdleRoundsBeforeSleep = 32;

thread_local detail::WorkerThread* current_worker = nullptr;

}  // namespace

// Constructing std::thread throws std::system_error when the system cannot start a thread; the
// message becomes the error so create can stop the workers it already started.
std::expected<std::thread, std::string> spawn_thread(std::function<void()> entry) {
  try {
    return std::thread(std::move(entry));
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

namespace detail {

void SpinLatch::set() {
  // Once the flag is up the owner may return and free this latch: copy what is needed first.
  WorkerThread& owner = *owner_;
  Latch::set();
  // The owner may be asleep in wait_until on this latch; it is woken only when its flag shows it
  // sleeps.
  owner.pool().wake_if_sleeping(owner);
}

void JobDeque::push_back(JobRef job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(job);
  // size_hint_ is written under the lock but read without it by looks_empty. A stale value only
  // makes a thief skip a queue or lock it for nothing, because steal_front checks emptiness again
  // under the lock.
  size_hint_.store(jobs_.size(), std::memory_order_relaxed);
}

JobRef JobDeque::pop_back() {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return {};
  const JobRef job = jobs_.back();
  jobs_.pop_back();
  size_hint_.store(jobs_.size(), std::memory_order_relaxed);
  return job;
}

JobRef JobDeque::steal_front() {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return {};
  const JobRef job = jobs_.front();
  jobs_.pop_front();
  size_hint_.store(jobs_.size(), std::memory_order_relaxed);
  return job;
}

// The multiplier is odd and index + 1 is at least 1, so no worker's xorshift state starts at zero,
// which would stay zero for good.
WorkerThread::WorkerThread(ThreadPool& pool, std::size_t index)
    : pool_(pool), index_(index), random_state_(0x9E3779B97F4A7C15ull * (index + 1)) {}

WorkerThread* WorkerThread::current() { return current_worker; }

void WorkerThread::forget_current_in_child() { current_worker = nullptr; }

void WorkerThread::push(JobRef job) {
  deque_.push_back(job);
  pool_.notify_new_work();
}

// current_worker is set before the start count rises, so by the time create returns, each worker
// thread can already find its own worker.
void WorkerThread::run_main_loop() {
  current_worker = this;
  {
    std::lock_guard lock(pool_.start_mutex_);
    ++pool_.num_started_;
  }
  pool_.start_cv_.notify_all();
  wait_until(pool_.terminate_);
  current_worker = nullptr;
}

// Each empty search adds a round; after 32 rounds of yielding the worker sleeps, and any job it
// runs starts the count again.
void WorkerThread::wait_until(const Latch& latch) {
  int idle_rounds = 0;
  while (!latch.probe()) {
    // Read before searching: a job published after this read changes the epoch, so the sleep
    // below cannot miss it.
    const std::uint64_t seen_work_epoch = pool_.work_epoch_.load(std::memory_order_seq_cst);
    if (const JobRef job = find_work()) {
      job.execute(*this);
      idle_rounds = 0;
    } else if (idle_rounds < kIdleRoundsBeforeSleep) {
      ++idle_rounds;
      std::this_thread::yield();
    } else {
      sleep(seen_work_epoch, latch);
      idle_rounds = 0;
    }
  }
}

JobRef WorkerThread::find_work() {
  if (const JobRef job = deque_.pop_back()) return job;
  if (const JobRef job = steal()) return job;
  return pool_.pop_injected();
}

// Starts at a random victim and visits every other worker once, wrapping around: with 4 workers,
// worker 2 and a first victim of 2 try 3, 0, then 1.
JobRef WorkerThread::steal() {
  const std::size_t count = pool_.workers_.size();
  if (count < 2) return {};
  std::size_t victim = next_random() % count;
  for (std::size_t tried = 0; tried < count; ++tried, victim = (victim + 1 == count ? 0 : victim + 1)) {
    if (victim == index_) continue;
    JobDeque& deque = pool_.workers_[victim]->deque_;
    if (deque.looks_empty()) continue;
    if (const JobRef job = deque.steal_front()) return job;
  }
  return {};
}

// The worker registers as sleeping and enters the idle stack once (in_idle_stack_ prevents
// duplicates). It then rechecks the epoch and latch under the lock and undoes its sleeper count,
// instead of waiting, if either has changed.
void WorkerThread::sleep(std::uint64_t seen_work_epoch, const Latch& latch) {
  std::unique_lock lock(pool_.sleep_mutex_);
  sleeping_.store(true, std::memory_order_seq_cst);
  pool_.num_sleeping_.fetch_add(1, std::memory_order_seq_cst);
  if (!in_idle_stack_) {
    pool_.idle_stack_.push_back(index_);
    in_idle_stack_ = true;
  }
  if (pool_.work_epoch_.load(std::memory_order_seq_cst) != seen_work_epoch || latch.probe()) {
    sleeping_.store(false, std::memory_order_relaxed);
    pool_.num_sleeping_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  // Whoever wakes this worker clears the flag (and the sleeper count) under the lock.
  wake_cv_.wait(lock, [this] { return !sleeping_.load(std::memory_order_relaxed); });
}

std::size_t WorkerThread::next_random() {
  // xorshift64: only spreads the thieves over their victims.
  random_state_ ^= random_state_ << 13;
  random_state_ ^= random_state_ >> 7;
  random_state_ ^= random_state_ << 17;
  return static_cast<std::size_t>(random_state_);
}

}  // namespace detail

std::expected<std::unique_ptr<ThreadPool>, PoolBuildError> ThreadPool::create(std::size_t num_threads,
                                                                              const ThreadSpawner& spawner) {
  if (num_threads == 0) fatal("a thread pool needs at least one worker");
  std::unique_ptr<ThreadPool> pool(new ThreadPool());
  pool->workers_.reserve(num_threads);
  // All workers exist before any thread starts, because steal indexes workers_ from the other
  // threads.
  for (std::size_t i = 0; i < num_threads; ++i)
    pool->workers_.push_back(std::make_unique<detail::WorkerThread>(*pool, i));
  pool->idle_stack_.reserve(num_threads);

  pool->threads_.reserve(num_threads);
  try {
    for (std::size_t i = 0; i < num_threads; ++i) {
      detail::WorkerThread* worker = pool->workers_[i].get();
      auto spawned = spawner([worker] { worker->run_main_loop(); });
      if (!spawned) {
        // Sets terminate and joins only the threads started so far; workers that got no thread
        // never run.
        pool->stop_and_join();
        return std::unexpected(
            PoolBuildError{PoolBuildErrorKind::ThreadSpawnFailed, "failed to spawn worker thread: " + spawned.error()});
      }
      pool->threads_.push_back(std::move(*spawned));
    }
  } catch (...) {
    pool->stop_and_join();
    throw;
  }

  std::unique_lock lock(pool->start_mutex_);
  // Waits until every worker thread has run far enough to count itself.
  pool->start_cv_.wait(lock, [&] { return pool->num_started_ == num_threads; });
  lock.unlock();
  return pool;
}

ThreadPool::~ThreadPool() { stop_and_join(); }

// terminate_ is set before the wake-ups, so each woken worker sees the latch, and a worker just
// going to sleep sees it in its own recheck. Clearing threads_ makes a later call, such as the
// destructor after a failed create, join nothing.
void ThreadPool::stop_and_join() {
  terminate_.set();
  {
    std::lock_guard lock(sleep_mutex_);
    for (const auto& worker : workers_) wake_locked(*worker);
  }
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

void ThreadPool::inject(detail::JobRef job) {
  {
    std::lock_guard lock(injected_mutex_);
    injected_.push_back(job);
    injected_size_hint_.store(injected_.size(), std::memory_order_relaxed);
  }
  notify_new_work();
}

detail::JobRef ThreadPool::pop_injected() {
  // The unlocked hint spares idle workers the lock when nothing is injected.
  if (injected_size_hint_.load(std::memory_order_relaxed) == 0) return {};
  std::lock_guard lock(injected_mutex_);
  if (injected_.empty()) return {};
  const detail::JobRef job = injected_.front();
  injected_.pop_front();
  injected_size_hint_.store(injected_.size(), std::memory_order_relaxed);
  return job;
}

// The epoch rises before sleepers are counted, as the sleep protocol needs. Stack entries of
// workers already awake are popped and dropped until one real sleeper is woken.
void ThreadPool::notify_new_work() {
  work_epoch_.fetch_add(1, std::memory_order_seq_cst);
  if (num_sleeping_.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard lock(sleep_mutex_);
  while (!idle_stack_.empty()) {
    detail::WorkerThread& worker = *workers_[idle_stack_.back()];
    idle_stack_.pop_back();
    worker.in_idle_stack_ = false;
    if (wake_locked(worker)) return;
  }
}

// The unlocked check skips the lock while the owner is awake; wake_locked checks again under it.
void ThreadPool::wake_if_sleeping(detail::WorkerThread& worker) {
  if (!worker.sleeping_.load(std::memory_order_seq_cst)) return;
  std::lock_guard lock(sleep_mutex_);
  wake_locked(worker);
}

// The waker clears the flag and the count itself, so a woken sleeper has nothing to undo. A false
// result lets notify_new_work try the next idle entry.
bool ThreadPool::wake_locked(detail::WorkerThread& worker) {
  if (!worker.sleeping_.load(std::memory_order_relaxed)) return false;
  worker.sleeping_.store(false, std::memory_order_relaxed);
  num_sleeping_.fetch_sub(1, std::memory_order_relaxed);
  worker.wake_cv_.notify_one();
  return true;
}

}  // namespace norvane::parallel
