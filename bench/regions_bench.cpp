// Region discovery on large inputs: the reference pass, the probe of the comparison files, and the
// whole of stage 1 on the worker pool. regions_bench.sh, regions_bench_genus.sh and
// regions_bench_core.sh run it beside independent k-mer counters; see bench/README.md.
//
//   regions_bench generate DIR [BASES] [GENOMES] [SEED]
//       writes DIR/reference.fa and DIR/comparison/genome_NN.fa, each derived from the reference
//   regions_bench generate-from FASTA DIR GENOMES [SEED]
//       writes DIR/comparison/genome_NNNN.fa, each a mutated copy of the FASTA file's sequence
//       (one record named genome_NNNN), and DIR/islands.tsv, the stretches replaced in all of them
//   regions_bench breakdown FASTA K
//       times reading, walking and inserting one file's k-mers separately
//   regions_bench reference REFERENCE K MAX_ABUNDANCE
//       counts the reference's k-mers and filters them
//   regions_bench subtract REFERENCE COMPARISON_DIR K MAX_ABUNDANCE
//       the reference pass, then every comparison file probed on a pool of one worker
//   regions_bench stage1 REFERENCE COMPARISON_DIR K THREADS MAX_ABUNDANCE
//       get_exclusive_kmers as process_seqs runs it: the pool, the reference pass and the probe of
//       the comparison files (its console lines go to /dev/null)
//   regions_bench include REFERENCE INCLUDE_DIR COMPARISON_DIR K THREADS MAX_ABUNDANCE QUORUM
//       the inclusion probe timed on its own after the reference pass, then the whole of stage 1
//       with the inclusion folder as process_seqs runs it
//   regions_bench floor REFERENCE COMPARISON_DIR K THREADS MAX_ABUNDANCE
//       the probe floor: every comparison file read, its codes rolled and each looked up once in
//       the exclusive set (through its filter, and again without), on THREADS workers; nothing else
//   regions_bench scan REFERENCE COMPARISON_DIR K MAX_ABUNDANCE MIN_LENGTH OUT_DIR
//       the reference pass and the sequential probe, then the contig scan writing both region files
//
// Each mode prints one "name: value" line per figure; times are wall-clock seconds of that phase.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_random.hpp"
#include "parallel/for_each.hpp"
#include "parallel/global_pool.hpp"
#include "regions/comparison_probe.hpp"
#include "regions/discovery_run.hpp"
#include "regions/exclusive_kmers.hpp"
#include "regions/inclusion_probe.hpp"
#include "regions/kmer_filter.hpp"
#include "regions/region_scan.hpp"
#include "seqio/sequence_dir.hpp"

namespace {

using norvane::KmerCode;
using norvane::bench::Random;
using norvane::regions::KmerSet;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "regions_bench: %s\n", message.c_str());
  std::exit(1);
}

void report(const char* name, double value) { std::printf("%s: %.3f\n", name, value); }
void report(const char* name, std::uint64_t value) {
  std::printf("%s: %llu\n", name, static_cast<unsigned long long>(value));
}

void write_fasta(const std::filesystem::path& path, const std::string& header, const std::string& sequence) {
  std::ofstream out(path, std::ios::binary);
  out << '>' << header << '\n';
  for (std::size_t at = 0; at < sequence.size(); at += 80) out << std::string_view(sequence).substr(at, 80) << '\n';
  if (!out) fail("cannot write " + path.string());
}

// A random reference, and genomes derived from it: about 1% substitutions, small insertions and
// deletions, and the same 50 islands of 2 kb replaced in every genome, so that the reference keeps
// regions of its own.
int generate(const std::filesystem::path& dir, std::uint64_t bases, int genomes, std::uint64_t seed) {
  Random random(seed);
  std::string reference(bases, 'A');
  for (char& c : reference) c = random.base();
  std::filesystem::create_directories(dir / "comparison");
  write_fasta(dir / "reference.fa", "reference generated", reference);

  std::vector<std::uint64_t> islands;
  for (int i = 0; i < 50; ++i) islands.push_back(random.below(bases - 2000));
  for (int g = 0; g < genomes; ++g) {
    std::string genome = reference;
    for (std::uint64_t start : islands)
      for (std::uint64_t i = start; i < start + 2000; ++i) genome[i] = random.base();
    std::string mutated;
    mutated.reserve(genome.size() + genome.size() / 100);
    for (char c : genome) {
      const std::uint64_t roll = random.below(10000);
      if (roll < 100) {
        mutated += "ACGT"[(std::string_view("ACGT").find(c) + 1 + random.below(3)) % 4];
      } else if (roll < 103) {
        mutated += c;
        for (std::uint64_t n = 1 + random.below(6); n > 0; --n) mutated += random.base();
      } else if (roll >= 106) {
        mutated += c;  // rolls 103 to 105 delete the base
      }
    }
    char name[32];
    std::snprintf(name, sizeof name, "genome_%02d.fa", g + 1);
    write_fasta(dir / "comparison" / name, std::string("derived ") + name, mutated);
  }
  return 0;
}

KmerSet reference_pass(const std::string& reference, std::uint64_t k, std::uint32_t max_abundance) {
  struct Counted : norvane::regions::DiscoveryObserver {
    std::size_t distinct = 0;
    void reference_counted(std::size_t kmers) override { distinct = kmers; }
  } counted;
  const auto start = Clock::now();
  auto candidates = norvane::regions::reference_candidates(reference, k, max_abundance, counted);
  if (!candidates) fail(candidates.error().message());
  report("reference_seconds", seconds_since(start));
  report("reference_distinct_kmers", std::uint64_t{counted.distinct});
  report("candidate_kmers", std::uint64_t{candidates->size()});
  report("candidate_set_mib", candidates->memory_bytes() / 1048576.0);
  return std::move(*candidates);
}

// The probe of every comparison file on a pool of one worker, the reference pass done.
void subtraction(KmerSet& candidates, const std::string& comparison_dir, std::uint64_t k) {
  auto files = norvane::seqio::list_sequence_files(comparison_dir);
  if (!files) fail(files.error().message());
  (void)norvane::parallel::build_global_pool(1);
  const auto start = Clock::now();
  auto probe = norvane::regions::probe_comparison_files(std::move(candidates), *files, k);
  report("comparison_files", std::uint64_t{files->size()});
  report("probe_seconds", seconds_since(start));
  for (const auto& file : probe.files)
    if (file.error) fail(file.path + ": " + file.error->message());
  candidates = std::move(probe.remaining);
  report("exclusive_kmers", std::uint64_t{candidates.size()});
}

// Points standard output and standard error at /dev/null until destroyed, so that the console lines
// of the run do not mix with the figures (and no bar is drawn, as when the streams are redirected).
class SilencedConsole {
 public:
  SilencedConsole() {
    std::fflush(stdout);
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || saved_stdout_ < 0 || saved_stderr_ < 0) fail("cannot redirect the console");
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~SilencedConsole() {
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::dup2(saved_stderr_, STDERR_FILENO);
    ::close(saved_stdout_);
    ::close(saved_stderr_);
  }
  SilencedConsole(const SilencedConsole&) = delete;
  SilencedConsole& operator=(const SilencedConsole&) = delete;

 private:
  int saved_stdout_ = ::dup(STDOUT_FILENO);
  int saved_stderr_ = ::dup(STDERR_FILENO);
};

// The whole of stage 1 through the product's entry, on a pool of `threads` workers.
void stage1(const std::string& reference, const std::string& comparison_dir, std::uint64_t k, std::uint64_t threads,
            std::uint32_t max_abundance, const norvane::regions::DiscoveryOptions& options) {
  double seconds = 0;
  norvane::Result<KmerSet> exclusive;
  {
    SilencedConsole silenced;
    const auto start = Clock::now();
    exclusive = norvane::regions::get_exclusive_kmers(reference, comparison_dir, k, threads, max_abundance, options);
    seconds = seconds_since(start);
  }
  if (!exclusive) fail(exclusive.error().message());
  report("stage1_seconds", seconds);
  report("pool_threads", std::uint64_t{norvane::parallel::current_num_threads()});
  report("exclusive_kmers", std::uint64_t{exclusive->size()});
}

// The inclusion probe on its own, after a reference pass that is not timed, then stage 1 with the
// inclusion folder through the product's entry.
void include(const std::string& reference, const std::string& include_dir, const std::string& comparison_dir,
             std::uint64_t k, std::uint64_t threads, std::uint32_t max_abundance, double quorum,
             const norvane::regions::DiscoveryOptions& options) {
  if (!norvane::parallel::build_global_pool(threads)) fail("no pool");
  auto files = norvane::seqio::list_sequence_files(include_dir, options.read_gzip);
  if (!files) fail(files.error().message());
  auto candidates =
      norvane::regions::reference_candidates(reference, k, max_abundance, norvane::regions::silent_observer(), options);
  if (!candidates) fail(candidates.error().message());
  report("candidate_kmers", std::uint64_t{candidates->size()});
  {
    const auto start = Clock::now();
    const norvane::regions::InclusionProbe probe = norvane::regions::probe_inclusion_files(
        std::move(*candidates), *files, k, quorum, norvane::regions::silent_observer(), options);
    report("include_seconds", seconds_since(start));
    report("inclusion_genomes", std::uint64_t{probe.genomes});
    report("held_by_all", std::uint64_t{probe.held_by_all});
    report("core_kmers", std::uint64_t{probe.kept.size()});
  }

  norvane::Result<KmerSet> exclusive;
  const auto start = Clock::now();
  {
    SilencedConsole silenced;
    exclusive = norvane::regions::get_exclusive_kmers(reference, comparison_dir, k, threads, max_abundance, options,
                                                      norvane::regions::local_prober(),
                                                      norvane::regions::InclusionSet{include_dir, quorum});
  }
  report("stage1_seconds", seconds_since(start));
  if (!exclusive) fail(exclusive.error().message());
  report("exclusive_kmers", std::uint64_t{exclusive->size()});
}

// Reads every file, rolls its codes and looks each up once in `table`, through `filter` when one is
// given, on the pool; returns the seconds and, so that no lookup can be left out, the number found.
double probe_floor(const std::vector<std::string>& files, std::uint64_t k, const KmerSet& table,
                   const norvane::regions::KmerFilter* filter, std::uint64_t& found) {
  std::atomic<std::uint64_t> hits{0};
  const auto start = Clock::now();
  norvane::parallel::for_each_index(files.size(), [&](std::size_t i) {
    auto file = norvane::seqio::InputFile::open(files[i], false);
    if (!file) fail(file.error().message());
    norvane::seqio::MultiFastaReader reader(std::move(*file));
    norvane::seqio::FastaRecord record;
    std::uint64_t file_hits = 0;
    for (;;) {
      auto got = reader.next(record);
      if (!got) fail(got.error().message());
      if (!*got) break;
      if (filter != nullptr)
        norvane::for_each_kmer(record.sequence, k, [&](std::size_t, KmerCode code) {
          file_hits += filter->may_hold(code) && table.contains(code);
        });
      else
        norvane::for_each_kmer(record.sequence, k,
                               [&](std::size_t, KmerCode code) { file_hits += table.contains(code); });
    }
    hits.fetch_add(file_hits, std::memory_order_relaxed);
  });
  found = hits.load();
  return seconds_since(start);
}

// The probe floor beside stage 1: one lookup per k-mer in the exclusive set, the table the probe
// ends with (as sparse as its compacted tables), through its filter and without.
void floor(const std::string& reference, const std::string& comparison_dir, std::uint64_t k, std::uint64_t threads,
           std::uint32_t max_abundance) {
  if (!norvane::parallel::build_global_pool(threads)) fail("no pool");
  auto files = norvane::seqio::list_sequence_files(comparison_dir);
  if (!files) fail(files.error().message());
  norvane::Result<KmerSet> exclusive;
  {
    SilencedConsole silenced;
    exclusive = norvane::regions::get_exclusive_kmers(reference, comparison_dir, k, threads, max_abundance);
  }
  if (!exclusive) fail(exclusive.error().message());
  KmerSet sparse(exclusive->size() * 2);
  exclusive->for_each([&](KmerCode code) { sparse.insert(code); });
  const norvane::regions::KmerFilter filter(sparse);
  std::uint64_t found = 0;
  report("floor_exclusive_seconds", probe_floor(*files, k, sparse, &filter, found));
  report("floor_exclusive_hits", found);
  report("floor_unfiltered_seconds", probe_floor(*files, k, sparse, nullptr, found));
  report("exclusive_kmers", std::uint64_t{exclusive->size()});
}

// The records of a FASTA file joined into one sequence, upper case.
std::string genome_of(const std::string& path) {
  auto file = norvane::File::open_for_reading(path);
  if (!file) fail(file.error().message());
  norvane::seqio::MultiFastaReader reader(std::move(*file));
  norvane::seqio::FastaRecord record;
  std::string genome;
  for (;;) {
    auto got = reader.next(record);
    if (!got) fail(got.error().message());
    if (!*got) break;
    genome += record.sequence;
  }
  for (char& c : genome) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return genome;
}

// Genomes derived from a real one: 1% substitutions, insertions of 1 to 6 bases and deletions of
// one base (0.03% each), and the same 10 islands of 2 kb replaced in every genome, so that the
// original keeps regions of its own. The edits are placed by drawing the gap to the next one, so
// that writing 1,000 genomes of 5 Mbp takes seconds per hundred.
int generate_from(const std::string& fasta, const std::filesystem::path& dir, int genomes, std::uint64_t seed) {
  const std::string original = genome_of(fasta);
  if (original.size() < 100000) fail("the genome is too short to derive from");
  Random random(seed);
  std::filesystem::create_directories(dir / "comparison");
  std::vector<std::uint64_t> islands;
  for (int i = 0; i < 10; ++i) islands.push_back(random.below(original.size() - 2000));
  {  // benchmarks that place primers inside or outside the islands read them from here
    std::ofstream table(dir / "islands.tsv");
    table << "# replaced in every genome; 0-based, half-open, on the original's records joined\nstart\tend\n";
    for (std::uint64_t start : islands) table << start << '\t' << start + 2000 << '\n';
    if (!table.flush()) fail("cannot write " + (dir / "islands.tsv").string());
  }
  constexpr double kEditRate = 0.0106;  // substitutions 0.01, insertions and deletions 0.0003 each
  for (int g = 0; g < genomes; ++g) {
    std::string genome = original;
    for (std::uint64_t start : islands)
      for (std::uint64_t i = start; i < start + 2000; ++i) genome[i] = random.base();
    std::string mutated;
    mutated.reserve(genome.size() + genome.size() / 100);
    std::size_t at = 0;
    for (;;) {
      const std::size_t gap = random.gap(kEditRate);
      if (gap >= genome.size() - at) break;
      mutated.append(genome, at, gap);
      at += gap;
      const std::uint64_t kind = random.below(106);
      if (kind < 100) {
        const char c = genome[at];
        const std::size_t value = std::string_view("ACGT").find(c);
        mutated += value == std::string_view::npos ? c : "ACGT"[(value + 1 + random.below(3)) % 4];
      } else if (kind < 103) {
        mutated += genome[at];
        for (std::uint64_t n = 1 + random.below(6); n > 0; --n) mutated += random.base();
      }  // else the base is deleted
      ++at;
    }
    mutated.append(genome, at, std::string::npos);
    char name[32];
    std::snprintf(name, sizeof name, "genome_%04d.fa", g + 1);
    // the name first: tools that name a record by its first word tell the genomes apart
    write_fasta(dir / "comparison" / name, std::string(name, 11) + " derived", mutated);
  }
  return 0;
}

// Where the time of one file's extraction goes: reading alone, the walk, and the set inserts with
// and without prefetching, each the best of a few rounds.
void breakdown(const std::string& path, std::uint64_t k) {
  using norvane::File;
  const auto timed = [&](const char* name, auto&& per_record) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      auto file = File::open_for_reading(path);
      if (!file) fail(file.error().message());
      norvane::seqio::MultiFastaReader reader(std::move(*file));
      norvane::seqio::FastaRecord record;
      const auto start = Clock::now();
      per_record.reset();
      for (;;) {
        auto got = reader.next(record);
        if (!got) fail(got.error().message());
        if (!*got) break;
        per_record(record.sequence);
      }
      best = std::min(best, seconds_since(start));
    }
    report(name, best);
  };
  struct ReadOnly {
    std::uint64_t bytes = 0;
    void reset() {}
    void operator()(const std::string& sequence) { bytes += sequence.size(); }
  };
  struct WalkOnly {
    std::uint64_t k;
    KmerCode sum = 0;
    void reset() {}
    void operator()(const std::string& sequence) {
      norvane::for_each_kmer(sequence, k, [&](std::size_t, KmerCode code) { sum += code; });
    }
  };
  struct Insert {
    std::uint64_t k;
    bool prefetched;
    std::size_t presize;
    KmerSet set;
    void reset() { set = KmerSet(presize); }
    void operator()(const std::string& sequence) {
      if (!prefetched) {
        norvane::for_each_kmer(sequence, k, [&](std::size_t, KmerCode code) { set.insert(code); });
        return;
      }
      norvane::for_each_kmer_prefetched<norvane::regions::kTablePrefetchDepth>(
          sequence, k, [&](KmerCode code) { set.prefetch(code); },
          [&](std::size_t, KmerCode code) { set.insert(code); });
    }
  };
  const std::size_t file_size = std::filesystem::file_size(path);
  ReadOnly read_only;
  timed("read_seconds", read_only);
  WalkOnly walk{k};
  timed("read_walk_seconds", walk);
  Insert plain{k, false, 0, {}};
  timed("insert_growing_seconds", plain);
  Insert presized{k, false, file_size, {}};
  timed("insert_presized_seconds", presized);
  Insert prefetched{k, true, file_size, {}};
  timed("insert_presized_prefetched_seconds", prefetched);
  report("walk_checksum", walk.sum);  // printed so that the walk cannot be optimised away
}

std::uint64_t number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc >= 3)
    return generate(argv[2], argc > 3 ? number(argv[3]) : 5'000'000, argc > 4 ? static_cast<int>(number(argv[4])) : 20,
                    argc > 5 ? number(argv[5]) : 1);
  if (mode == "generate-from" && argc >= 5)
    return generate_from(argv[2], argv[3], static_cast<int>(number(argv[4])), argc > 5 ? number(argv[5]) : 1);
  if (mode == "include" && (argc == 9 || (argc == 10 && std::string_view(argv[9]) == "gzip-both-strands"))) {
    const norvane::regions::DiscoveryOptions options{.both_strands = argc == 10, .read_gzip = argc == 10};
    include(argv[2], argv[3], argv[4], number(argv[5]), number(argv[6]), static_cast<std::uint32_t>(number(argv[7])),
            std::strtod(argv[8], nullptr), options);
    return 0;
  }
  if (mode == "floor" && argc == 7) {
    floor(argv[2], argv[3], number(argv[4]), number(argv[5]), static_cast<std::uint32_t>(number(argv[6])));
    return 0;
  }
  if (mode == "breakdown" && argc == 4) {
    breakdown(argv[2], number(argv[3]));
    return 0;
  }
  if (mode == "reference" && argc == 5) {
    reference_pass(argv[2], number(argv[3]), static_cast<std::uint32_t>(number(argv[4])));
    return 0;
  }
  if (mode == "stage1" && (argc == 7 || (argc == 8 && std::string_view(argv[7]) == "gzip-both-strands"))) {
    // As the design runs it: gzip files read, k-mers removed on both strands.
    const norvane::regions::DiscoveryOptions options{.both_strands = argc == 8, .read_gzip = argc == 8};
    stage1(argv[2], argv[3], number(argv[4]), number(argv[5]), static_cast<std::uint32_t>(number(argv[6])), options);
    return 0;
  }
  if ((mode == "subtract" && argc == 6) || (mode == "scan" && argc == 8)) {
    const std::uint64_t k = number(argv[4]);
    KmerSet candidates = reference_pass(argv[2], k, static_cast<std::uint32_t>(number(argv[5])));
    subtraction(candidates, argv[3], k);
    if (mode == "subtract") return 0;
    const std::filesystem::path out = argv[7];
    const auto start = Clock::now();
    auto contigs = norvane::regions::process_reference_contigs(
        argv[2], candidates, k, number(argv[6]), (out / "regions.txt").string(), (out / "regions.fa").string());
    if (!contigs) fail(contigs.error().message());
    std::uint64_t regions = 0;
    for (const auto& contig : *contigs) regions += contig.regions.size();
    report("scan_seconds", seconds_since(start));
    report("regions", regions);
    return 0;
  }
  std::fprintf(stderr,
               "usage: regions_bench generate DIR [BASES] [GENOMES] [SEED]\n"
               "       regions_bench generate-from FASTA DIR GENOMES [SEED]\n"
               "       regions_bench include REFERENCE INCLUDE_DIR COMPARISON_DIR K THREADS MAX_ABUNDANCE QUORUM "
               "[gzip-both-strands]\n"
               "       regions_bench floor REFERENCE COMPARISON_DIR K THREADS MAX_ABUNDANCE\n"
               "       regions_bench breakdown FASTA K\n"
               "       regions_bench reference REFERENCE K MAX_ABUNDANCE\n"
               "       regions_bench subtract REFERENCE COMPARISON_DIR K MAX_ABUNDANCE\n"
               "       regions_bench stage1 REFERENCE COMPARISON_DIR K THREADS MAX_ABUNDANCE [gzip-both-strands]\n"
               "       regions_bench scan REFERENCE COMPARISON_DIR K MAX_ABUNDANCE MIN_LENGTH "
               "OUT_DIR\n");
  return 2;
}
