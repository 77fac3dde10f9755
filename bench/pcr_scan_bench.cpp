// The in-silico PCR's search on one genome: what reading the file costs, what the rolling 2-bit code
// alone costs (the floor of any search, and a yardstick of the machine's speed at the moment), what
// the site search costs per base and thread, and what the whole run over the file costs.
//
//   pcr_scan_bench FILE [PAIRS] [REPEATS] [MAX_MISMATCHES] [PERFECT_3PRIME] [CODES]
//
// The pairs (default 100) are made from the genome: each pair's left primer is a stretch of it and its
// right primer the reverse complement of a stretch 200-1,000 bases downstream, 18-25 bases long, with
// 0-3 substitutions away from the 3' end, so that the pairs have products to find; every fourth pair
// is random bases instead. With CODES, each primer then has that many of its bases away from the 3'
// end turned into IUPAC codes that stand for them (N one time in four), as degenerate primers. The rule is the default
// one (3 mismatches, 2 perfect 3' bases, products of at most 3,000 bases) unless given. Times are the best of REPEATS
// runs (default 5) on one thread.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/bases.hpp"
#include "parallel/global_pool.hpp"
#include "pcr/pcr_run.hpp"
#include "pcr/primer_sites.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/input_file.hpp"

namespace {

using norvane::pcr::PcrPair;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<norvane::seqio::FastaRecord> read_records(const std::string& path) {
  auto file = norvane::seqio::InputFile::open(path, true);
  if (!file) {
    std::fprintf(stderr, "%s %s\n", file.error().message().c_str(), file.error().note().c_str());
    std::exit(1);
  }
  norvane::seqio::MultiFastaReader reader(std::move(*file));
  std::vector<norvane::seqio::FastaRecord> records;
  norvane::seqio::FastaRecord record;
  while (reader.next(record).value()) records.push_back(record);
  return records;
}

std::string reverse_complement(const std::string& bases) {
  std::string out(bases.rbegin(), bases.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
  return out;
}

// Upper-cased, anything else than A, C, G, T turned into A so that every primer can be searched.
std::string clean(std::string bases) {
  for (char& c : bases) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') c = 'A';
  }
  return bases;
}

std::string mutate(std::string primer, std::mt19937_64& random, std::uint32_t perfect_3prime) {
  const std::size_t substitutions = random() % 4;
  for (std::size_t s = 0; s < substitutions; ++s) {
    const std::size_t at = random() % (primer.size() - perfect_3prime);
    primer[at] = "ACGT"[(std::string_view("ACGT").find(primer[at]) + 1 + random() % 3) % 4];
  }
  return primer;
}

// The primer with `codes` bases outside the perfect 3' end, at distinct places, turned into codes
// that stand for them.
std::string degenerate(std::string primer, std::mt19937_64& random, std::uint32_t perfect_3prime, std::size_t codes) {
  const std::size_t room = primer.size() - perfect_3prime;
  for (std::size_t c = 0, tries = 0; c < std::min(codes, room) && tries < 1000; ++tries) {
    const std::size_t at = random() % room;
    if (norvane::kBaseValues[static_cast<unsigned char>(primer[at])] == norvane::kNotABase) continue;
    // The codes that hold each base: two-base, three-base, and N.
    static constexpr std::string_view kCodesOf[4] = {"RWMDHV", "YSMBHV", "RSKBDV", "YWKBDH"};
    const std::string_view holding = kCodesOf[norvane::kBaseValues[static_cast<unsigned char>(primer[at])]];
    primer[at] = random() % 4 == 0 ? 'N' : holding[random() % holding.size()];
    ++c;
  }
  return primer;
}

std::vector<PcrPair> make_pairs(const std::string& genome, std::size_t count, std::uint32_t perfect_3prime,
                                std::size_t codes) {
  std::mt19937_64 random(11);
  std::vector<PcrPair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t left_length = 18 + random() % 8, right_length = 18 + random() % 8;
    PcrPair pair;
    pair.id = "pair" + std::to_string(i);
    if (i % 4 == 3) {
      for (std::size_t b = 0; b < left_length; ++b) pair.left_primer += "ACGT"[random() % 4];
      for (std::size_t b = 0; b < right_length; ++b) pair.right_primer += "ACGT"[random() % 4];
    } else {
      const std::size_t at = random() % (genome.size() - 2000);
      const std::size_t product = 200 + random() % 800;
      pair.left_primer = mutate(clean(genome.substr(at, left_length)), random, perfect_3prime);
      pair.right_primer = mutate(reverse_complement(clean(genome.substr(at + product - right_length, right_length))),
                                 random, perfect_3prime);
    }
    if (codes > 0) {
      pair.left_primer = degenerate(pair.left_primer, random, perfect_3prime, codes);
      pair.right_primer = degenerate(pair.right_primer, random, perfect_3prime, codes);
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// The rolling 2-bit code over every record and nothing else: the floor under any search that reads
// each base once, and a yardstick for how fast the machine runs at the moment.
std::uint64_t rolling_code_only(const std::vector<norvane::seqio::FastaRecord>& records) {
  std::uint64_t sum = 0;
  for (const auto& record : records) {
    std::uint64_t code = 0;
    for (const char c : record.sequence) {
      code = (code << 2) | (norvane::kBaseValues[static_cast<unsigned char>(c)] & 3);
      sum += code & 0xfff;
    }
  }
  return sum;
}

// The site search over every record in memory, in seconds; `sites` is set to the sites found.
double search_seconds(const norvane::pcr::PrimerIndex& index, const std::vector<norvane::seqio::FastaRecord>& records,
                      std::size_t& sites) {
  norvane::pcr::RecordSites found;
  sites = 0;
  const Clock::time_point start = Clock::now();
  for (const auto& record : records) {
    found.clear();
    index.find_sites(record.sequence, found);
    sites += found.sites.size();
  }
  return seconds_since(start);
}

struct NamedLayout {
  const char* name;
  norvane::pcr::SeedLayout layout;
};
constexpr std::array<NamedLayout, 2> kLayouts{{{"gapped tables only:", norvane::pcr::SeedLayout::Gapped},
                                               {"contiguous table only:", norvane::pcr::SeedLayout::Contiguous}}};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [PAIRS] [REPEATS] [MAX_MISMATCHES] [PERFECT_3PRIME] [CODES]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const std::size_t pair_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  norvane::pcr::PcrRule rule;
  if (argc > 4) rule.max_mismatches = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  if (argc > 5) rule.perfect_3prime = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const std::size_t codes = argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 0;

  const std::vector<norvane::seqio::FastaRecord> records = read_records(path);
  std::size_t bases = 0;
  for (const auto& record : records) bases += record.sequence.size();
  const std::vector<PcrPair> pairs = make_pairs(records.front().sequence, pair_count, rule.perfect_3prime, codes);
  if (auto problem = norvane::pcr::pairs_problem(pairs, rule)) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 1;
  }

  double read_best = 1e300, code_best = 1e300, index_best = 1e300, scan_best = 1e300, run_best = 1e300;
  std::array<double, kLayouts.size()> layout_best;
  layout_best.fill(1e300);
  std::array<std::size_t, kLayouts.size()> layout_sites{};
  std::uint64_t code_sum = 0;
  std::size_t sites = 0, products = 0;
  for (int r = 0; r < repeats; ++r) {
    Clock::time_point start = Clock::now();
    (void)read_records(path);
    read_best = std::min(read_best, seconds_since(start));

    start = Clock::now();
    code_sum += rolling_code_only(records);
    code_best = std::min(code_best, seconds_since(start));

    start = Clock::now();
    const norvane::pcr::PrimerIndex index(pairs, rule);
    index_best = std::min(index_best, seconds_since(start));

    scan_best = std::min(scan_best, search_seconds(index, records, sites));
    for (std::size_t layout = 0; layout < kLayouts.size(); ++layout) {
      const norvane::pcr::PrimerIndex forced(pairs, rule, norvane::pcr::SeedCutting::Fastest, kLayouts[layout].layout);
      layout_best[layout] = std::min(layout_best[layout], search_seconds(forced, records, layout_sites[layout]));
    }
  }
  (void)norvane::parallel::build_global_pool(1);
  for (int r = 0; r < repeats; ++r) {
    norvane::pcr::PcrArgs args{
        .pairs = pairs, .genome_files = {path}, .rule = rule, .show_progress = false, .layout = {}};
    const Clock::time_point start = Clock::now();
    auto result = norvane::pcr::find_pcr_products(args);
    run_best = std::min(run_best, seconds_since(start));
    if (!result) {
      std::fprintf(stderr, "%s %s\n", result.error().message().c_str(), result.error().note().c_str());
      return 1;
    }
    products = result->size();
  }
  std::printf(
      "genome %s: %zu records, %.2f Mbp; %zu pairs, %zu distinct primers, %zu codes each; %u mismatches, %u perfect "
      "3' bases\n",
      path.c_str(), records.size(), bases / 1e6, pairs.size(), norvane::pcr::PrimerIndex(pairs, rule).primer_count(),
      codes, rule.max_mismatches, rule.perfect_3prime);
  std::printf("reading the file:         %7.3f s  %6.2f ns/base\n", read_best, read_best * 1e9 / bases);
  std::printf("rolling code alone:       %7.3f s  %6.2f ns/base  (checksum %llu)\n", code_best, code_best * 1e9 / bases,
              static_cast<unsigned long long>(code_sum % 1000));
  std::printf("building the index:       %7.4f s\n", index_best);
  const bool contiguous = norvane::pcr::PrimerIndex(pairs, rule).seed_layout() == norvane::pcr::SeedLayout::Contiguous;
  std::printf("site search (in memory):  %7.3f s  %6.2f ns/base  %zu sites  (%s tables)\n", scan_best,
              scan_best * 1e9 / bases, sites, contiguous ? "contiguous" : "gapped");
  for (std::size_t layout = 0; layout < kLayouts.size(); ++layout)
    std::printf("  %-22s  %7.3f s  %6.2f ns/base  %zu sites\n", kLayouts[layout].name, layout_best[layout],
                layout_best[layout] * 1e9 / bases, layout_sites[layout]);
  std::printf("whole run, one thread:    %7.3f s  %6.2f ns/base  %zu products\n", run_best, run_best * 1e9 / bases,
              products);
  return 0;
}
