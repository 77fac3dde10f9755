// Helpers shared by the C++ tests: scratch directories, files, generated bases and FASTA text,
// check candidates, and the real genome sets.
#pragma once

#include <sys/types.h>
#include <cstddef>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "regions/kmer_set.hpp"
#include "seqio/fasta_reader.hpp"
#include "specificity/records.hpp"

namespace norvane::testing {

// A fresh directory under the system's temporary directory, removed with everything in it when the
// object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to the file `name` inside the directory and returns the file's path.
  std::string write(std::string_view name, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::string& path);

// One gzip member holding `text`, written by zlib's deflate (independent of ISA-L's inflate; zlib's
// own inflate is held to the same tests, whose damaged cases are made byte by byte).
std::string gzip_member(std::string_view text, int level = 6);

// What a piece of code wrote to the process's standard output and standard error descriptors.
struct CapturedOutput {
  std::string out;
  std::string err;
};

// Runs `body` with descriptors 1 and 2 redirected to files (so neither is a terminal) and returns
// what was written to them; the descriptors are restored afterwards, also when `body` throws.
CapturedOutput capture_output(const std::function<void()>& body);

// `length` letters drawn from `alphabet` by `random` (a generator such as std::mt19937_64, or a
// fresh one: random_bases(std::mt19937_64(seed), n)), each alphabet[random() % alphabet.size()], so
// that a seed gives the same text with every standard library.
template <class Random>
std::string random_bases(Random&& random, std::size_t length, std::string_view alphabet = "ACGT") {
  std::string bases(length, 'A');
  for (char& base : bases) base = alphabet[random() % alphabet.size()];
  return bases;
}

// FASTA text of the records, each sequence in lines of `line_width` letters (0: all on one line).
std::string fasta(const std::vector<seqio::FastaRecord>& records, std::size_t line_width = 60);

// A candidate of the check for the region, placed at `start` of its contig: both primers of
// min(20, length) 'A's (only their lengths count), the left one `primer_inset` bases into the
// region, the right one ending as far from its end.
specificity::PrimerCandidate candidate(std::string header, std::string region, std::size_t primer_inset = 0,
                                       std::uint64_t start = 7);

// The bases of a k-mer code (the first base in the highest occupied pair of bits).
std::string kmer_text(KmerCode code, std::uint64_t k);
// The set's k-mers as texts, sorted.
std::vector<std::string> kmer_texts(const regions::KmerSet& set, std::uint64_t k);

// The exit status of a child process once it ends, waiting at most `limit`; nothing when it has not
// ended by then (it is killed and reaped: a test of a hang fails instead of hanging).
std::optional<int> wait_for_child(pid_t child, std::chrono::milliseconds limit);

// The folder of real genome sets (NORVANE_DATA_DIR, else ../shared/data beside the repository), or
// nothing when it is not on this machine.
std::optional<std::filesystem::path> genome_data_dir();

// The folder of a real genome set (its reference/ and comparison/ folders). Lambda ships with the
// repository in examples/ (the very files of the data folder's lambda), so the tests on it run on
// every machine; the larger sets come from genome_data_dir(). Nothing when the set is not here.
std::optional<std::filesystem::path> genome_set(std::string_view name);

}  // namespace norvane::testing
