// The sketches of a list of genome files, each file read once on the worker pool (see
// kmer_sketch.hpp for what a sketch holds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/io_error.hpp"

namespace norvane::sketch {

struct SketchArgs {
  std::vector<std::string> genome_files;  // read in this order; gzip-compressed data is inflated
  std::uint64_t k = 21;                   // 1 to 31
  std::uint64_t scale = 1000;             // keeps 1/scale of all k-mers; 1 keeps every one
  std::uint64_t num_threads = 0;          // the worker pool's size, when this call sets it up
};

// Why no sketch can be made with the arguments' k and scale, naming the rule broken; nothing when
// one can.
std::optional<std::string> sketch_problem(const SketchArgs& args);

// One sketch per file, in the order given: the sorted distinct hashes of its canonical k-mers that
// fall below 2^64 / scale, over all of its records. Files are read like every genome file of the
// system (regular files only, gzip-compressed or plain). The first file that cannot be read (in the
// order given) fails the call with its error. The arguments must pass sketch_problem (a fatal error
// otherwise).
Result<std::vector<std::vector<std::uint64_t>>> sketch_genomes(const SketchArgs& args);

}  // namespace norvane::sketch
