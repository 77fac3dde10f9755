/*
 * Test helpers: gzip encoding through zlib, temporary directories removed on destruction, capture
 * of stdout and stderr at the file-descriptor level, a bounded wait for a child process, lookup of
 * genome data sets, and builders for FASTA text, specificity candidates and k-mer text.
 * capture_output uses a ScratchDir for its two files and read_file to collect them, so whatever
 * reaches descriptors 1 and 2 ends up in the result.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace norvane::testing {

std::string gzip_member(std::string_view text, int level) {
  z_stream stream{};
  // A windowBits value of 15 + 16 makes zlib write a gzip header and trailer instead of a bare
  // zlib stream.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The buffer is sized by deflateBound plus a margin, so a single Z_FINISH call can finish the
  // stream.
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, so the string ends up holding the created directory's
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Errors are swallowed so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(std::string_view name, std::string_view contents) const {
  const std::filesystem::path file = path_ / name;
  // Binary mode keeps bytes such as 0xFE and line endings exactly as given.
  std::ofstream out(file, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

CapturedOutput capture_output(const std::function<void()>& body) {
  ScratchDir dir;
  const std::string out_path = dir.write("stdout", "");
  const std::string err_path = dir.write("stderr", "");
  // Flushing first sends any earlier buffered output to the real streams instead of into the
  // capture.
  std::fflush(nullptr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_APPEND);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_APPEND);
  if (saved_out < 0 || saved_err < 0 || out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot redirect");
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  close(out_fd);
  close(err_fd);
  // The destructor restores descriptors 1 and 2 even when body throws, and flushes beforehand so
  // buffered captured text reaches the files.
  struct Restore {
    int out, err;
    ~Restore() {
      std::fflush(nullptr);
      dup2(out, 1);
      dup2(err, 2);
      close(out);
      close(err);
    }
  };
  {
    Restore restore{saved_out, saved_err};
    body();
  }
  // The files are read only after the restore block closes, when all output has been flushed into
  // them.
  return {read_file(out_path), read_file(err_path)};
}

// Polls every 5 ms until the limit passes; on timeout it kills and reaps the child and returns
// nullopt, otherwise the raw wait status.
std::optional<int> wait_for_child(pid_t child, std::chrono::milliseconds limit) {
  int status = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return std::nullopt;
}

std::optional<std::filesystem::path> genome_data_dir() {
  // A set, non-empty NORVANE_DATA_DIR wins outright: if it is not a directory, the result is
  // nullopt with no fallback.
  if (const char* configured = std::getenv("NORVANE_DATA_DIR"); configured && *configured) {
    if (std::filesystem::is_directory(configured)) return std::filesystem::path(configured);
    return std::nullopt;
  }
  const std::filesystem::path beside = std::filesystem::path(NORVANE_SOURCE_DIR) / ".." / "shared" / "data";
  if (std::filesystem::is_directory(beside)) return std::filesystem::canonical(beside);
  return std::nullopt;
}

std::optional<std::filesystem::path> genome_set(std::string_view name) {
  const std::filesystem::path shipped = std::filesystem::path(NORVANE_SOURCE_DIR) / "examples" / name;
  // A set under examples counts only when it has a reference subdirectory.
  if (std::filesystem::is_directory(shipped / "reference")) return shipped;
  const auto data = genome_data_dir();
  if (!data || !std::filesystem::is_directory(*data / name)) return std::nullopt;
  return *data / name;
}

std::string fasta(const std::vector<seqio::FastaRecord>& records, std::size_t line_width) {
  std::string text;
  for (const seqio::FastaRecord& record : records) {
    text += ">" + record.header + "\n";
    // Width 0 puts a whole sequence on one line; the max with 1 keeps the step nonzero.
    const std::size_t width = line_width == 0 ? std::max<std::size_t>(record.sequence.size(), 1) : line_width;
    for (std::size_t at = 0; at < record.sequence.size(); at += width) text += record.sequence.substr(at, width) + "\n";
  }
  return text;
}

specificity::PrimerCandidate candidate(std::string header, std::string region, std::size_t primer_inset,
                                       std::uint64_t start) {
  specificity::PrimerCandidate c;
  c.header = std::move(header);
  c.start = start;
  c.end = start + region.size();
  // Both primers are runs of A, 20 bases long or the whole region if shorter; with a 200-base
  // region and inset 0, the offsets are 0 and 199.
  c.left_primer_seq = std::string(std::min<std::size_t>(20, region.size()), 'A');
  c.right_primer_seq = c.left_primer_seq;
  c.left_primer_offset = primer_inset;
  c.right_primer_offset = region.size() - 1 - primer_inset;
  c.region_sequence = std::move(region);
  return c;
}

std::string kmer_text(KmerCode code, std::uint64_t k) {
  std::string text(k, 'A');
  // Reads two bits per base from the last position backward; for example code 6 with k = 3 gives
  // "ACG".
  for (std::size_t i = k; i-- > 0; code >>= 2) text[i] = "ACGT"[code & 3];
  return text;
}

std::vector<std::string> kmer_texts(const regions::KmerSet& set, std::uint64_t k) {
  std::vector<std::string> texts;
  set.for_each([&](KmerCode code) { texts.push_back(kmer_text(code, k)); });
  // Sorting makes the list independent of the set's iteration order.
  std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace norvane::testing
