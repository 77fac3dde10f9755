// Helpers shared by the C++ tests: scratch directories, files and the real genome sets.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regions/kmer_set.hpp"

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

// The bases of a k-mer code (the first base in the highest occupied pair of bits).
std::string kmer_text(KmerCode code, std::uint64_t k);
// The set's k-mers as texts, sorted.
std::vector<std::string> kmer_texts(const regions::KmerSet& set, std::uint64_t k);

// The folder of real genome sets (NORVANE_DATA_DIR, else the shared data folder next to the
// repository), or nothing when it is not on this machine.
std::optional<std::filesystem::path> genome_data_dir();

}  // namespace norvane::testing
