// The ledger every merge of shares admits through: the shares it refuses, each with its message,
// and the first file no share covers once all are in.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal_error.hpp"
#include "common/share_ledger.hpp"

namespace norvane {
namespace {

using Share = std::pair<std::size_t, std::size_t>;  // first file, files

TEST(ShareLedger, AdmitsSharesThatFitAndRefusesEachMisfitWithItsMessage) {
  constexpr std::size_t kMax = SIZE_MAX;
  const std::string twice = "a worker sent a share of the genome files twice";
  // The message puts the file count before the start index, the reverse of a share's (first,
  // files) order.
  const auto past = [](std::size_t files, std::size_t first) {
    return "a worker sent a share past the end of the genome files: " + std::to_string(files) + " file(s) from index " +
           std::to_string(first) + " on, of 10";
  };
  struct Case {
    const char* name;
    Share share;
    std::optional<std::string> problem;
  };
  // Every case meets a ledger of 10 files that holds the share of files 4 to 6.
  const std::vector<Case> cases = {
      {"empty", {2, 0}, "a worker sent a share of no files"},
      {"empty at the end", {10, 0}, "a worker sent a share of no files"},
      {"one past the end", {8, 3}, past(3, 8)},
      {"starting at the end", {10, 1}, past(1, 10)},
      {"more files than the run", {0, 11}, past(11, 0)},
      {"an end that overflows", {kMax, 2}, past(2, kMax)},
      {"as many files as an index holds", {1, kMax}, past(kMax, 1)},
      {"overlapping from before", {2, 3}, twice},
      {"overlapping from after", {6, 2}, twice},
      {"at the same start", {4, 1}, twice},
      {"the same share", {4, 3}, twice},
      {"around it", {3, 5}, twice},
      {"inside it", {5, 1}, twice},
      {"just before", {2, 2}, std::nullopt},
      {"just after, to the end", {7, 3}, std::nullopt},
      {"the first file", {0, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh ledger per case keeps the cases independent.
    ShareLedger ledger(10, "genome files");
    ASSERT_EQ(ledger.admit(4, 3), std::nullopt);
    EXPECT_EQ(ledger.admit(c.share.first, c.share.second), c.problem) << c.name;
    if (!c.problem) continue;
    // A refused share leaves the ledger as it was: the files around the one share still fit.
    EXPECT_EQ(ledger.admit(0, 4), std::nullopt) << c.name;
    EXPECT_EQ(ledger.admit(7, 3), std::nullopt) << c.name;
    // If the refused share had been recorded, the two admits above would have failed with an
    // overlap.
    EXPECT_EQ(ledger.first_missing(), std::nullopt) << c.name;
  }
}

// The lowest uncovered index is reported whatever order the shares came in. With no files there is
// nothing to miss, and with two gaps the lower one, 0, is reported.
TEST(ShareLedger, TellsTheFirstFileNoShareCovers) {
  struct Case {
    const char* name;
    std::size_t file_count;
    std::vector<Share> shares;  // admitted in this order
    std::optional<std::size_t> first_missing;
  };
  const std::vector<Case> cases = {
      {"no shares", 5, {}, 0},
      {"no files, no shares", 0, {}, std::nullopt},
      {"exact cover, in order", 5, {{0, 2}, {2, 3}}, std::nullopt},
      {"exact cover, last first", 5, {{4, 1}, {2, 2}, {0, 2}}, std::nullopt},
      {"one share of every file", 5, {{0, 5}}, std::nullopt},
      {"a gap at the start", 5, {{1, 4}}, 0},
      {"a gap in the middle", 5, {{3, 2}, {0, 2}}, 2},
      {"a gap at the end", 5, {{0, 2}, {2, 2}}, 4},
      {"two gaps", 9, {{1, 1}, {5, 2}}, 0},
  };
  for (const Case& c : cases) {
    ShareLedger ledger(c.file_count, "target files");
    for (const auto& [first, files] : c.shares) ASSERT_EQ(ledger.admit(first, files), std::nullopt) << c.name;
    EXPECT_EQ(ledger.first_missing(), c.first_missing) << c.name;
    // missing() gives a message exactly when first_missing() has an index.
    EXPECT_EQ(ledger.missing().has_value(), c.first_missing.has_value()) << c.name;
  }
  ShareLedger ledger(5, "target files");
  ASSERT_EQ(ledger.admit(3, 2), std::nullopt);
  ASSERT_EQ(ledger.admit(0, 2), std::nullopt);
  // Shares 3–4 and 0–1 leave index 2 uncovered, which is named along with the total of 5.
  EXPECT_EQ(ledger.missing(),
            "the workers' shares do not cover the target files: no share holds the file at index 2 of 5");
}

// A share's item count need not equal its file count: file 0 gives no items and files 1–3 give
// three. A refused take stores nothing, which is why the duplicate {0, 2} leaves no 1 in the
// result. joined() concatenates by starting index: 0, then 1, then 4.
TEST(JoinedShares, JoinsInFileOrderAndGivesTheErrorOfTheFirstFailingShare) {
  JoinedShares<int> shares(6, "genome files");
  EXPECT_EQ(shares.take(4, 2, std::vector<int>{40, 50}), std::nullopt);
  EXPECT_EQ(shares.take(0, 1, std::vector<int>{}), std::nullopt);
  EXPECT_EQ(shares.take(0, 2, std::vector<int>{1}), "a worker sent a share of the genome files twice");
  EXPECT_EQ(shares.take(5, 0, std::vector<int>{1}), "a worker sent a share of no files");
  EXPECT_TRUE(shares.missing());
  EXPECT_EQ(shares.take(1, 3, std::vector<int>{10, 11, 30}), std::nullopt);
  EXPECT_EQ(shares.missing(), std::nullopt);
  EXPECT_EQ(std::move(shares).joined(), (std::vector<int>{10, 11, 30, 40, 50}));

  // The error of a later share came back first; the earlier share's wins, as on one machine.
  JoinedShares<int> failing(6, "genome files");
  ASSERT_EQ(failing.take(4, 2, std::unexpected(IoError::other("a later file"))), std::nullopt);
  ASSERT_EQ(failing.take(0, 1, std::vector<int>{1}), std::nullopt);
  // The failure at index 1 beats the one at index 4 because it comes first in file order, not
  // because it arrived first.
  ASSERT_EQ(failing.take(1, 3, std::unexpected(IoError::other("an earlier file"))), std::nullopt);
  const auto joined = std::move(failing).joined();
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message(), "an earlier file");

  JoinedShares<int> incomplete(3, "genome files");
  ASSERT_EQ(incomplete.take(0, 2, std::vector<int>{}), std::nullopt);
  // Joining before every file is covered throws FatalError instead of returning an error value.
  EXPECT_THROW((void)std::move(incomplete).joined(), FatalError);
}

}  // namespace
}  // namespace norvane
