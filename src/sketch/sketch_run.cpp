#include "sketch/sketch_run.hpp"

#include <atomic>
#include <utility>

#include "common/fatal_error.hpp"
#include "common/kmer.hpp"
#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/input_file.hpp"
#include "sketch/kmer_sketch.hpp"

namespace norvane::sketch {
namespace {

// One worker's state while it sketches files: the record the reader fills, reused from record to
// record and from file to file. Each piece of the loop gets its own copy.
class FileSketcher {
 public:
  FileSketcher(std::uint64_t k, std::uint64_t scale) : k_(k), scale_(scale) {}

  Result<std::vector<std::uint64_t>> sketch(const std::string& path) {
    auto file = seqio::InputFile::open(path, /*read_gzip=*/true);
    if (!file) return std::unexpected(file.error());
    seqio::MultiFastaReader reader(std::move(*file));
    SketchBuilder builder(k_, scale_);
    for (;;) {
      auto got = reader.next(record_);
      if (!got) return std::unexpected(got.error());
      if (!*got) return std::move(builder).finish();
      builder.add_sequence(record_.sequence);
    }
  }

 private:
  std::uint64_t k_;
  std::uint64_t scale_;
  seqio::FastaRecord record_;
};

}  // namespace

std::optional<std::string> sketch_problem(const SketchArgs& args) {
  if (args.k < 1 || args.k > kMaxKmerLength) return "k must be from 1 to 31";
  if (args.scale < 1) return "scale must be at least 1 (1 keeps every k-mer)";
  return std::nullopt;
}

Result<std::vector<std::vector<std::uint64_t>>> sketch_genomes(const SketchArgs& args) {
  if (auto problem = sketch_problem(args)) fatal(*problem);
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(args.num_threads);
  const std::size_t file_count = args.genome_files.size();
  std::vector<Result<std::vector<std::uint64_t>>> per_file(file_count, std::vector<std::uint64_t>());
  // Once a file fails, the files after it in the list cannot change the outcome: they are not read.
  std::atomic<std::size_t> first_failure{file_count};
  parallel::for_each_index_with(
      file_count, FileSketcher(args.k, args.scale), [&](FileSketcher& sketcher, std::size_t i) {
        if (i > first_failure.load(std::memory_order_relaxed)) return;
        per_file[i] = sketcher.sketch(args.genome_files[i]);
        if (per_file[i]) return;
        std::size_t failed = first_failure.load(std::memory_order_relaxed);
        while (i < failed && !first_failure.compare_exchange_weak(failed, i, std::memory_order_relaxed)) {}
      });
  std::vector<std::vector<std::uint64_t>> sketches;
  sketches.reserve(file_count);
  for (auto& sketch : per_file) {
    if (!sketch) return std::unexpected(std::move(sketch.error()));
    sketches.push_back(std::move(*sketch));
  }
  return sketches;
}

}  // namespace norvane::sketch
