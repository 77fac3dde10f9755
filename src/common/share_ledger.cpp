#include "common/share_ledger.hpp"

#include <iterator>

namespace norvane {

std::optional<std::string> ShareLedger::admit(std::size_t first_file, std::size_t files) {
  if (files == 0) return "a worker sent a share of no files";
  // Written so that no sum can overflow: the share ends at first_file + files <= file_count_.
  if (files > file_count_ || first_file > file_count_ - files)
    return "a worker sent a share past the end of the " + files_named_ + ": " + std::to_string(files) +
           " file(s) from index " + std::to_string(first_file) + " on, of " + std::to_string(file_count_);
  // The share must start at or past the end of the one before it and end at or before the next.
  const auto next = shares_.lower_bound(first_file);
  const bool overlaps_next = next != shares_.end() && next->first < first_file + files;
  const bool overlaps_previous =
      next != shares_.begin() && std::prev(next)->first + std::prev(next)->second > first_file;
  if (overlaps_next || overlaps_previous) return "a worker sent a share of the " + files_named_ + " twice";
  shares_.emplace_hint(next, first_file, files);
  return std::nullopt;
}

std::optional<std::size_t> ShareLedger::first_missing() const {
  std::size_t covered = 0;  // the files before this one are covered
  for (const auto& [first, files] : shares_) {
    if (first != covered) return covered;
    covered += files;
  }
  if (covered != file_count_) return covered;
  return std::nullopt;
}

std::optional<std::string> ShareLedger::missing() const {
  const auto file = first_missing();
  if (!file) return std::nullopt;
  return "the workers' shares do not cover the " + files_named_ + ": no share holds the file at index " +
         std::to_string(*file) + " of " + std::to_string(file_count_);
}

}  // namespace norvane
