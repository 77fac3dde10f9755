// The in-silico PCR run over genome files: results against the plain definition on any pool size,
// gzip input, failures in list order, and the pairs it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.hpp"
#include "parallel/global_pool.hpp"
#include "pcr/pcr_run.hpp"
#include "pcr/pcr_shares.hpp"
#include "seqio/fasta_reader.hpp"
#include "seqio/input_file.hpp"
#include "support/pcr_oracle.hpp"
#include "support/test_support.hpp"

namespace norvane::pcr {
namespace {

namespace fs = std::filesystem;
using testing::reverse_complement;

using testing::random_bases;

using testing::fasta;

// Every product of the files by the plain definition, each file read on its own.
std::vector<PcrProduct> oracle_products(const PcrArgs& args) {
  // Products are gathered file by file in list order and record by record within each file, with
  // the record index counted from 0 in each file; the run's results are compared to this exact
  // order with EXPECT_EQ on vectors.
  std::vector<PcrProduct> all;
  for (const std::string& path : args.genome_files) {
    seqio::MultiFastaReader reader(seqio::InputFile::open(path, true).value());
    seqio::FastaRecord record;
    // value() throws on a read error, so this oracle suits only files that read cleanly.
    for (std::uint64_t index = 0; reader.next(record).value(); ++index) {
      auto products =
          testing::oracle_record_products(record.sequence, args.pairs, args.rule, path, index, record.header);
      all.insert(all.end(), products.begin(), products.end());
    }
  }
  return all;
}

Result<std::vector<PcrProduct>> run_quietly(const PcrArgs& args, testing::CapturedOutput* output = nullptr) {
  // The error is overwritten when capture_output runs the lambda; it only gives the Result a value
  // to start from.
  Result<std::vector<PcrProduct>> result = std::unexpected(IoError::other("not run"));
  // Standard output and error are captured during the run, and the caller receives them only when
  // it passes `output`.
  const testing::CapturedOutput captured = testing::capture_output([&] { result = find_pcr_products(args); });
  if (output != nullptr) *output = captured;
  return result;
}

// Generated genomes with the pairs' sites planted on both strands, some of them with mismatches, in
// plain and gzip files, one with no record, one whose first record ends with a left site and whose
// second starts with a right site (the two never pair); and the lambda genomes of examples/.
class PcrRunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed keeps the primers, genomes and planted sites the same on every run, so a
    // failure repeats.
    std::mt19937_64 random(5);
    for (int p = 0; p < 6; ++p) {
      // Primers are 18 to 25 bases long: 18 plus a draw modulo 8.
      const std::string left = random_bases(random, 18 + random() % 8), right = random_bases(random, 18 + random() % 8);
      args_.pairs.push_back({"pair" + std::to_string(p), left, right});
    }
    // Both primers of this pair are pair 0's left primer, so the same sequence stands at both ends
    // of its products.
    args_.pairs.push_back({"twice", args_.pairs[0].left_primer, args_.pairs[0].left_primer});
    args_.rule.max_product = 1500;
    args_.num_threads = 2;
    for (int f = 0; f < 8; ++f) {
      std::vector<seqio::FastaRecord> records;
      for (std::uint64_t r = 0; r < 1 + random() % 3; ++r) {
        std::string sequence = random_bases(random, 3000 + random() % 3000);
        // Forty sites go into each record, each one a primer of a random pair, either the left or
        // the right, on either strand.
        for (int s = 0; s < 40; ++s) {
          const PcrPair& pair = args_.pairs[random() % args_.pairs.size()];
          std::string site = random() % 2 ? pair.left_primer : pair.right_primer;
          if (random() % 2) site = reverse_complement(site);
          // Zero to four letters are replaced, N among the replacements, so some sites exceed the
          // rule's mismatches and do not bind; the oracle decides which ones count.
          for (std::uint64_t k = random() % 5; k > 0; --k) site[random() % site.size()] = "ACGTN"[random() % 5];
          // The offset stays below the record's length minus the site's, so each site lies wholly
          // inside the record; later sites may overwrite earlier ones.
          sequence.replace(random() % (sequence.size() - site.size()), site.size(), site);
        }
        records.push_back({"genome" + std::to_string(f) + " record " + std::to_string(r), sequence});
      }
      // Files 1, 4 and 7 (f % 3 == 1) are written as gzip members, the rest as plain FASTA.
      const std::string name = "g" + std::to_string(f) + (f % 3 == 1 ? ".fa.gz" : ".fa");
      args_.genome_files.push_back(
          dir_.write(name, f % 3 == 1 ? testing::gzip_member(fasta(records)) : fasta(records)));
    }
    // The empty file goes in at index 3, between other files, so a file with no record is met in
    // the middle of the list and not only at an end.
    args_.genome_files.insert(args_.genome_files.begin() + 3, dir_.write("empty.fa", ""));
    const PcrPair& first = args_.pairs[0];
    // The left primer ends record "a" and the reverse complement of the right primer starts record
    // "b", so a product would have to cross the record boundary; the first test checks that no
    // product names split.fa.
    std::string split_first = random_bases(random, 300) + first.left_primer;
    std::string split_second = reverse_complement(first.right_primer) + random_bases(random, 300);
    args_.genome_files.push_back(dir_.write("split.fa", fasta({{"a", split_first}, {"b", split_second}})));

    // A fatal assertion in SetUp stops the setup, and gtest then does not run the test body.
    const auto lambda_set = testing::genome_set("lambda");
    ASSERT_TRUE(lambda_set) << "lambda ships in examples/";
    std::vector<std::string> lambda;
    for (const auto& entry : fs::directory_iterator(*lambda_set / "comparison"))
      lambda.push_back(entry.path().string());
    // directory_iterator gives no set order, so the paths are sorted to fix the file order the
    // products follow.
    std::sort(lambda.begin(), lambda.end());
    seqio::MultiFastaReader reader(seqio::InputFile::open(lambda.front(), false).value());
    seqio::FastaRecord record;
    ASSERT_TRUE(reader.next(record).value());
    // Each lambda pair takes 20 bases at `at` as the left primer and the reverse complement of the
    // 22 bases at at + 600 as the right one. For at = 1000 the sites span bases 1000 to 1621, 622
    // bases, within the max_product of 1500.
    for (const std::size_t at : {1000, 20000, 40000})
      args_.pairs.push_back({"lambda" + std::to_string(at), record.sequence.substr(at, 20),
                             reverse_complement(record.sequence.substr(at + 600, 22))});
    args_.genome_files.insert(args_.genome_files.end(), lambda.begin(), lambda.end());
  }

  // Keeps the written files for the test's lifetime; the paths in args_ point into it.
  testing::ScratchDir dir_;
  PcrArgs args_;
};

TEST_F(PcrRunFiles, FindsTheProductsOfTheDefinition) {
  testing::CapturedOutput output;
  const auto result = run_quietly(args_, &output);
  ASSERT_TRUE(result) << result.error().message();
  const std::vector<PcrProduct> expected = oracle_products(args_);
  EXPECT_EQ(*result, expected);
  // Requiring more than 100 products keeps the equality above from passing on two near-empty
  // lists.
  EXPECT_GT(expected.size(), 100u);
  EXPECT_TRUE(output.out.empty()) << "nothing is printed on standard output";
  EXPECT_TRUE(output.err.empty()) << "the bar is drawn on a terminal only";
  // No product may be joined across the two records of split.fa.
  for (const PcrProduct& product : *result) EXPECT_FALSE(product.file.ends_with("split.fa"));
  // At least one product from a .gz file shows the gzip files were decompressed and searched.
  EXPECT_TRUE(std::any_of(result->begin(), result->end(), [](const PcrProduct& p) { return p.file.ends_with(".gz"); }));
}

// Layouts that cut the test's records (3,000 to 6,000 bases) into many chunks and read them in
// batches of one, two or many records: the chunks' and batches' ends fall everywhere.
const std::vector<SearchLayout> kFineLayouts = {
    {.chunk_bases = 1, .batch_bases = 0, .batch_records = 1},
    {.chunk_bases = 97, .batch_bases = 5000, .batch_records = 2},
    {.chunk_bases = 1000, .batch_bases = 1 << 20, .batch_records = 4096},
};

// Each fine layout must reproduce the oracle's whole-record products, so a site cut by a chunk or
// batch boundary is neither lost nor found twice.
TEST_F(PcrRunFiles, ChunksAndBatchesGiveTheProductsOfWholeRecords) {
  const std::vector<PcrProduct> expected = oracle_products(args_);
  for (const SearchLayout& layout : kFineLayouts) {
    PcrArgs args = args_;
    args.layout = layout;
    const auto result = run_quietly(args);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, expected) << "chunks of " << layout.chunk_bases;
  }
}

TEST_F(PcrRunFiles, FirstFailingFileInListOrder) {
  // mkfifo makes a named pipe that no process writes to; the case that lists it first expects it
  // refused as not a regular file.
  const std::string fifo = (dir_.path() / "pipe.fa").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir_.path() / "missing.fa").string();
  const std::string directory = dir_.path().string();
  // Only the first 20 bytes of a gzip member, so the stream ends before its data are complete.
  const std::string truncated = dir_.write("cut.fa.gz", testing::gzip_member(">a\nACGTACGT\n").substr(0, 20));
  const std::string good = args_.genome_files.front();
  struct Case {
    std::vector<std::string> files;
    std::string failing;
    std::string message;
  };
  // Files that fail after records were read: the failure comes while the records before it are
  // scanned, and still fails the file.
  std::string records =
      fasta({{"a", random_bases(std::mt19937_64(1), 5000)}, {"b", random_bases(std::mt19937_64(2), 5000)}});
  // Two copies of the records are packed into one member and cut at three quarters, so whole
  // records decompress before the cut is met.
  const std::string packed = testing::gzip_member(records + records);
  const std::string late_cut = dir_.write("late_cut.fa.gz", packed.substr(0, packed.size() * 3 / 4));
  // Two good records come first; the 0xFF byte sits in the third record's sequence.
  const std::string late_bad = dir_.write("late_bad.fa", records + ">c\nAC\xFFGT\n");
  // In each case the expected failure is the earliest failing file in the list, even where later
  // files fail too; late_cut and late_bad each win when listed first.
  for (const Case& c : {
           Case{{good, missing, directory, fifo}, missing, "No such file or directory (os error 2)"},
           Case{{good, good, directory, missing}, directory, "Is a directory (os error 21)"},
           Case{{fifo, missing}, fifo, "not a regular file"},
           Case{{good, truncated, good, missing}, truncated, "truncated gzip data"},
           Case{{good, late_cut, late_bad}, late_cut, "truncated gzip data"},
           Case{{good, late_bad, late_cut}, late_bad, "stream did not contain valid UTF-8"},
       }) {
    // The default layout and a fine one must give the same failure and message.
    for (const SearchLayout& layout : {SearchLayout{}, kFineLayouts[1]}) {
      PcrArgs args = args_;
      args.genome_files = c.files;
      args.layout = layout;
      const auto result = run_quietly(args);
      ASSERT_FALSE(result) << c.failing;
      EXPECT_EQ(result.error().message(), c.message);
      // The error's note must hold the failing file's path, since the message alone does not say
      // which file failed.
      EXPECT_NE(result.error().note().find(c.failing), std::string::npos) << result.error().note();
    }
  }
}

// Shares of `files_per_share` files searched here, the last first, every job and result passing
// through the bytes that would cross between processes. With `send_twice` each share is sent again
// and what the merge says of it is kept; a dispatcher that stops after `stop_after` shares leaves
// files no share covers.
class SharesSearchedHere : public PcrShareDispatcher {
 public:
  // stop_after defaults to SIZE_MAX, so every share is sent unless a test sets a limit.
  explicit SharesSearchedHere(std::size_t files_per_share, bool send_twice = false, std::size_t stop_after = SIZE_MAX)
      : files_per_share_(files_per_share), send_twice_(send_twice), stop_after_(stop_after) {}

  std::size_t shares_sent = 0;
  // One problem text per share when send_twice is set: what the merge said of the second copy.
  std::vector<std::string> refused;

 protected:
  void dispatch(const PcrShareJob& job, std::span<const std::string> paths, PcrShareMerge& merge) override {
    // The job goes through to_bytes and from_bytes before use, so each share is searched with what
    // a worker would decode.
    const PcrShareJob received = PcrShareJob::from_bytes(job.to_bytes()).value();
    // Shares are cut from the end of the list backwards. With 5 paths and 2 files a share: end 5
    // gives [3, 5), end 3 gives [1, 3), end 1 gives [0, 1), and then end is 0 and the loop stops.
    for (std::size_t end = paths.size(); end > 0 && shares_sent < stop_after_; ++shares_sent) {
      const std::size_t begin = end > files_per_share_ ? end - files_per_share_ : 0;
      const std::string sent = search_pcr_share(received, paths.subspan(begin, end - begin), 2).to_bytes();
      // The first copy of each share must be accepted; any problem here aborts through fatal.
      if (auto problem = merge.take(begin, end - begin, sent)) fatal(*problem);
      if (send_twice_)
        if (auto problem = merge.take(begin, end - begin, sent)) refused.push_back(*problem);
      end = begin;
    }
  }

 private:
  std::size_t files_per_share_;
  bool send_twice_;
  std::size_t stop_after_;
};

// Unlike run_quietly, this helper checks the captured output itself rather than handing it back.
Result<std::vector<PcrProduct>> search_quietly(const PcrArgs& args, PcrShareDispatcher& dispatcher) {
  Result<std::vector<PcrProduct>> result = std::unexpected(IoError::other("not run"));
  const testing::CapturedOutput output = testing::capture_output([&] { result = find_pcr_products(args, dispatcher); });
  EXPECT_EQ(output.out + output.err, "") << "a PCR in shares prints nothing";
  return result;
}

TEST_F(PcrRunFiles, SharesJoinedInFileOrderGiveTheProductsOfTheLocalRun) {
  const auto local = run_quietly(args_);
  ASSERT_TRUE(local) << local.error().message();
  // One share per file; shares of three, with a shorter share at the list's start when the count
  // is not a multiple of three; and shares of up to 100 files.
  for (const std::size_t files_per_share : {1, 3, 100}) {
    SharesSearchedHere shares(files_per_share);
    const auto spread = search_quietly(args_, shares);
    ASSERT_TRUE(spread) << spread.error().message();
    // The merged products must equal the local run's, even though the shares come back last first.
    EXPECT_EQ(*spread, *local) << files_per_share;
  }
  // Every share sent twice: the merge refuses each second copy, and the products stay the same.
  SharesSearchedHere twice(2, true);
  const auto spread = search_quietly(args_, twice);
  ASSERT_TRUE(spread) << spread.error().message();
  EXPECT_EQ(*spread, *local);
  // shares_sent counts each share once, so there must be exactly one refusal per share.
  EXPECT_EQ(twice.refused,
            std::vector<std::string>(twice.shares_sent, "a worker sent a share of the genome files twice"));
  // No files: nothing to hand out, no products.
  PcrArgs no_files = args_;
  no_files.genome_files.clear();
  SharesSearchedHere none(1);
  EXPECT_EQ(search_quietly(no_files, none), std::vector<PcrProduct>{});
  EXPECT_EQ(none.shares_sent, 0u);
}

TEST_F(PcrRunFiles, SharesFailWithTheFirstFileThatCannotBeReadInFileOrder) {
  const std::string bad = dir_.write("bad.fa", ">b\nAC\xFFGT\n");
  const std::string missing = (dir_.path() / "missing.fa").string();
  struct Case {
    const char* name;
    std::vector<std::size_t> at;  // where the unreadable files are inserted: bad, then missing
    std::size_t files_per_share;
    std::string failing;
  };
  // n is the list length before the two unreadable files go in; at[1] indexes the list after bad
  // has been inserted.
  const std::size_t n = args_.genome_files.size();
  for (const Case& c : {
           // Case 1: bad at index 2 and missing at the end, one file a share, so missing's share
           // is sent first, yet bad, earlier in the list, is the error. Case 3: missing at 1
           // pushes bad to n + 1, so missing comes first. Case 4: bad at n and missing at n + 1
           // both fall in the last share of three, [n - 1, n + 2), which is sent first.
           Case{"the earlier share comes back last", {2, n + 1}, 1, bad},
           Case{"both in one share", {2, 3}, 100, bad},
           Case{"the missing file first", {n, 1}, 2, missing},
           Case{"both in the share that comes back first", {n, n + 1}, 3, bad},
       }) {
    PcrArgs broken = args_;
    broken.genome_files.insert(broken.genome_files.begin() + static_cast<std::ptrdiff_t>(c.at[0]), bad);
    broken.genome_files.insert(broken.genome_files.begin() + static_cast<std::ptrdiff_t>(c.at[1]), missing);
    // The local run supplies the expected error; the shared run must return an equal error, not
    // only name the same file.
    const auto expected = run_quietly(broken);
    ASSERT_FALSE(expected) << c.name;
    SharesSearchedHere shares(c.files_per_share);
    const auto spread = search_quietly(broken, shares);
    ASSERT_FALSE(spread) << c.name;
    EXPECT_EQ(spread.error(), expected.error()) << c.name;
    EXPECT_NE(spread.error().note().find(c.failing), std::string::npos) << c.name << ": " << spread.error().note();
  }
}

TEST_F(PcrRunFiles, ADispatcherThatLeavesFilesOutIsAnInternalError) {
  // Two files a share and a stop after one: only the last two files are covered, so index 0 has no
  // share.
  SharesSearchedHere gave_up(2, false, 1);
  try {
    (void)search_quietly(args_, gave_up);
    // Reached only if find_pcr_products returns instead of throwing FatalError.
    FAIL() << "a dispatch that covers too few files was merged";
  } catch (const FatalError& error) {
    // The merge's missing() text, as in the PcrShareMerge test, follows the run's own prefix about
    // unchecked shares.
    EXPECT_EQ(std::string(error.what()),
              "the shares were dispatched without their checks: the workers' shares do not cover the genome files: "
              "no share holds the file at index 0 of " +
                  std::to_string(args_.genome_files.size()));
  }
}

TEST(PcrShareMerge, RefusesSharesThatDoNotFitTheFiles) {
  // A valid result with no products, usable for any range.
  const std::string none = PcrShareResult{std::vector<PcrProduct>{}}.to_bytes();
  PcrShareMerge merge(5);
  // Bytes that are not a share result are refused, with the decoding error inside the message.
  EXPECT_EQ(merge.take(0, 1, "NVPJ\1\0\0\0"),
            "a worker sent a result of another kind: PCR share result bytes are malformed: not a PCR share result of "
            "this version");
  // Accepted: covers files 2 and 3.
  EXPECT_EQ(merge.take(2, 2, none), std::nullopt);
  EXPECT_EQ(merge.take(0, 0, none), "a worker sent a share of no files");
  // Each range overlaps file 2 or 3: (2,1), (1,2) over 1 and 2, and (3,2) over 3 and 4. Refused
  // takes cover nothing: file 1 is accepted later in (0,2), and file 4 stays missing.
  for (const auto& [first, files] : {std::pair{2, 1}, std::pair{1, 2}, std::pair{3, 2}})
    EXPECT_EQ(merge.take(first, files, none), "a worker sent a share of the genome files twice") << first;
  // missing() names the lowest index no share holds.
  EXPECT_EQ(merge.missing(),
            "the workers' shares do not cover the genome files: no share holds the file at index 0 of 5");
  EXPECT_EQ(merge.take(0, 2, none), std::nullopt);
  EXPECT_EQ(merge.missing(),
            "the workers' shares do not cover the genome files: no share holds the file at index 4 of 5");
  EXPECT_EQ(merge.take(4, 1, none), std::nullopt);
  EXPECT_EQ(merge.missing(), std::nullopt);
}

TEST(PcrShareBytes, JobsAndResultsArriveWholeOrAreRefused) {
  // The second pair holds only empty strings and still comes back unchanged, so decoding a job
  // does not apply pairs_problem's checks.
  const PcrShareJob job{{{"p1", "ACGT", "TTGCA"}, {"", "", ""}}, {7, 0, 1ull << 40}};
  EXPECT_EQ(PcrShareJob::from_bytes(job.to_bytes()).value(), job);
  // The file name holds a tab and the header a space; the round trip must keep both.
  PcrProduct product{
      2,        "a\tb.fa", 1, "rec ord", 5, 90, PrimerRole::Right, {0, 17}, PrimerRole::Left, {}, "ACGTNACGTACGTACGTA",
      "TTGCANR"};
  // A default PcrProduct rides along, so empty fields must round trip too.
  const PcrShareResult found{std::vector<PcrProduct>{product, PcrProduct{}}};
  EXPECT_EQ(PcrShareResult::from_bytes(found.to_bytes()).value(), found);
  // Results of version 1 carried no site texts: a worker of an older build is refused, not misread.
  std::string older = found.to_bytes();
  older[4] = 1;
  EXPECT_EQ(PcrShareResult::from_bytes(older).error().message(),
            "PCR share result bytes are malformed: not a PCR share result of this version");
  // A failed share carries its IoError across, OS code included.
  const PcrShareResult failed{std::unexpected(IoError::from_os(2).about("opening", "x.fa"))};
  const PcrShareResult received = PcrShareResult::from_bytes(failed.to_bytes()).value();
  EXPECT_EQ(received, failed);
  EXPECT_EQ(received.products.error().os_code(), 2);

  const std::string bytes = found.to_bytes();
  // One byte short, one byte extra and a job cut to 20 bytes each fail the length check; the
  // prefix test routes job bytes to the job parser.
  for (const std::string& cut : {bytes.substr(0, bytes.size() - 1), bytes + "x", job.to_bytes().substr(0, 20)}) {
    const std::string why = cut.starts_with("NVPJ") ? PcrShareJob::from_bytes(cut).error().message()
                                                    : PcrShareResult::from_bytes(cut).error().message();
    EXPECT_TRUE(why.ends_with("bytes are malformed: length does not match the header")) << why;
  }
  // A role of 2 is out of range and is refused with the role-or-mismatches message.
  std::string bad_role = PcrShareResult{std::vector<PcrProduct>{PcrProduct{}}}.to_bytes();
  bad_role[8 + 8 + 8 + 8 + 8 + 8 + 8 + 8 + 8] = 2;  // the forward role, after the fields before it
  EXPECT_EQ(PcrShareResult::from_bytes(bad_role).error().message(),
            "PCR share result bytes are malformed: a primer's role or mismatches out of range");
}

TEST(PcrRun, NoFilesNoPairs) {
  PcrArgs args;
  // One valid pair and no files: an empty list, not an error.
  args.pairs = {{"p", "ACGTACGTACGTACGTAA", "TTGGCCAATTGGCCAATT"}};
  auto result = run_quietly(args);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  testing::ScratchDir dir;
  // A file and no pairs: again an empty list.
  args.pairs.clear();
  args.genome_files = {dir.write("a.fa", ">a\nACGTACGTACGTACGTAA\n")};
  result = run_quietly(args);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
}

TEST(PcrRun, RefusesPairsThatCannotBeSearched) {
  PcrArgs args;
  // The right primer holds U; the run throws FatalError instead of returning an error Result.
  args.pairs = {{"p", "ACGTACGTACGTACGTAA", "TTGGCCAATTGGCUAATT"}};
  EXPECT_THROW((void)run_quietly(args), FatalError);
}

// Results do not depend on the pool's size or on the order in which files finish: each pool size
// runs in a process of its own.
class PcrOnPoolSize : public PcrRunFiles, public ::testing::WithParamInterface<int> {};

TEST_P(PcrOnPoolSize, MatchesTheDefinition) {
  ASSERT_TRUE(parallel::build_global_pool(static_cast<std::uint64_t>(GetParam())));
  args_.num_threads = static_cast<std::uint64_t>(GetParam());
  // More files than workers, so that they finish out of order.
  for (int copy = 0; copy < 3; ++copy) args_.genome_files.push_back(args_.genome_files[copy]);
  const std::vector<PcrProduct> expected = oracle_products(args_);
  // Whole records, then records cut into chunks that the workers share.
  for (const SearchLayout& layout : {SearchLayout{}, kFineLayouts[1]}) {
    // args_ is changed in place; only the layout differs between the two runs.
    args_.layout = layout;
    const auto result = run_quietly(args_);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, expected) << "chunks of " << layout.chunk_bases;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, PcrOnPoolSize, ::testing::Values(1, 2, 4));

// One primer set with the problem text pairs_problem must return, or nullopt when it must find
// none.
struct ProblemCase {
  const char* name;
  std::vector<PcrPair> pairs;
  std::uint32_t perfect_3prime;
  std::optional<std::string> problem;
  // gtest prints the case by its name field in failure output.
  friend void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }
};

class PairsProblem : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(PairsProblem, NamesPairPrimerAndFault) {
  PcrRule rule;
  rule.perfect_3prime = GetParam().perfect_3prime;
  EXPECT_EQ(pairs_problem(GetParam().pairs, rule), GetParam().problem);
}

// Mixed letter case in both primers; the BothCases row expects it accepted.
const PcrPair kGood{"good", "ACGTacgtAC", "ttggccAATT"};
// The tail added to every message about a letter that cannot be searched.
const std::string kLetters = "only A, C, G, T and the IUPAC codes R, Y, S, W, K, M, B, D, H, V and N can be searched";

// Positions and pair numbers count from 1 ('U' in ACGU is at 4). AtTheMostCodes holds 12 codes, R
// through N with N twice; OneCodeTooMany turns one A into R for 13. A primer must be longer than
// perfect_3prime: 5 bases fail at 5, and 6 pass. In FirstProblemWins the left primer's 'X' is
// reported before the same pair's empty right primer and the all-empty third pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairsProblem,
    ::testing::Values(
        ProblemCase{"NoPairs", {}, 2, std::nullopt}, ProblemCase{"BothCases", {kGood}, 2, std::nullopt},
        ProblemCase{"EmptyLeft", {{"a", "", "ACGT"}}, 2, "pair 'a' (number 1): left primer is empty"},
        ProblemCase{"EmptyRight", {kGood, {"b", "ACGT", ""}}, 2, "pair 'b' (number 2): right primer is empty"},
        ProblemCase{"EveryCodeInEitherCase", {{"x", "RYSWKMbdhvnA", "ACGTryswkmBDHVNa"}}, 2, std::nullopt},
        ProblemCase{"OtherLetter",
                    {{"u", "ACGU", "ACGT"}},
                    2,
                    "pair 'u' (number 1): left primer has 'U' at position 4; " + kLetters},
        ProblemCase{"Space",
                    {{"s", "AC GT", "ACGT"}},
                    2,
                    "pair 's' (number 1): left primer has ' ' at position 3; " + kLetters},
        ProblemCase{"ControlByte",
                    {{"c", "ACGT\x01", "ACGT"}},
                    2,
                    "pair 'c' (number 1): left primer has byte 0x01 at position 5; " + kLetters},
        ProblemCase{"OnlyN", {kGood, {"n", "ACGT", "nNNn"}}, 2, "pair 'n' (number 2): right primer is made only of N"},
        ProblemCase{"NAndABase", {{"n", "NNNA", "ACGT"}}, 2, std::nullopt},
        ProblemCase{"AtTheMostCodes", {{"m", "ACRYSWKMBDHVNNACG", "ACGT"}}, 2, std::nullopt},
        ProblemCase{"OneCodeTooMany",
                    {{"m", "ACRYSWKMBDHVNNRCG", "ACGT"}},
                    2,
                    "pair 'm' (number 1): left primer has 13 degenerate bases (IUPAC codes other than A, C, G, T); "
                    "at most 12 can be searched"},
        ProblemCase{"NotLongerThanPerfectEnd",
                    {{"short", "ACGTAC", "ACGTA"}},
                    5,
                    "pair 'short' (number 1): right primer has 5 bases; with 5 perfect 3' bases it needs at "
                    "least 6"},
        ProblemCase{"OneLongerThanPerfectEnd", {{"ok", "ACGTAC", "ACGTAC"}}, 5, std::nullopt},
        ProblemCase{"FirstProblemWins",
                    {kGood, {"both", "AXGT", ""}, {"", "", ""}},
                    2,
                    "pair 'both' (number 2): left primer has 'X' at position 2; " + kLetters}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace norvane::pcr
