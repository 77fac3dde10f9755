/*
 * Turns a sketch job (k and scale) and each share's result into bytes and back with the wire
 * writer and reader, sketches one share locally through sketch_genomes, and joins returned shares
 * in file order. A result travels from sketch_share through to_bytes to the job's side, where
 * SketchShareMerge::take decodes it, checks its file count and hands it to the ledger. The
 * dispatching sketch_genomes checks coverage once dispatch returns and only then joins.
 */
#include "sketch/sketch_shares.hpp"

#include <utility>

#include "common/fatal_error.hpp"
#include "common/wire.hpp"

namespace norvane::sketch {

std::string SketchShareJob::to_bytes() const {
  wire::Writer out("NVKJ");
  out.u64(k);
  out.u64(scale);
  return std::move(out).take();
}

Result<SketchShareJob> SketchShareJob::from_bytes(std::string_view bytes) {
  wire::Reader in(bytes, "NVKJ", "sketch job");
  if (!in.has_header()) return in.malformed("not a sketch job of this version");
  SketchShareJob job;
  job.k = in.u64();
  job.scale = in.u64();
  if (!in.complete()) return in.malformed("length does not match the header");
  return job;
}

std::string SketchShareResult::to_bytes() const {
  wire::Writer out("NVKR");
  // A flag word comes first: 1 for sketches, 0 for an error. from_bytes reads any nonzero flag as
  // sketches.
  out.u64(sketches ? 1 : 0);
  if (!sketches) {
    out.io_error(sketches.error());
    return std::move(out).take();
  }
  // Layout after the flag: the sketch count, then each sketch's length and its hashes. Two
  // sketches {5, 9} and {} give the words 2, 2, 5, 9, 0.
  out.u64(sketches->size());
  for (const Sketch& sketch : *sketches) {
    out.u64(sketch.size());
    for (const std::uint64_t hash : sketch) out.u64(hash);
  }
  return std::move(out).take();
}

Result<SketchShareResult> SketchShareResult::from_bytes(std::string_view bytes) {
  wire::Reader in(bytes, "NVKR", "sketch share result");
  if (!in.has_header()) return in.malformed("not a sketch share result of this version");
  if (in.u64() == 0) {
    auto error = in.io_error();
    if (!error) return in.malformed("an error number out of range");
    if (!in.complete()) return in.malformed("length does not match the header");
    return SketchShareResult{std::unexpected(std::move(*error))};
  }
  const std::uint64_t count = in.u64();
  // Checked before any vector is sized from a count read off the bytes; each sketch's length is
  // checked the same way.
  if (!in.can_hold(count, 8)) return in.malformed("length does not match the header");
  std::vector<Sketch> sketches(static_cast<std::size_t>(count));
  for (Sketch& sketch : sketches) {
    const std::uint64_t hashes = in.u64();
    if (!in.can_hold(hashes, 8)) return in.malformed("length does not match the header");
    sketch.resize(static_cast<std::size_t>(hashes));
    for (std::uint64_t& hash : sketch) hash = in.u64();
  }
  if (!in.complete()) return in.malformed("length does not match the header");
  return SketchShareResult{std::move(sketches)};
}

SketchShareResult sketch_share(const SketchShareJob& job, std::span<const std::string> paths,
                               std::uint64_t num_threads) {
  // The job's k and scale go through sketch_problem inside sketch_genomes, so a bad job is fatal
  // here.
  return {sketch_genomes({std::vector<std::string>(paths.begin(), paths.end()), job.k, job.scale, num_threads})};
}

std::optional<std::string> SketchShareMerge::take(std::size_t first_file, std::size_t files, std::string_view bytes) {
  auto result = SketchShareResult::from_bytes(bytes);
  if (!result) return "a worker sent a result of another kind: " + result.error().message();
  // Only a sketch list is counted; an error result goes to the ledger unchecked.
  if (result->sketches && result->sketches->size() != files)
    return "a worker sent " + std::to_string(result->sketches->size()) + " sketch(es) for a share of " +
           std::to_string(files) + " file(s)";
  return shares_.take(first_file, files, std::move(result->sketches));
}

Result<std::vector<Sketch>> sketch_genomes(const SketchArgs& args, SketchShareDispatcher& dispatcher) {
  if (auto problem = sketch_problem(args)) fatal(*problem);
  SketchShareMerge merge(args.genome_files.size());
  // The dispatcher must never be called for a run of no files.
  if (!args.genome_files.empty()) dispatcher.dispatch(SketchShareJob::of(args), args.genome_files, merge);
  // Shares still missing after dispatch returns mean the dispatcher broke its contract, so this is
  // fatal rather than an input error.
  if (auto problem = merge.missing()) fatal("the shares were dispatched without their checks: " + *problem);
  return std::move(merge).sketches();
}

}  // namespace norvane::sketch
