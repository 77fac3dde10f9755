// The in-silico PCR split across processes. Every process gets the pairs and the rule (a
// PcrShareJob, as bytes) and a share of the genome files, consecutive in the order given, and sends
// back the share's products or the error of its first file that cannot be read (a PcrShareResult,
// as bytes). The job joins the shares in file order (PcrShareMerge): the products are those of
// find_pcr_products on one machine, in its order, and the error is that of the first file that
// cannot be read, as there. PcrShareDispatcher is the PCR run that way, whoever hands the shares
// out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"
#include "common/share_ledger.hpp"
#include "pcr/pcr_run.hpp"
#include "pcr/records.hpp"

namespace norvane::pcr {

struct PcrShareJob {
  std::vector<PcrPair> pairs;
  PcrRule rule;

  // "NVPJ", the format version 2, then the fields (see wire.hpp).
  std::string to_bytes() const;
  static Result<PcrShareJob> from_bytes(std::string_view bytes);

  friend bool operator==(const PcrShareJob&, const PcrShareJob&) = default;
};

struct PcrShareResult {
  Result<std::vector<PcrProduct>> products;

  // "NVPR", the format version 2, then the products (their site texts since version 2), or the error
  // with its note.
  std::string to_bytes() const;
  static Result<PcrShareResult> from_bytes(std::string_view bytes);

  friend bool operator==(const PcrShareResult&, const PcrShareResult&) = default;
};

// Every pair of the job (which must pass pairs_problem) in the files, with find_pcr_products
// (on a pool of num_threads, when this call sets it up; no bar of files).
PcrShareResult search_pcr_share(const PcrShareJob& job, std::span<const std::string> paths, std::uint64_t num_threads);

// The job's side: takes the shares' results as they come back, in any order, and joins them in
// file order once all are in.
class PcrShareMerge {
 public:
  explicit PcrShareMerge(std::size_t file_count) : shares_(file_count, "genome files") {}

  // Takes in the result, as sent, of the share of `files` files from file `first_file` on. What is
  // wrong when it cannot be merged: bytes that are no share result, a share the ledger refuses (see
  // ShareLedger).
  std::optional<std::string> take(std::size_t first_file, std::size_t files, std::string_view bytes);
  // Once every share is in: what is missing when the shares do not cover the files.
  std::optional<std::string> missing() const { return shares_.missing(); }
  // The products of every share in file order, or the error of the first share that has one. The
  // shares must cover the files (a fatal error otherwise).
  Result<std::vector<PcrProduct>> products() && { return std::move(shares_).joined(); }

 private:
  JoinedShares<PcrProduct> shares_;
};

// The in-silico PCR with the genome files searched in shares by other processes.
class PcrShareDispatcher {
 public:
  virtual ~PcrShareDispatcher() = default;

 protected:
  // Hands the job and shares of the files out and gives each share's result to the merge as it comes
  // back (stopping, with its own error, at the first one the merge refuses or when any is missing).
  // Never called for a run of no files.
  virtual void dispatch(const PcrShareJob& job, std::span<const std::string> paths, PcrShareMerge& merge) = 0;

  friend Result<std::vector<PcrProduct>> find_pcr_products(const PcrArgs& args, PcrShareDispatcher& dispatcher);
};

// find_pcr_products with the files searched through the dispatcher, which sees to the threads of
// the processes it hands them to (no bar of files here): the same products in the same order, or
// the error of the first file that cannot be read. The pairs must pass pairs_problem (a fatal error
// otherwise).
Result<std::vector<PcrProduct>> find_pcr_products(const PcrArgs& args, PcrShareDispatcher& dispatcher);

}  // namespace norvane::pcr
