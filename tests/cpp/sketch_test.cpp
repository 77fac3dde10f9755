// Genome sketches: the hash pinned to its published values, every sketch against the definition
// written out base by base on any pool size, gzip input, failures in list order, the k and scale
// refused; and the files sketched in shares, as between processes, and joined in file order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.hpp"
#include "parallel/global_pool.hpp"
#include "sketch/kmer_sketch.hpp"
#include "sketch/sketch_run.hpp"
#include "sketch/sketch_shares.hpp"
#include "support/test_support.hpp"

namespace norvane::sketch {
namespace {

namespace fs = std::filesystem;
using Sketch = std::vector<std::uint64_t>;
using Record = seqio::FastaRecord;

TEST(KmerHash, IsSplitmix64OutputForTheCode) {
  // The first outputs of splitmix64 seeded with 1234567, as its reference implementation prints
  // them: output n is the hash of the seed plus n times the increment.
  const std::uint64_t expected[] = {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                                    4593380528125082431ull, 16408922859458223821ull};
  std::uint64_t state = 1234567;
  for (const std::uint64_t value : expected) {
    EXPECT_EQ(kmer_hash(state), value);
    state += 0x9E3779B97F4A7C15ull;
  }
}

// The sketch of a file's records by the definition: every window of k bytes that are all bases,
// its code and its reverse complement's spelt out base by base, the smaller of the two hashed, kept
// when hash * scale < 2^64.
Sketch model_sketch(const std::vector<Record>& records, std::uint64_t k, std::uint64_t scale) {
  const auto value_of = [](char base) {  // A 0, C 1, G 2, T 3 in either case; npos for any other byte
    return std::string_view("ACGT").find(static_cast<char>(std::toupper(static_cast<unsigned char>(base))));
  };
  Sketch kept;
  for (const auto& [header, sequence] : records) {
    for (std::size_t start = 0; start + k <= sequence.size(); ++start) {
      std::uint64_t forward = 0, reverse = 0;
      bool bases_only = true;
      for (std::size_t i = 0; i < k && bases_only; ++i) {
        const std::size_t value = value_of(sequence[start + i]);
        const std::size_t mirrored = value_of(sequence[start + k - 1 - i]);
        bases_only = value != std::string_view::npos && mirrored != std::string_view::npos;
        forward = forward * 4 + value;
        reverse = reverse * 4 + (3 - mirrored);  // A-T, C-G: the complement of value v is 3 - v
      }
      if (!bases_only) continue;
      const std::uint64_t hash = kmer_hash(std::min(forward, reverse));
      if (static_cast<unsigned __int128>(hash) * scale < (static_cast<unsigned __int128>(1) << 64))
        kept.push_back(hash);
    }
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

using testing::random_bases;

using testing::fasta;

Result<std::vector<Sketch>> run_quietly(const SketchArgs& args) {
  Result<std::vector<Sketch>> result = std::unexpected(IoError::other("not run"));
  const testing::CapturedOutput output = testing::capture_output([&] { result = sketch_genomes(args); });
  EXPECT_TRUE(output.out.empty() && output.err.empty()) << "a sketch prints nothing";
  return result;
}

// Generated genomes of several records: mixed case, N runs, other letters, records shorter than k
// and empty ones; one large genome holding its sequence twice and once reverse-complemented, so that
// duplicates are dropped on the way; plain and gzip files and a file without records.
class SketchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937_64 random(11);
    for (int f = 0; f < 6; ++f) {
      std::vector<Record> records;
      for (int r = 0; r < 1 + f % 3; ++r)
        records.emplace_back("g" + std::to_string(f) + "_" + std::to_string(r),
                             random_bases(random, 2000 + random() % 3000, "ACGTACGTACGTacgtN-R"));
      records.emplace_back("short", random_bases(random, 1 + random() % 25, "ACGTacgt"));
      records.emplace_back("empty", "");
      add(records, f % 2 == 1);
    }
    add({}, false);
    const std::string large = random_bases(random, 60000);
    std::string reverse(large.rbegin(), large.rend());
    for (char& c : reverse) c = "TGCA"[std::string_view("ACGT").find(c)];
    add({{"large", large}, {"again", large}, {"reverse", reverse}}, true);
  }

  void add(const std::vector<Record>& records, bool gzip) {
    const std::string name = "genome" + std::to_string(args_.genome_files.size()) + (gzip ? ".fa.gz" : ".fa");
    args_.genome_files.push_back(dir_.write(name, gzip ? testing::gzip_member(fasta(records)) : fasta(records)));
    records_.push_back(records);
  }

  std::vector<Sketch> model(std::uint64_t k, std::uint64_t scale) const {
    std::vector<Sketch> sketches;
    for (const auto& records : records_) sketches.push_back(model_sketch(records, k, scale));
    return sketches;
  }

  testing::ScratchDir dir_;
  SketchArgs args_;
  std::vector<std::vector<Record>> records_;  // each file's, in list order
};

TEST_F(SketchFiles, MatchesTheDefinition) {
  args_.num_threads = 2;
  const std::pair<std::uint64_t, std::uint64_t> settings[] = {
      // k, scale
      {1, 1}, {2, 3}, {7, 1}, {21, 1}, {21, 50}, {31, 3}, {31, 1}};
  for (const auto& [k, scale] : settings) {
    args_.k = k;
    args_.scale = scale;
    const auto result = run_quietly(args_);
    ASSERT_TRUE(result) << result.error().message();
    const std::vector<Sketch> expected = model(k, scale);
    ASSERT_EQ(*result, expected) << "k " << k << ", scale " << scale;
    if (k >= 21) {
      EXPECT_GT(expected.back().size(), 1000u);  // the large genome's: a real sample
    }
  }
}

TEST_F(SketchFiles, KeepsTheFractionAskedFor) {
  args_.num_threads = 2;
  args_.k = 21;
  args_.scale = 1;
  const std::size_t all = run_quietly(args_).value().back().size();
  EXPECT_EQ(all, 60000u - 20);  // every distinct k-mer of the large genome: random, none repeats
  args_.scale = 100;
  const std::size_t kept = run_quietly(args_).value().back().size();
  EXPECT_NEAR(static_cast<double>(kept), all / 100.0, 4 * std::sqrt(all / 100.0));
}

TEST_F(SketchFiles, FirstFailingFileInListOrder) {
  const std::string fifo = (dir_.path() / "pipe.fa").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir_.path() / "missing.fa").string();
  const std::string directory = dir_.path().string();
  const std::string truncated = dir_.write("cut.fa.gz", testing::gzip_member(">a\nACGTACGT\n").substr(0, 20));
  const std::string invalid = dir_.write("latin1.fa", ">a\nACGT\xE9\n");
  const std::string good = args_.genome_files.front();
  struct Case {
    std::vector<std::string> files;
    std::string failing;
    std::string message;
  };
  for (const Case& c : {
           Case{{good, missing, directory, fifo}, missing, "No such file or directory (os error 2)"},
           Case{{good, good, directory, missing}, directory, "Is a directory (os error 21)"},
           Case{{fifo, missing}, fifo, "not a regular file"},
           Case{{good, truncated, good, missing}, truncated, "truncated gzip data"},
           Case{{good, invalid, fifo}, invalid, "stream did not contain valid UTF-8"},
       }) {
    SketchArgs args = args_;
    args.genome_files = c.files;
    const auto result = run_quietly(args);
    ASSERT_FALSE(result) << c.failing;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_NE(result.error().note().find(c.failing), std::string::npos) << result.error().note();
  }
}

TEST(Sketch, NoFilesNoSketches) {
  const auto result = run_quietly(SketchArgs{});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
}

// Results do not depend on the pool's size or on the order in which files finish: each pool size
// runs in a process of its own.
class SketchOnPoolSize : public SketchFiles, public ::testing::WithParamInterface<int> {};

TEST_P(SketchOnPoolSize, MatchesTheDefinition) {
  ASSERT_TRUE(parallel::build_global_pool(static_cast<std::uint64_t>(GetParam())));
  args_.num_threads = static_cast<std::uint64_t>(GetParam());
  args_.k = 15;
  args_.scale = 4;
  // More files than workers, so that they finish out of order; the large one first.
  std::rotate(args_.genome_files.rbegin(), args_.genome_files.rbegin() + 1, args_.genome_files.rend());
  std::rotate(records_.rbegin(), records_.rbegin() + 1, records_.rend());
  const auto result = run_quietly(args_);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, model(15, 4));
}

INSTANTIATE_TEST_SUITE_P(Workers, SketchOnPoolSize, ::testing::Values(1, 2, 4));

TEST(Sketch, RefusesKAndScaleOutsideTheirRanges) {
  struct Case {
    std::uint64_t k, scale;
    std::optional<std::string> problem;
  };
  for (const Case& c : {
           Case{0, 1000, "k must be from 1 to 31"},
           Case{32, 1000, "k must be from 1 to 31"},
           Case{21, 0, "scale must be at least 1 (1 keeps every k-mer)"},
           Case{1, 1, std::nullopt},
           Case{31, UINT64_MAX, std::nullopt},
       }) {
    const SketchArgs args{{}, c.k, c.scale, 1};
    EXPECT_EQ(sketch_problem(args), c.problem) << c.k << " " << c.scale;
    if (c.problem) {
      EXPECT_THROW((void)sketch_genomes(args), FatalError);
    }
  }
}

// Shares of `files_per_share` files sketched here, the last first, every job and result passing
// through the bytes that would cross between processes. With `send_twice` each share is sent again
// and what the merge says of it is kept.
class SharesSketchedHere : public SketchShareDispatcher {
 public:
  explicit SharesSketchedHere(std::size_t files_per_share, bool send_twice = false)
      : files_per_share_(files_per_share), send_twice_(send_twice) {}

  std::size_t shares_sent = 0;
  std::vector<std::string> refused;

 protected:
  void dispatch(const SketchShareJob& job, std::span<const std::string> paths, SketchShareMerge& merge) override {
    const SketchShareJob received = SketchShareJob::from_bytes(job.to_bytes()).value();
    for (std::size_t end = paths.size(); end > 0; ++shares_sent) {
      const std::size_t begin = end > files_per_share_ ? end - files_per_share_ : 0;
      const std::string sent = sketch_share(received, paths.subspan(begin, end - begin), 2).to_bytes();
      if (auto problem = merge.take(begin, end - begin, sent)) fatal(*problem);
      if (send_twice_)
        if (auto problem = merge.take(begin, end - begin, sent)) refused.push_back(*problem);
      end = begin;
    }
  }

 private:
  std::size_t files_per_share_;
  bool send_twice_;
};

TEST_F(SketchFiles, SharesJoinedInFileOrderGiveTheSketchesOfTheLocalRun) {
  args_.num_threads = 2;
  args_.k = 15;
  args_.scale = 4;
  const auto local = run_quietly(args_);
  ASSERT_TRUE(local) << local.error().message();
  for (const std::size_t files_per_share : {1, 3, 100}) {
    SharesSketchedHere shares(files_per_share);
    EXPECT_EQ(sketch_genomes(args_, shares), *local) << files_per_share;
  }
  // Every share sent twice: the merge refuses each second copy, and the sketches stay the same.
  SharesSketchedHere twice(2, true);
  EXPECT_EQ(sketch_genomes(args_, twice), *local);
  EXPECT_EQ(twice.refused,
            std::vector<std::string>(twice.shares_sent, "a worker sent a share of the genome files twice"));
  // No files: nothing to hand out, no sketches.
  SharesSketchedHere none(1);
  EXPECT_EQ(sketch_genomes(SketchArgs{}, none), std::vector<Sketch>{});
  EXPECT_EQ(none.shares_sent, 0u);
  args_.k = 32;
  EXPECT_THROW((void)sketch_genomes(args_, none), FatalError);
}

TEST_F(SketchFiles, SharesFailWithTheFirstFileThatCannotBeReadInFileOrder) {
  const std::string invalid = dir_.write("latin1.fa", ">a\nACGT\xE9\n");
  const std::string missing = (dir_.path() / "missing.fa").string();
  struct Case {
    const char* name;
    std::vector<std::size_t> at;  // where the unreadable files are inserted: invalid, then missing
    std::size_t files_per_share;
    std::string failing;
  };
  const std::size_t n = args_.genome_files.size();
  for (const Case& c : {
           Case{"the earlier share comes back last", {2, n + 1}, 1, invalid},
           Case{"both in one share", {2, 3}, 100, invalid},
           Case{"the missing file first", {n, 1}, 2, missing},
       }) {
    SketchArgs broken = args_;
    broken.genome_files.insert(broken.genome_files.begin() + static_cast<std::ptrdiff_t>(c.at[0]), invalid);
    broken.genome_files.insert(broken.genome_files.begin() + static_cast<std::ptrdiff_t>(c.at[1]), missing);
    const auto expected = run_quietly(broken);
    ASSERT_FALSE(expected) << c.name;
    SharesSketchedHere shares(c.files_per_share);
    const auto spread = sketch_genomes(broken, shares);
    ASSERT_FALSE(spread) << c.name;
    EXPECT_EQ(spread.error(), expected.error()) << c.name;
    EXPECT_NE(spread.error().note().find(c.failing), std::string::npos) << c.name << ": " << spread.error().note();
  }
}

TEST(SketchShareMerge, RefusesWhatIsNoShareOfTheFiles) {
  const auto of = [](std::vector<Sketch> sketches) { return SketchShareResult{std::move(sketches)}.to_bytes(); };
  const std::string failed = SketchShareResult{std::unexpected(IoError::other("unreadable"))}.to_bytes();
  SketchShareMerge merge(4);
  EXPECT_EQ(merge.take(0, 1, SketchShareJob{}.to_bytes()),
            "a worker sent a result of another kind: sketch share result bytes are malformed: not a sketch share "
            "result of this version");
  EXPECT_EQ(merge.take(0, 2, of({{1, 2}})), "a worker sent 1 sketch(es) for a share of 2 file(s)");
  EXPECT_EQ(merge.take(1, 0, of({})), "a worker sent a share of no files");
  EXPECT_EQ(merge.take(1, 2, of({{5}, {}})), std::nullopt);
  EXPECT_EQ(merge.take(2, 2, failed), "a worker sent a share of the genome files twice");
  EXPECT_EQ(merge.take(3, 2, failed),
            "a worker sent a share past the end of the genome files: 2 file(s) from index 3 on, of 4");
  EXPECT_EQ(merge.missing(),
            "the workers' shares do not cover the genome files: no share holds the file at index 0 of 4");
  EXPECT_EQ(merge.take(0, 1, of({{9}})), std::nullopt);
  EXPECT_EQ(merge.take(3, 1, of({{3, 4}})), std::nullopt);
  EXPECT_EQ(merge.missing(), std::nullopt);
  EXPECT_EQ(std::move(merge).sketches(), (std::vector<Sketch>{{9}, {5}, {}, {3, 4}}));
}

TEST(SketchShareBytes, JobsAndResultsArriveWholeOrAreRefused) {
  const SketchShareJob job{31, UINT64_MAX};
  EXPECT_EQ(SketchShareJob::from_bytes(job.to_bytes()).value(), job);
  const SketchShareResult found{std::vector<Sketch>{{0, 7, UINT64_MAX}, {}}};
  EXPECT_EQ(SketchShareResult::from_bytes(found.to_bytes()).value(), found);
  const SketchShareResult failed{std::unexpected(IoError::from_os(2).about("opening", "x.fa"))};
  const SketchShareResult received = SketchShareResult::from_bytes(failed.to_bytes()).value();
  EXPECT_EQ(received, failed);
  EXPECT_EQ(received.sketches.error().os_code(), 2);
  EXPECT_EQ(received.sketches.error().note(), "while opening \"x.fa\"");

  const std::string bytes = found.to_bytes();
  std::string error_out_of_range = failed.to_bytes();
  error_out_of_range[16 + 4] = 1;  // the error number's fifth byte: above 32 bits
  struct Case {
    const char* name;
    bool job;  // read as a job, else as a result
    std::string bytes;
    std::string error;
  };
  const std::string cut = "sketch share result bytes are malformed: length does not match the header";
  for (const Case& c : {
           Case{"a result cut short", false, bytes.substr(0, bytes.size() - 1), cut},
           Case{"a result with a byte more", false, bytes + "x", cut},
           Case{"a count past the bytes", false, bytes.substr(0, 16) + std::string(8, '\xFF'), cut},
           Case{"an error number out of range", false, error_out_of_range,
                "sketch share result bytes are malformed: an error number out of range"},
           Case{"a job as a result", false, job.to_bytes(),
                "sketch share result bytes are malformed: not a sketch share result of this version"},
           Case{"a job cut short", true, job.to_bytes().substr(0, 12),
                "sketch job bytes are malformed: length does not match the header"},
           Case{"a result as a job", true, bytes, "sketch job bytes are malformed: not a sketch job of this version"},
       }) {
    const std::string why = c.job ? SketchShareJob::from_bytes(c.bytes).error().message()
                                  : SketchShareResult::from_bytes(c.bytes).error().message();
    EXPECT_EQ(why, c.error) << c.name;
  }
}

}  // namespace
}  // namespace norvane::sketch
