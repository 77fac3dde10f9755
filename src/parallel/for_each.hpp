// Parallel for-each over the indices 0..len-1, and two calls run side by side. The range is halved recursively into
// contiguous pieces that idle workers steal; a piece that is not split further runs its indices one after the other in
// increasing order on one worker.
//
// The thread that starts a loop blocks until every index is done. A thread outside the pool hands
// the whole loop in and never runs indices itself; a worker (a loop inside a loop) takes part.
//
// If the work for an index throws, the exception reaches the thread that started the loop after
// all work already begun has finished; pieces not yet begun are skipped, and the failing piece
// stops at the failing index.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "parallel/global_pool.hpp"
#include "parallel/thread_pool.hpp"

namespace norvane::parallel {

namespace detail {

// How many more halvings a piece may take. It starts at the pool's worker count; each halving of a
// piece that stayed on its worker halves it, and a piece another worker took over may always be
// halved once more, its budget raised to at least the worker count, so stolen work spreads again.
class SplitBudget {
 public:
  explicit SplitBudget(std::size_t num_threads) : splits_(num_threads), num_threads_(num_threads) {}

  bool try_split(bool migrated) {
    if (migrated) {
      splits_ = std::max(num_threads_, splits_ / 2);
      return true;
    }
    if (splits_ == 0) return false;
    splits_ /= 2;
    return true;
  }

 private:
  std::size_t splits_;
  std::size_t num_threads_;
};

// Once an index fails, pieces that have not begun are skipped.
struct LoopState {
  std::atomic<bool> failed{false};
};

template <class Piece>
void split_range(WorkerThread& worker, std::size_t begin, std::size_t end, bool migrated, SplitBudget budget,
                 LoopState& loop, const Piece& piece) {
  if (loop.failed.load(std::memory_order_relaxed)) return;
  const std::size_t len = end - begin;
  if (len >= 2 && budget.try_split(migrated)) {
    const std::size_t mid = begin + len / 2;
    auto left = [&](WorkerThread& w, bool m) { split_range(w, begin, mid, m, budget, loop, piece); };
    auto right = [&](WorkerThread& w, bool m) { split_range(w, mid, end, m, budget, loop, piece); };
    join(worker, left, right);
    return;
  }
  try {
    piece(begin, end);
  } catch (...) {
    loop.failed.store(true, std::memory_order_relaxed);
    throw;
  }
}

// Runs piece(begin, end) over contiguous pieces covering 0..len-1 on the pool.
template <class Piece>
void run_pieces(ThreadPool& pool, std::size_t len, const Piece& piece) {
  pool.run([&](WorkerThread& worker) {
    LoopState loop;
    split_range(worker, 0, len, false, SplitBudget(pool.num_threads()), loop, piece);
  });
}

}  // namespace detail

// Calls body(i) once for every i in 0..len-1 on the pool. The body is called from several threads
// at once, through a const reference.
template <class F>
void for_each_index(ThreadPool& pool, std::size_t len, F&& body) {
  const std::remove_reference_t<F>& fn = body;
  detail::run_pieces(pool, len, [&fn](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) fn(i);
  });
}

// As above; every piece of the range gets its own copy of `value` (copied from it, possibly on
// several threads at once) and calls body(copy, i) for each of its indices.
template <class V, class F>
void for_each_index_with(ThreadPool& pool, std::size_t len, const V& value, F&& body) {
  const std::remove_reference_t<F>& fn = body;
  detail::run_pieces(pool, len, [&fn, &value](std::size_t begin, std::size_t end) {
    V piece_value(value);
    for (std::size_t i = begin; i < end; ++i) fn(piece_value, i);
  });
}

// Runs first() and second(), possibly at once, on the pool of the calling thread: the calling
// worker runs first() while second() is offered to idle workers (and taken back when none took
// it). Returns once both are done; an exception of either is rethrown then, first()'s before.
// Outside a pool the pair is handed in as one job, as a loop is.
template <class A, class B>
void run_both(A&& first, B&& second) {
  detail::pool_for_calling_thread().run([&](detail::WorkerThread& worker) {
    auto left = [&](detail::WorkerThread&, bool) { first(); };
    auto right = [&](detail::WorkerThread&, bool) { second(); };
    detail::join(worker, left, right);
  });
}

// The same on the pool of the calling thread: its own pool on a worker, else the process-wide
// pool. Without one the loop fails with "The global thread pool has not been initialized.".
template <class F>
void for_each_index(std::size_t len, F&& body) {
  for_each_index(detail::pool_for_calling_thread(), len, std::forward<F>(body));
}

template <class V, class F>
void for_each_index_with(std::size_t len, const V& value, F&& body) {
  for_each_index_with(detail::pool_for_calling_thread(), len, value, std::forward<F>(body));
}

}  // namespace norvane::parallel
