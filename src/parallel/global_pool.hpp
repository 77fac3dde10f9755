// The process-wide worker pool shared by every call of the module. The first set-up attempt of the
// process decides it, whether or not that attempt succeeds; nothing ever replaces or shuts it down.
// A child process made by fork has none of its parent's threads and starts with an empty slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "parallel/thread_pool.hpp"

namespace norvane::parallel {

inline constexpr std::size_t kMaxPoolSize = 65535;

// The size of a pool asked for with `requested` workers: requested itself when above 0, otherwise
// the processors available to the process (1 when that number is unknown, given as 0), and never
// more than kMaxPoolSize.
std::size_t pool_size_for_request(std::uint64_t requested, std::size_t available_processors);

// The processors this process may run on (its CPU affinity mask), or 0 when the system cannot tell.
std::size_t available_processors();

// Sets up the process-wide pool with pool_size_for_request(requested, available_processors())
// workers, all running when this returns. Only the first attempt of the process does anything:
// later ones return GlobalPoolAlreadyInitialized, also while the first is still starting its
// workers (they wait for it) and after it failed.
std::expected<void, PoolBuildError> build_global_pool(std::uint64_t requested);
// The same with the threads started by `spawner`, so that a failure to start one can be tested.
std::expected<void, PoolBuildError> build_global_pool_with(std::uint64_t requested, const ThreadSpawner& spawner);

// The worker count of the pool loops run on from this thread: the calling worker's own pool, else
// the process-wide pool; 0 when there is none.
std::size_t current_num_threads();

namespace detail {

// The pool a loop started on this thread runs on (as for current_num_threads). Without one this is
// the internal fatal error "The global thread pool has not been initialized.".
ThreadPool& pool_for_calling_thread();

}  // namespace detail

}  // namespace norvane::parallel
