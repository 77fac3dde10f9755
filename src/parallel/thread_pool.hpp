// A fixed set of worker threads that share work by stealing. Every worker owns a double-ended queue
// of jobs: it pushes and pops at the back, idle workers steal from the front (the oldest, largest
// pieces). Threads outside the pool hand work in through one shared injection queue and block until
// it is done. Idle workers spin briefly, then sleep until new work or their own latch wakes them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace norvane::parallel {

enum class PoolBuildErrorKind {
  // The process-wide pool was already set up (or its first set-up already failed).
  GlobalPoolAlreadyInitialized,
  // The system refused to start a worker thread.
  ThreadSpawnFailed,
};

struct PoolBuildError {
  PoolBuildErrorKind kind;
  std::string message;
};

// Starts a thread running `entry`, or tells why it could not.
using ThreadSpawner = std::function<std::expected<std::thread, std::string>(std::function<void()> entry)>;

// The spawner pools use unless told otherwise: a plain std::thread (default stack size, no name).
std::expected<std::thread, std::string> spawn_thread(std::function<void()> entry);

class ThreadPool;

namespace detail {

class WorkerThread;

// A type-erased handle to a job that lives elsewhere, usually on the stack of the thread waiting
// for it.
struct JobRef {
  void* data = nullptr;
  void (*execute_fn)(void* data, WorkerThread& worker) = nullptr;

  explicit operator bool() const { return data != nullptr; }
  void execute(WorkerThread& worker) const { execute_fn(data, worker); }
  friend bool operator==(const JobRef&, const JobRef&) = default;
};

// Set once when a job is done. Probing is cheap so a waiting worker can check it between jobs.
class Latch {
 public:
  bool probe() const { return set_.load(std::memory_order_seq_cst); }
  void set() { set_.store(true, std::memory_order_seq_cst); }

 private:
  std::atomic<bool> set_{false};
};

// The latch of a job that a worker pushed for itself: setting it wakes that worker if it went to
// sleep waiting.
class SpinLatch : public Latch {
 public:
  explicit SpinLatch(WorkerThread& owner) : owner_(&owner) {}
  void set();

 private:
  WorkerThread* owner_;
};

// The latch of a job handed in from outside the pool: the handing thread blocks on it.
class LockLatch {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    done_ = true;
    done_cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

// A worker's own queue. Few jobs pass through it (one per halving of a loop), so a plain lock is
// cheap enough; the size hint lets thieves skip empty queues without taking their locks.
class JobDeque {
 public:
  void push_back(JobRef job);
  JobRef pop_back();
  JobRef steal_front();
  bool looks_empty() const { return size_hint_.load(std::memory_order_relaxed) == 0; }

 private:
  std::mutex mutex_;
  std::deque<JobRef> jobs_;
  std::atomic<std::size_t> size_hint_{0};
};

// Cache-line aligned: thieves take other workers' queue locks.
class alignas(64) WorkerThread {
 public:
  WorkerThread(ThreadPool& pool, std::size_t index);

  // The worker running on this thread, or null on a thread that is no pool's worker.
  static WorkerThread* current();
  // In a child made by fork from a worker: this thread is no worker there.
  static void forget_current_in_child();

  ThreadPool& pool() const { return pool_; }

  // Puts a job at the back of this worker's queue, where idle workers may steal it.
  void push(JobRef job);
  // Takes the newest job back from this worker's queue, if any is left.
  JobRef pop() { return deque_.pop_back(); }
  // Runs other work (own queue, then stealing, then the injection queue) until the latch is set,
  // sleeping when there is none.
  void wait_until(const Latch& latch);

 private:
  friend class norvane::parallel::ThreadPool;

  void run_main_loop();
  JobRef find_work();
  JobRef steal();
  void sleep(std::uint64_t seen_work_epoch, const Latch& latch);
  std::size_t next_random();

  ThreadPool& pool_;
  const std::size_t index_;
  JobDeque deque_;
  std::uint64_t random_state_;
  // Sleep state, changed only under the pool's sleep lock; `sleeping_` is also read without it.
  std::condition_variable wake_cv_;
  std::atomic<bool> sleeping_{false};
  bool in_idle_stack_ = false;
};

// A job whose closure and outcome live on the stack of the thread that created it. The closure is
// called as fn(worker, migrated), migrated telling whether it runs on a worker other than its owner.
template <class F, class L>
class StackJob {
 public:
  template <class... LatchArgs>
  StackJob(F& fn, WorkerThread* owner, LatchArgs&&... latch_args)
      : fn_(fn), owner_(owner), latch_(std::forward<LatchArgs>(latch_args)...) {}

  JobRef ref() { return JobRef{this, &StackJob::execute}; }
  L& latch() { return latch_; }

  // Runs the job on its owner, which took it back from its own queue; the latch is not needed.
  void run_inline(WorkerThread& worker) { run(worker, false); }

  void rethrow_if_failed() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static void execute(void* data, WorkerThread& worker) {
    auto* job = static_cast<StackJob*>(data);
    job->run(worker, &worker != job->owner_);
    job->latch_.set();  // the job may be gone from here on
  }

  void run(WorkerThread& worker, bool migrated) {
    try {
      fn_(worker, migrated);
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  F& fn_;
  WorkerThread* owner_;
  L latch_;
  std::exception_ptr error_;
};

// Runs left and right, possibly in parallel: right is offered to idle workers while this worker runs
// left, then taken back if nobody took it. Returns once both are done; an error of either is
// rethrown only then (left's first).
template <class A, class B>
void join(WorkerThread& worker, A& left, B& right) {
  StackJob<B, SpinLatch> right_job(right, &worker, worker);
  const JobRef right_ref = right_job.ref();
  worker.push(right_ref);

  std::exception_ptr left_error;
  try {
    left(worker, false);
  } catch (...) {
    left_error = std::current_exception();
  }

  while (!right_job.latch().probe()) {
    const JobRef job = worker.pop();
    if (!job) {  // stolen: help elsewhere until the thief is done
      worker.wait_until(right_job.latch());
      break;
    }
    if (job == right_ref) {
      right_job.run_inline(worker);
      break;
    }
    job.execute(worker);  // an older job of an enclosing halving; it records its own outcome
  }

  if (left_error) std::rethrow_exception(left_error);
  right_job.rethrow_if_failed();
}

}  // namespace detail

class ThreadPool {
 public:
  // Starts num_threads (at least 1) workers and returns once every one of them is running. When a
  // thread cannot be started, the workers already started are stopped and the error returned.
  static std::expected<std::unique_ptr<ThreadPool>, PoolBuildError> create(std::size_t num_threads,
                                                                           const ThreadSpawner& spawner = spawn_thread);

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Stops and joins the workers. No work may still be running on the pool.
  ~ThreadPool();

  std::size_t num_threads() const { return workers_.size(); }

  // Runs op(worker) on a worker of this pool and returns when it is done, rethrowing what it threw.
  // On a worker of this pool op runs right there; any other thread (including a worker of another
  // pool) hands it in through the injection queue and blocks without running pool work itself.
  template <class Op>
  void run(Op&& op) {
    detail::WorkerThread* worker = detail::WorkerThread::current();
    if (worker != nullptr && &worker->pool() == this) {
      op(*worker);
      return;
    }
    auto call = [&op](detail::WorkerThread& w, bool /*migrated*/) { op(w); };
    detail::StackJob<decltype(call), detail::LockLatch> job(call, nullptr);
    inject(job.ref());
    job.latch().wait();
    job.rethrow_if_failed();
  }

 private:
  friend class detail::WorkerThread;
  friend class detail::SpinLatch;

  ThreadPool() = default;

  void inject(detail::JobRef job);
  detail::JobRef pop_injected();
  // Called after every job made available: wakes one sleeping worker, if any sleeps.
  void notify_new_work();
  void wake_if_sleeping(detail::WorkerThread& worker);
  // Wakes the worker if it sleeps, clearing its flag and the sleeper count; needs sleep_mutex_ held.
  // True when it slept.
  bool wake_locked(detail::WorkerThread& worker);
  void stop_and_join();

  std::vector<std::unique_ptr<detail::WorkerThread>> workers_;
  std::vector<std::thread> threads_;

  std::mutex injected_mutex_;
  std::deque<detail::JobRef> injected_;
  std::atomic<std::size_t> injected_size_hint_{0};

  // Sleeping: a worker about to sleep registers under sleep_mutex_ and checks the work epoch once
  // more; whoever publishes work bumps the epoch first and then looks for sleepers, so one of the
  // two always sees the other.
  std::mutex sleep_mutex_;
  std::vector<std::size_t> idle_stack_;  // may hold workers already woken; they are skipped
  std::atomic<std::uint64_t> work_epoch_{0};
  std::atomic<std::size_t> num_sleeping_{0};

  std::mutex start_mutex_;
  std::condition_variable start_cv_;
  std::size_t num_started_ = 0;

  detail::Latch terminate_;
};

}  // namespace norvane::parallel
