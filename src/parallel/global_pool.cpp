#include "parallel/global_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "common/fatal_error.hpp"

namespace norvane::parallel {

namespace {

std::mutex setup_mutex;
bool setup_attempted = false;  // guarded by setup_mutex
// Filled once by a successful first set-up and never freed: workers may be running until the
// process ends, so the pool must outlive every static destructor.
std::atomic<ThreadPool*> global_pool{nullptr};

// A child made by fork has none of the parent's threads, so the parent's pool cannot serve it: the
// child starts with an empty slot, and its own first set-up builds a pool of its own. Forking waits
// for a set-up in progress to finish.
void forget_pool_in_child() {
  global_pool.store(nullptr, std::memory_order_relaxed);
  setup_attempted = false;
  detail::WorkerThread::forget_current_in_child();
  setup_mutex.unlock();
}

// Registered as the library loads, before any thread can hold setup_mutex: a handler registered
// while another thread forks is not run for that fork (see the descriptor locks in terminal.cpp).
[[maybe_unused]] const int g_fork_watch =
    pthread_atfork([] { setup_mutex.lock(); }, [] { setup_mutex.unlock(); }, forget_pool_in_child);

std::size_t affinity_processor_count() {
  // The mask may be larger than the default cpu_set_t on machines with many processors.
  for (std::size_t max_cpus = CPU_SETSIZE; max_cpus <= (std::size_t{1} << 20); max_cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(max_cpus);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(max_cpus);
    const int status = sched_getaffinity(0, bytes, set);
    const int error = errno;
    const std::size_t count = status == 0 ? static_cast<std::size_t>(CPU_COUNT_S(bytes, set)) : 0;
    CPU_FREE(set);
    if (status == 0) return count;
    if (error != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

std::size_t pool_size_for_request(std::uint64_t requested, std::size_t available_processors) {
  std::uint64_t size = requested;
  if (size == 0) size = available_processors > 0 ? available_processors : 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxPoolSize));
}

std::size_t available_processors() {
  if (const std::size_t count = affinity_processor_count(); count > 0) return count;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 0;
}

std::expected<void, PoolBuildError> build_global_pool(std::uint64_t requested) {
  return build_global_pool_with(requested, spawn_thread);
}

std::expected<void, PoolBuildError> build_global_pool_with(std::uint64_t requested, const ThreadSpawner& spawner) {
  std::lock_guard lock(setup_mutex);
  if (setup_attempted)
    return std::unexpected(PoolBuildError{PoolBuildErrorKind::GlobalPoolAlreadyInitialized,
                                          "The global thread pool has already been initialized."});
  setup_attempted = true;
  auto pool = ThreadPool::create(pool_size_for_request(requested, available_processors()), spawner);
  if (!pool) return std::unexpected(std::move(pool.error()));
  global_pool.store(pool->release(), std::memory_order_release);
  return {};
}

std::size_t current_num_threads() {
  if (const detail::WorkerThread* worker = detail::WorkerThread::current()) return worker->pool().num_threads();
  if (const ThreadPool* pool = global_pool.load(std::memory_order_acquire)) return pool->num_threads();
  return 0;
}

namespace detail {

ThreadPool& pool_for_calling_thread() {
  if (const WorkerThread* worker = WorkerThread::current()) return worker->pool();
  ThreadPool* pool = global_pool.load(std::memory_order_acquire);
  if (pool == nullptr) fatal("The global thread pool has not been initialized.");
  return *pool;
}

}  // namespace detail

}  // namespace norvane::parallel
