// The verification pass split across processes. Every process gets the check's candidates and
// settings, the pairs and the rule, and which files are checked and which searched (a
// VerifyShareJob, as bytes), and a share of the files, consecutive in the order the pass reads them
// (files_read); it reads each file of its share once and sends back its tallies and products, or
// the error of its first file that cannot be read (a VerifyShareResult, as bytes). The job merges
// the shares in file order (VerifyShareMerge), so the results are verify_genomes's on one machine,
// and so is the error. VerifyShareDispatcher is the pass run that way, whoever hands the shares out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"
#include "common/share_ledger.hpp"
#include "pcr/pcr_shares.hpp"
#include "specificity/target_shares.hpp"
#include "verify/verification_pass.hpp"

namespace norvane::verify {

struct VerifyShareJob {
  specificity::TargetShareJob check;
  pcr::PcrShareJob search;
  std::vector<std::string> check_files;                // of the whole pass: which files of a share are checked
  std::vector<std::string> search_files;               // and which searched
  std::vector<std::vector<std::string>> exempt_files;  // as in VerifyArgs
  static VerifyShareJob of(const VerifyArgs& args);
  // "NVVJ", the format version 2, then the check's and the search's jobs as texts, then the lists of
  // files, then the number of exempt lists and each list.
  std::string to_bytes() const;
  static Result<VerifyShareJob> from_bytes(std::string_view bytes);
  friend bool operator==(const VerifyShareJob&, const VerifyShareJob&) = default;
};

struct VerifyShareResult {
  // The tallies over the share's checked files (with how many records they hold) and the products
  // of its searched files, or the error of its first file that cannot be read.
  Result<PassTallies> pass;
  // "NVVR", the format version 1, then 1 and the tallies and products (as the check's and the
  // search's share results, as texts), or 0 and the error.
  std::string to_bytes() const;
  static Result<VerifyShareResult> from_bytes(std::string_view bytes);
};

// Reads the share's files once (on a pool of num_threads, when this call sets it up; no bar): the
// job's pairs must pass pcr::pairs_problem (a fatal error otherwise).
VerifyShareResult verify_share(const VerifyShareJob& job, std::span<const std::string> paths,
                               std::uint64_t num_threads);

// The job's side: takes the shares' results as they come back, in any order; once all are in,
// joins them in file order.
class VerifyShareMerge {
 public:
  // `on_files` is told of the files of each share taken.
  VerifyShareMerge(std::size_t file_count, std::function<void(std::size_t)> on_files)
      : ledger_(file_count, "genome files"), on_files_(std::move(on_files)) {}
  // Takes in the result, as sent, of the share of `files` files from file `first_file` on. What is
  // wrong when it cannot be merged: bytes that are no share result, a share the ledger refuses.
  std::optional<std::string> take(std::size_t first_file, std::size_t files, std::string_view bytes);
  std::optional<std::string> missing() const { return ledger_.missing(); }
  // The shares joined: each candidate's tallies in file order, the products in the order of
  // `search_files` (each file once), or the error of the first share that has one. The shares must
  // cover the files (a fatal error otherwise).
  Result<PassTallies> joined(const VerifyArgs& args) &&;

 private:
  ShareLedger ledger_;
  std::function<void(std::size_t)> on_files_;
  std::map<std::size_t, Result<PassTallies>> shares_;  // by first file
};

// The verification pass with the files read in shares by other processes.
class VerifyShareDispatcher {
 public:
  virtual ~VerifyShareDispatcher() = default;

 protected:
  // Hands the job and shares of the files out and gives each share's result to the merge as it
  // comes back (stopping, with its own error, at the first one the merge refuses or when any is
  // missing). Never called for a pass of no files.
  virtual void dispatch(const VerifyShareJob& job, std::span<const std::string> paths, VerifyShareMerge& merge) = 0;
  friend Result<Verification> verify_genomes(const VerifyArgs& args, VerifyShareDispatcher& dispatcher);
};

// verify_genomes with the files read through the dispatcher (which sees to the threads of the
// processes it hands them to), with the bar of files when args.show_progress: the same results.
Result<Verification> verify_genomes(const VerifyArgs& args, VerifyShareDispatcher& dispatcher);

}  // namespace norvane::verify
