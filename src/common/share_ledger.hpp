// The shares of a run's files that came back from the processes that worked on them. A share is
// `files` consecutive files from index `first_file` on, out of the run's `file_count`; a merge of
// shares admits each through one ledger, whatever order they arrive in. A share is refused when it
// holds no file, when it reaches past the last file, or when it overlaps a share admitted before:
// each with its own message. Once every share is in, the ledger tells the first file that no share
// covers. JoinedShares joins shares whose results are lists, in file order.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal_error.hpp"
#include "common/io_error.hpp"

namespace norvane {

class ShareLedger {
 public:
  // `files_named` names the run's files in the messages: "genome files", say.
  ShareLedger(std::size_t file_count, std::string files_named)
      : file_count_(file_count), files_named_(std::move(files_named)) {}

  // Admits the share, or says why it cannot be admitted (and admits nothing).
  std::optional<std::string> admit(std::size_t first_file, std::size_t files);
  // The first file that no admitted share covers; nothing when the shares cover every file.
  std::optional<std::size_t> first_missing() const;
  // What is missing, naming that file: for a merge to tell once every share is in.
  std::optional<std::string> missing() const;

  std::size_t file_count() const { return file_count_; }

 private:
  std::size_t file_count_;
  std::string files_named_;
  std::map<std::size_t, std::size_t> shares_;  // first file -> files
};

// The results of shares that are lists, the items of a share's files in file order, or the error
// of the share's first file that cannot be read: joined in file order, they are the items of every
// file, or the error of the first file that cannot be read, as a run over all the files on one
// machine gives them.
template <class Item>
class JoinedShares {
 public:
  JoinedShares(std::size_t file_count, std::string files_named) : ledger_(file_count, std::move(files_named)) {}

  // Takes in the result of the share of `files` files from `first_file` on; what is wrong when the
  // ledger refuses the share.
  std::optional<std::string> take(std::size_t first_file, std::size_t files, Result<std::vector<Item>> result) {
    if (auto refused = ledger_.admit(first_file, files)) return refused;
    results_.emplace(first_file, std::move(result));
    return std::nullopt;
  }
  std::optional<std::string> missing() const { return ledger_.missing(); }

  // The shares must cover the files (an internal fatal error otherwise).
  Result<std::vector<Item>> joined() && {
    if (auto problem = missing()) fatal("shares joined before their checks: " + *problem);
    std::vector<Item> items;
    for (auto& [first, result] : results_) {
      if (!result) return std::unexpected(std::move(result.error()));
      for (Item& item : *result) items.push_back(std::move(item));
    }
    return items;
  }

 private:
  ShareLedger ledger_;
  std::map<std::size_t, Result<std::vector<Item>>> results_;  // by first file
};

}  // namespace norvane
