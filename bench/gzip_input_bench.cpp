// The cost of gzip input: a genome read plain and gzip-compressed, through the FASTA reader alone and
// through the per-file work of stage 1 (every 31-mer looked up in the genome's own candidate set),
// best of several rounds that alternate the two, with the inflater this build chose (NORVANE_GZIP).
//
//   gzip_input_bench PLAIN.fa COMPRESSED.fa.gz [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vector>

#include "parallel/global_pool.hpp"
#include "regions/comparison_probe.hpp"
#include "regions/exclusive_kmers.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/gzip_inflate.hpp"
#include "seqio/input_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads every record; returns the seconds taken and the bytes of record text.
double read_records(const std::string& path, std::size_t& text_bytes) {
  const auto start = Clock::now();
  auto file = norvane::seqio::InputFile::open(path, true);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().message().c_str());
    std::exit(1);
  }
  norvane::seqio::MultiFastaReader reader(std::move(*file));
  norvane::seqio::FastaRecord record;
  text_bytes = 0;
  for (;;) {
    auto got = reader.next(record);
    if (!got) {
      std::fprintf(stderr, "%s\n", got.error().message().c_str());
      std::exit(1);
    }
    if (!*got) break;
    text_bytes += record.header.size() + record.sequence.size();
  }
  return seconds_since(start);
}

// Probes the file against the plain genome's candidates on a pool of one worker; `kmers` is the
// number of candidates it holds.
double probe_kmers(const std::string& reference, const std::string& path, std::size_t& kmers) {
  auto candidates = norvane::regions::reference_candidates(reference, 31, 1000);
  if (!candidates) {
    std::fprintf(stderr, "%s\n", candidates.error().message().c_str());
    std::exit(1);
  }
  const std::size_t before = candidates->size();
  const std::vector<std::string> paths = {path};
  const auto start = Clock::now();
  auto probe = norvane::regions::probe_comparison_files(std::move(*candidates), paths, 31,
                                                        norvane::regions::silent_observer(), {.read_gzip = true});
  const double seconds = seconds_since(start);
  if (probe.files[0].error) {
    std::fprintf(stderr, "%s\n", probe.files[0].error->message().c_str());
    std::exit(1);
  }
  kmers = before - probe.remaining.size();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PLAIN.fa COMPRESSED.fa.gz [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string plain = argv[1], compressed = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  (void)norvane::parallel::build_global_pool(1);
  double read_plain = 1e300, read_gz = 1e300, extract_plain = 1e300, extract_gz = 1e300;
  std::size_t text = 0, text_gz = 0, kmers = 0, kmers_gz = 0;
  for (int round = 0; round < rounds; ++round) {
    read_plain = std::min(read_plain, read_records(plain, text));
    read_gz = std::min(read_gz, read_records(compressed, text_gz));
    extract_plain = std::min(extract_plain, probe_kmers(plain, plain, kmers));
    extract_gz = std::min(extract_gz, probe_kmers(plain, compressed, kmers_gz));
  }
  if (text != text_gz || kmers != kmers_gz) {
    std::fprintf(stderr, "the compressed file does not hold the plain one's records\n");
    return 1;
  }
  std::printf("%.1f MB of record text, %zu candidates found, best of %d rounds, gzip inflated by %s\n", text / 1e6,
              kmers, rounds, std::string(norvane::seqio::GzipMemberInflater::library()).c_str());
  std::printf("reader alone:     plain %7.1f ms (%5.0f MB/s)   gzip %7.1f ms (%5.0f MB/s)   gzip/plain %.2fx\n",
              read_plain * 1e3, text / 1e6 / read_plain, read_gz * 1e3, text / 1e6 / read_gz, read_gz / read_plain);
  std::printf("stage-1 file work: plain %7.1f ms   gzip %7.1f ms   gzip/plain %.2fx\n", extract_plain * 1e3,
              extract_gz * 1e3, extract_gz / extract_plain);
  return 0;
}
