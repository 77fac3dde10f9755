// A host genome to screen primers against: seeded, reproducible and human-like, written as one FASTA
// file. bench/host_pcr_bench.py searches the full-size host; the host-scale tests write small ones.
//
//   host_genome DIR [--size BASES] [--seed SEED] [--plain] [--plant TSV] [--threads N]
//   host_genome --describe [--size BASES] [--seed SEED]
//
// DIR/host.fa.gz (DIR/host.fa with --plain): 24 chromosomes, chr1 to chr22, chrX and chrY, in the
// proportions of the human ones and summing to BASES (default 3,100,000,000), 60 bases a line,
// gzip level 1, one member per chromosome so that the chromosomes are made and compressed on N
// threads (default 2). The same size and seed write the same bytes, whatever N.
// DIR/features.tsv: every feature placed, in file order (0-based, half-open).
// DIR/repeats.fa: the consensus of each repeat family.
// DIR/recipe.txt: the line --describe prints, written last: a folder whose recipe.txt matches is
// complete and need not be written again.
//
// What a chromosome holds, on random bases with 41 % GC:
//   - N runs: a telomere at each end (10 kb, at most 1 % of the chromosome), a centromere of 0.6 %
//     to 2 % of the chromosome a quarter to 45 % along it, gaps of 10 to 100 kb (one per 40 Mbp)
//     and short runs of 1 to 200 N (one per Mbp);
//   - repeat copies, soft-masked (lower case), on either strand, each diverged from its family's
//     consensus by 5 % to 20 % (substitutions, and insertions and deletions of 1 to 3 bases): three
//     families of 300 bases, whole copies with a poly-A tail (one copy per 4 kb), and two of 6 kb
//     whose copies are mostly cut at their 5' end (one per 30 kb): about 720,000 copies in 3.1 Gbp,
//     a sixth of the bases;
//   - microsatellites, soft-masked: a unit of 1 to 6 bases repeated over 20 to 150 bases with 2 %
//     substitutions (one per 12 kb): about 210,000.
// --plant TSV writes given text over the generated bases (lines "record<TAB>start<TAB>text", "#"
// comments), after the features: the tests put primer sites where the features table says.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_random.hpp"

namespace {

using norvane::bench::Random;

constexpr int kRecipe = 1;  // raised whenever the same size and seed would write another genome
constexpr std::uint64_t kDefaultSize = 3'100'000'000;
constexpr std::uint64_t kMinSize = 1'000'000;
constexpr std::uint64_t kMaxSize = 10'000'000'000;  // a chromosome is held whole, a few at a time
constexpr std::size_t kLineWidth = 60;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "host_genome: %s\n", message.c_str());
  std::exit(1);
}

// The human chromosomes' sizes in Mbp (chr1 to chr22, chrX, chrY), scaled to the host's size.
constexpr std::array<std::uint64_t, 24> kHumanMbp = {249, 242, 198, 190, 182, 171, 159, 145, 138, 134, 135, 133,
                                                     114, 107, 102, 90,  83,  80,  59,  64,  47,  51,  156, 57};

struct Chromosome {
  std::string name;
  std::uint64_t length;
};

std::vector<Chromosome> chromosomes_of(std::uint64_t size) {
  std::uint64_t human = 0;
  for (auto mbp : kHumanMbp) human += mbp;
  std::vector<Chromosome> out;
  std::uint64_t placed = 0;
  for (std::size_t i = 0; i < kHumanMbp.size(); ++i) {
    std::string name = i < 22 ? "chr" + std::to_string(i + 1) : i == 22 ? "chrX" : "chrY";
    // the last takes what rounding left, so that the sizes sum to `size` exactly
    const std::uint64_t length = i + 1 < kHumanMbp.size()
                                     ? static_cast<std::uint64_t>(static_cast<double>(size) * kHumanMbp[i] / human)
                                     : size - placed;
    placed += length;
    out.push_back({std::move(name), length});
  }
  return out;
}

struct Family {
  std::string name;
  std::string consensus;  // upper case
  bool long_copies;       // copies of a long family are mostly cut at their 5' end; short ones get a poly-A tail
};

std::vector<Family> families_of(std::uint64_t seed) {
  Random random(seed ^ 0x5EEDFA111E5ULL);
  std::vector<Family> families;
  for (int i = 1; i <= 3; ++i) families.push_back({"short_" + std::to_string(i), std::string(300, 'A'), false});
  for (int i = 1; i <= 2; ++i) families.push_back({"long_" + std::to_string(i), std::string(6000, 'A'), true});
  for (auto& family : families)
    for (char& c : family.consensus) c = random.base();
  return families;
}

char complement(char c) {
  switch (c) {
    case 'A':
      return 'T';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    case 'T':
      return 'A';
    case 'a':
      return 't';
    case 'c':
      return 'g';
    case 'g':
      return 'c';
    case 't':
      return 'a';
    default:
      return c;
  }
}

void reverse_complement(std::string& text) {
  std::reverse(text.begin(), text.end());
  for (char& c : text) c = complement(c);
}

void to_lower(std::string& text) {
  for (char& c : text) c = static_cast<char>(c | 0x20);
}

// Bases at 41 % GC, eight from each draw: a byte picks one of 256 weighted letters.
class Background {
 public:
  Background() {
    std::size_t at = 0;
    for (const auto& [base, count] : {std::pair{'A', 75}, {'C', 53}, {'G', 52}, {'T', 76}})
      for (int n = 0; n < count; ++n) letters_[at++] = base;
  }
  void fill(Random& random, char* out, std::size_t count) const {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      std::uint64_t bits = random.next();
      for (int b = 0; b < 8; ++b, bits >>= 8) out[i + b] = letters_[bits & 0xFF];
    }
    for (std::uint64_t bits = random.next(); i < count; ++i, bits >>= 8) out[i] = letters_[bits & 0xFF];
  }

 private:
  std::array<char, 256> letters_{};
};

// `text` diverged by `divergence` edits a base: 85 % substitutions, the rest insertions and deletions
// of 1 to 3 bases.
std::string diverged(Random& random, std::string_view text, double divergence) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t at = 0;
  for (;;) {
    const std::uint64_t gap = random.gap(divergence);
    if (gap >= text.size() - at) break;
    out.append(text, at, gap);
    at += gap;
    const std::uint64_t kind = random.below(100);
    if (kind < 85) {
      const std::size_t value = std::string_view("ACGT").find(text[at]);
      out += "ACGT"[(value + 1 + random.below(3)) % 4];
      ++at;
    } else if (kind < 92) {
      for (std::uint64_t n = random.between(1, 3); n > 0; --n) out += random.base();
    } else {
      at = std::min<std::size_t>(text.size(), at + random.between(1, 3));
    }
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

struct Feature {
  std::uint64_t start, end;
  std::string kind;  // telomere, centromere, gap, n_run, repeat, microsatellite, planted
  std::string name;  // the repeat family or the microsatellite's unit; "-" for the others
  char strand = '.';
  double divergence = -1;  // percent, for repeat copies
};

struct FeatureKind {
  const char* kind;
  double rate;  // a base
};

// The features placed between the N runs that every chromosome has, and how often each comes.
constexpr std::array<FeatureKind, 5> kScattered = {{
    {"short_repeat", 1.0 / 4'000},
    {"long_repeat", 1.0 / 30'000},
    {"microsatellite", 1.0 / 12'000},
    {"n_run", 1.0 / 1'000'000},
    {"gap", 1.0 / 40'000'000},
}};

class ChromosomeMaker {
 public:
  ChromosomeMaker(const std::vector<Family>& families, std::uint64_t seed, std::size_t index)
      : families_(families), random_(seed * 0x9E3779B97F4A7C15ULL + index + 1) {}

  // The chromosome's bases and its features, in order.
  std::string make(std::uint64_t length, std::vector<Feature>& features) {
    std::string bases(length, 'N');
    background_.fill(random_, bases.data(), length);
    const std::uint64_t telomere = std::min<std::uint64_t>(10'000, length / 100);
    const std::uint64_t centromere =
        static_cast<std::uint64_t>(static_cast<double>(length) * random_.uniform(0.006, 0.02));
    const std::uint64_t centromere_start =
        static_cast<std::uint64_t>(static_cast<double>(length) * random_.uniform(0.25, 0.45));
    put_n(bases, features, 0, telomere, "telomere");
    scatter(bases, features, telomere, centromere_start);
    put_n(bases, features, centromere_start, centromere_start + centromere, "centromere");
    scatter(bases, features, centromere_start + centromere, length - telomere);
    put_n(bases, features, length - telomere, length, "telomere");
    return bases;
  }

 private:
  static void put_n(std::string& bases, std::vector<Feature>& features, std::uint64_t start, std::uint64_t end,
                    const char* kind) {
    std::fill(bases.begin() + static_cast<std::ptrdiff_t>(start), bases.begin() + static_cast<std::ptrdiff_t>(end),
              'N');
    features.push_back({start, end, kind, "-"});
  }

  // Places features one after the other in [start, end), with random gaps of background between.
  void scatter(std::string& bases, std::vector<Feature>& features, std::uint64_t start, std::uint64_t end) {
    double total = 0;
    for (const auto& kind : kScattered) total += kind.rate;
    std::uint64_t at = start;
    for (;;) {
      const std::uint64_t gap = random_.gap(total);
      if (gap >= end - at) return;
      at += gap;
      double pick = random_.uniform() * total;
      std::size_t kind = 0;
      while (kind + 1 < kScattered.size() && pick >= kScattered[kind].rate) pick -= kScattered[kind++].rate;
      Feature feature{at, at, kScattered[kind].kind, "-"};
      std::string text = feature_text(feature, end - at);
      if (text.size() > end - at) return;
      bases.replace(at, text.size(), text);
      feature.end = at + text.size();
      at = feature.end;
      features.push_back(std::move(feature));
    }
  }

  // The text of one feature, filling in its name, strand and divergence; `room` caps the N runs.
  std::string feature_text(Feature& feature, std::uint64_t room) {
    const std::string_view kind = feature.kind;
    if (kind == "n_run" || kind == "gap") {
      const std::uint64_t length =
          kind == "gap" ? std::min(random_.between(10'000, 100'000), room / 2 + 1) : random_.between(1, 200);
      return std::string(length, 'N');
    }
    if (kind == "microsatellite") {
      std::string unit(random_.between(1, 6), 'A');
      for (char& c : unit) c = random_.base();
      std::string text;
      for (std::uint64_t length = random_.between(20, 150); text.size() < length;)
        text += unit[text.size() % unit.size()];
      text = diverged(random_, text, 0.02);
      feature.name = unit;
      to_lower(text);
      return text;
    }
    const bool long_copy = kind == "long_repeat";
    const std::size_t first = long_copy ? 3 : 0;
    const Family& family = families_[first + random_.below(long_copy ? 2 : 3)];
    std::string_view consensus = family.consensus;
    if (long_copy && random_.below(100) >= 15) consensus = consensus.substr(random_.below(consensus.size() - 300));
    feature.kind = "repeat";
    feature.name = family.name;
    feature.divergence = random_.uniform(0.05, 0.20);
    std::string text = diverged(random_, consensus, feature.divergence);
    feature.divergence *= 100;
    if (!long_copy) text.append(random_.between(8, 40), 'A');
    feature.strand = random_.below(2) ? '-' : '+';
    if (feature.strand == '-') reverse_complement(text);
    to_lower(text);
    return text;
  }

  const std::vector<Family>& families_;
  Random random_;
  Background background_;
};

struct Plant {
  std::uint64_t start;
  std::string text;
};

std::map<std::string, std::vector<Plant>> read_plants(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path + ": " + std::strerror(errno));
  std::map<std::string, std::vector<Plant>> plants;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t'), second = line.find('\t', tab + 1);
    const std::string where = path + " line " + std::to_string(number);
    if (tab == std::string::npos || second == std::string::npos) fail(where + ": expected record<TAB>start<TAB>text");
    char* end = nullptr;
    const std::string start = line.substr(tab + 1, second - tab - 1);
    const std::uint64_t at = std::strtoull(start.c_str(), &end, 10);
    if (start.empty() || *end != '\0') fail(where + ": the start must be a whole number, not '" + start + "'");
    std::string text = line.substr(second + 1);
    for (char c : text)
      if (!std::isalpha(static_cast<unsigned char>(c))) fail(where + ": the text must be letters");
    plants[line.substr(0, tab)].push_back({at, std::move(text)});
  }
  return plants;
}

void apply_plants(std::string& bases, const std::vector<Plant>& plants, std::vector<Feature>& features) {
  for (const auto& plant : plants) {
    bases.replace(plant.start, plant.text.size(), plant.text);
    features.push_back({plant.start, plant.start + plant.text.size(), "planted", "-"});
  }
  std::stable_sort(features.begin(), features.end(),
                   [](const Feature& a, const Feature& b) { return a.start < b.start; });
}

// The FASTA text of one record, plain or as one gzip member.
class RecordWriter {
 public:
  explicit RecordWriter(bool compress) : compress_(compress) {
    if (!compress_) return;
    if (deflateInit2(&stream_, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2 failed");
  }
  ~RecordWriter() {
    if (compress_) deflateEnd(&stream_);
  }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  std::string write(const std::string& header, const std::string& bases) {
    std::string text = '>' + header + '\n';
    text.reserve(kChunk + kLineWidth + 1);
    for (std::size_t at = 0; at < bases.size(); at += kLineWidth) {
      text.append(bases, at, kLineWidth);
      text += '\n';
      if (text.size() >= kChunk) {
        add(text, false);
        text.clear();
      }
    }
    add(text, true);
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;

  void add(const std::string& text, bool last) {
    if (!compress_) {
      out_ += text;
      return;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      const std::size_t before = out_.size();
      out_.resize(before + kChunk);
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data() + before);
      stream_.avail_out = static_cast<uInt>(kChunk);
      const int status = deflate(&stream_, flush);
      out_.resize(before + kChunk - stream_.avail_out);
      if (status == Z_STREAM_END || (flush == Z_NO_FLUSH && stream_.avail_out != 0)) return;
      if (status != Z_OK && status != Z_BUF_ERROR) fail("deflate failed");
    }
  }

  bool compress_;
  z_stream stream_{};
  std::string out_;
};

struct Options {
  std::filesystem::path dir;
  std::uint64_t size = kDefaultSize;
  std::uint64_t seed = 1;
  bool plain = false;
  bool describe = false;
  std::string plant;
  unsigned threads = 2;
};

std::string recipe_line(const Options& options) {
  return "host_genome recipe " + std::to_string(kRecipe) + ", size " + std::to_string(options.size) + ", seed " +
         std::to_string(options.seed);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) fail("cannot write " + path.string() + ": " + std::strerror(errno));
}

std::string feature_rows(const std::string& record, const std::vector<Feature>& features) {
  std::string rows;
  char divergence[32];
  for (const auto& f : features) {
    if (f.divergence >= 0)
      std::snprintf(divergence, sizeof divergence, "%.1f", f.divergence);
    else
      std::snprintf(divergence, sizeof divergence, "-");
    rows += record + '\t' + std::to_string(f.start) + '\t' + std::to_string(f.end) + '\t' + f.kind + '\t' + f.name +
            '\t' + f.strand + '\t' + divergence + '\n';
  }
  return rows;
}

int write_host(const Options& options) {
  const auto chromosomes = chromosomes_of(options.size);
  const auto families = families_of(options.seed);
  std::map<std::string, std::vector<Plant>> plants;
  if (!options.plant.empty()) plants = read_plants(options.plant);
  for (const auto& [record, planted] : plants) {  // checked before anything is written
    const auto chromosome =
        std::find_if(chromosomes.begin(), chromosomes.end(), [&](const Chromosome& c) { return c.name == record; });
    if (chromosome == chromosomes.end()) fail("planted text names no record of the host: '" + record + "'");
    for (const auto& plant : planted)
      if (plant.start > chromosome->length || plant.text.size() > chromosome->length - plant.start)
        fail("a planted text at " + record + ":" + std::to_string(plant.start) + " ends past the record's " +
             std::to_string(chromosome->length) + " bases");
  }

  std::error_code error;
  std::filesystem::create_directories(options.dir, error);
  if (error) fail("cannot create " + options.dir.string() + ": " + error.message());
  std::filesystem::remove(options.dir / "recipe.txt", error);
  std::string repeats;
  for (const auto& family : families) {
    repeats += '>' + family.name + " consensus, " + std::to_string(family.consensus.size()) + " bases\n";
    for (std::size_t at = 0; at < family.consensus.size(); at += kLineWidth)
      repeats += family.consensus.substr(at, kLineWidth) + '\n';
  }
  write_file(options.dir / "repeats.fa", repeats);

  // Workers make and format the chromosomes in any order; this thread writes them in file order.
  struct Done {
    std::string text, features;
    bool ready = false;
  };
  std::vector<Done> done(chromosomes.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t next = 0;
  auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mutex);
        if (next == chromosomes.size()) return;
        i = next++;
      }
      std::vector<Feature> features;
      std::string bases = ChromosomeMaker(families, options.seed, i).make(chromosomes[i].length, features);
      if (auto found = plants.find(chromosomes[i].name); found != plants.end())
        apply_plants(bases, found->second, features);
      std::string text =
          RecordWriter(!options.plain)
              .write(chromosomes[i].name + " generated host, seed " + std::to_string(options.seed), bases);
      std::string rows = feature_rows(chromosomes[i].name, features);
      std::lock_guard lock(mutex);
      done[i] = {std::move(text), std::move(rows), true};
      ready.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, options.threads); ++t) workers.emplace_back(work);

  const auto host = options.dir / (options.plain ? "host.fa" : "host.fa.gz");
  const auto partial = std::filesystem::path(host.string() + ".part");
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  if (!out) fail("cannot write " + partial.string() + ": " + std::strerror(errno));
  std::string table = "# record\tstart\tend\tkind\tname\tstrand\tdivergence\n";
  for (std::size_t i = 0; i < chromosomes.size(); ++i) {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return done[i].ready; });
    std::string text = std::move(done[i].text);
    table += done[i].features;
    done[i].features.clear();
    lock.unlock();
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
      fail("cannot write " + partial.string() + ": " + std::strerror(errno));
  }
  for (auto& worker : workers) worker.join();
  if (std::fclose(out) != 0) fail("cannot write " + partial.string() + ": " + std::strerror(errno));
  write_file(options.dir / "features.tsv", table);
  std::filesystem::rename(partial, host, error);
  if (error) fail("cannot rename " + partial.string() + ": " + error.message());
  std::filesystem::remove(options.dir / (options.plain ? "host.fa.gz" : "host.fa"), error);
  write_file(options.dir / "recipe.txt", recipe_line(options) + (options.plain ? ", plain" : "") +
                                             (options.plant.empty() ? "" : ", planted") + '\n');
  return 0;
}

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "host_genome: %s\n"
               "usage: host_genome DIR [--size BASES] [--seed SEED] [--plain] [--plant TSV] [--threads N]\n"
               "       host_genome --describe [--size BASES] [--seed SEED]\n",
               problem.c_str());
  std::exit(2);
}

std::uint64_t whole_number(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const std::uint64_t value = std::strtoull(text, &end, 10);
  if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0)
    usage(std::string(option) + " takes a whole number, not '" + text + "'");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--size")
      options.size = whole_number("--size", value());
    else if (arg == "--seed")
      options.seed = whole_number("--seed", value());
    else if (arg == "--threads")
      options.threads = static_cast<unsigned>(std::min<std::uint64_t>(whole_number("--threads", value()), 64));
    else if (arg == "--plant")
      options.plant = value();
    else if (arg == "--plain")
      options.plain = true;
    else if (arg == "--describe")
      options.describe = true;
    else if (arg.starts_with("-"))
      usage("unknown option " + std::string(arg));
    else if (options.dir.empty())
      options.dir = arg;
    else
      usage("one folder only");
  }
  if (options.size < kMinSize || options.size > kMaxSize)
    usage("--size must be " + std::to_string(kMinSize) + " to " + std::to_string(kMaxSize) + " bases");
  if (options.describe) {
    std::printf("%s\n", recipe_line(options).c_str());
    return 0;
  }
  if (options.dir.empty()) usage("no folder given");
  return write_host(options);
}
