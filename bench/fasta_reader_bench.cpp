// Reader throughput: reads a FASTA file record by record, reusing one record, and reports MB/s, the
// number of heap allocations made while reading, and the largest record held.
//
//   fasta_reader_bench FILE [REPEATS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "common/file.hpp"
#include "seqio/fasta_reader.hpp"

namespace {
// Counts every call of the replaced operator new; main takes the difference across one read to get
// the reader's allocations.
std::size_t g_allocations = 0;
}

void* operator new(std::size_t size) {
  ++g_allocations;
  // A zero-byte request asks malloc for one byte, so a usable non-null pointer comes back for it
  // too.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Every block came from malloc, so both deletes return it with std::free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEATS]\n", argv[0]);
    return 2;
  }
  // A REPEATS of 0 or less runs no round and prints zero counts.
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  double best_seconds = 1e300;
  std::size_t bytes = 0, records = 0, allocations = 0, largest = 0;
  for (int r = 0; r < repeats; ++r) {
    auto file = norvane::File::open_for_reading(argv[1]);
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().message().c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    // Taken after the file is opened, so only the reader's construction and its next calls are
    // counted.
    const std::size_t allocations_before = g_allocations;
    norvane::seqio::MultiFastaReader reader(std::move(*file));
    norvane::seqio::FastaRecord record;
    // Reset each round, so the printed counts come from the last round rather than a sum.
    bytes = records = largest = 0;
    for (;;) {
      auto got = reader.next(record);
      if (!got) {
        std::fprintf(stderr, "%s\n", got.error().message().c_str());
        return 1;
      }
      // A false value means the input is exhausted; errors were handled just above.
      if (!*got) break;
      ++records;
      bytes += record.header.size() + record.sequence.size();
      largest = std::max(largest, record.sequence.size());
    }
    allocations = g_allocations - allocations_before;
    best_seconds =
        std::min(best_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("records %zu, text %.1f MB, largest record %.1f MB\n", records, bytes / 1e6, largest / 1e6);
  std::printf("reader: %.0f MB/s of record text (best of %d), %zu heap allocations in one read\n",
              bytes / 1e6 / best_seconds, repeats, allocations);
  return 0;
}
