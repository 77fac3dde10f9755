// Stage 1 split across processes. The process that runs the job takes the reference's candidates
// and their index; every other process rebuilds the same index from the reference or loads it from
// its bytes, probes its share of the comparison files against it and sends back a HitBitmap with
// the files' outcomes (a ComparisonShareResult, as bytes). The job merges them
// (ComparisonShareMerge: ORs the bitmaps, reports the files) and drops the hit candidates: that is
// the exclusive set, the same as probe_comparison_files gives on one machine, since both probe with
// it. ComparisonShareDispatcher is stage 1 run that way, whoever hands the shares out.
//
// A candidate's index is its rank among the candidates in ascending code order: the same on every
// machine, whatever the hash tables look like there. A fingerprint of the codes lets the job check
// that every process ranked the same candidates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/io_error.hpp"
#include "regions/comparison_probe.hpp"
#include "regions/discovery_options.hpp"
#include "regions/discovery_run.hpp"
#include "regions/kmer_set.hpp"
#include "regions/observer.hpp"

namespace norvane::regions {

// One bit per candidate of an index: set for the candidates some comparison file holds.
class HitBitmap {
 public:
  HitBitmap() = default;
  // `size` candidates, none hit.
  explicit HitBitmap(std::size_t size) : size_(size), words_((size + 63) / 64, 0) {}

  std::size_t size() const { return size_; }
  bool test(std::size_t rank) const { return (words_[rank / 64] >> (rank % 64)) & 1; }
  void set(std::size_t rank) { words_[rank / 64] |= std::uint64_t{1} << (rank % 64); }
  // The number of candidates hit.
  std::size_t count() const;

  // Adds the other bitmap's hits. Both must cover the same candidates: bitmaps of different sizes
  // are an internal fatal error.
  HitBitmap& operator|=(const HitBitmap& other);

  // The bitmap as bytes to send: "NVHB", the format version 1, the size and the bits, every number
  // little-endian.
  std::string to_bytes() const;
  // The bitmap sent as `bytes`; an error when they are not such a bitmap.
  static Result<HitBitmap> from_bytes(std::string_view bytes);

  friend bool operator==(const HitBitmap&, const HitBitmap&) = default;

 private:
  std::size_t size_ = 0;
  std::vector<std::uint64_t> words_;  // bits beyond size_ stay clear
};

class CandidateIndex {
 public:
  CandidateIndex() = default;
  // The candidates of a set of k-mers of length k, ranked.
  static CandidateIndex of(const KmerSet& candidates, std::uint64_t k);

  // The index as bytes to send: "NVCI", the format version 1, k, the number of candidates and
  // the codes in rank order, every number little-endian.
  std::string to_bytes() const;
  // The index sent as `bytes`; an error when they are not such an index (k above 31, a code
  // longer than k bases, codes out of order).
  static Result<CandidateIndex> from_bytes(std::string_view bytes);

  std::uint64_t k() const { return k_; }
  std::size_t size() const { return codes_.size(); }
  // A hash of k and of every code in rank order: equal indexes have equal fingerprints.
  std::uint64_t fingerprint() const;
  KmerCode code(std::size_t rank) const { return codes_[rank]; }

  // The candidates as a set to probe.
  KmerSet to_set() const;
  // The candidates a probe left out of `remaining`, that is, those some file held.
  HitBitmap hits_missing_from(const KmerSet& remaining) const;
  // The candidates no bitmap hit: the exclusive set. The bitmap must cover this index.
  KmerSet without(const HitBitmap& hits) const;

  friend bool operator==(const CandidateIndex&, const CandidateIndex&) = default;

 private:
  std::uint64_t k_ = 0;
  std::vector<KmerCode> codes_;  // ascending
};

// The reference pass (reference_candidates) with its candidates ranked: every process that runs it
// on the same reference and arguments gets the same index.
Result<CandidateIndex> index_reference_candidates(const std::string& reference_path, std::uint64_t k,
                                                  std::uint32_t max_abundance, const DiscoveryOptions& options = {});

// What probing a share of the comparison files gives: the candidates they hit, and each file's
// outcome in the order given, so that the job can warn about the files left out as a local run
// does; the fingerprint of the index probed lets the job check it is its own.
struct ComparisonShareResult {
  std::uint64_t fingerprint = 0;
  HitBitmap hits;
  std::vector<ComparisonFileOutcome> files;

  // The result as bytes to send: "NVSP", the format version 1, the fingerprint, the bitmap's bytes,
  // the number of files and per file its path and, when it could not be read, the error's text (the
  // error arrives as IoError::other of that text).
  std::string to_bytes() const;
  static Result<ComparisonShareResult> from_bytes(std::string_view bytes);
};

// Probes the files against the index's candidates with probe_comparison_files, with the index's k,
// on the worker pool (of num_threads, when this call sets it up).
ComparisonShareResult probe_comparison_share(const CandidateIndex& index, std::span<const std::string> paths,
                                             std::uint64_t num_threads, const DiscoveryOptions& options = {},
                                             DiscoveryObserver& observer = silent_observer());
// The same for a process that probes many shares: `candidates` is index.to_set(), made once and
// copied for each share, which is much cheaper than building it again.
ComparisonShareResult probe_comparison_share(const CandidateIndex& index, const KmerSet& candidates,
                                             std::span<const std::string> paths, std::uint64_t num_threads,
                                             const DiscoveryOptions& options = {},
                                             DiscoveryObserver& observer = silent_observer());

// The job's side of stage 1 in shares: takes the shares' results in any order, ORs their hits and
// reports each file to the observer as a local probe does.
class ComparisonShareMerge {
 public:
  ComparisonShareMerge(const CandidateIndex& index, std::span<const std::string> paths, DiscoveryObserver& observer);

  // Takes in one share's result as sent. What is wrong when it cannot be merged: bytes that are no
  // share result, candidates other than the index's, a file not in the run or reported twice.
  std::optional<std::string> take(std::string_view bytes);
  // Once every share is in: the first file (in path order) that no share reported, if any.
  std::optional<std::string> missing() const;
  // The candidates no share hit: the exclusive set.
  KmerSet exclusive() const { return index_.without(hits_); }

 private:
  const CandidateIndex& index_;
  std::span<const std::string> paths_;
  DiscoveryObserver& observer_;
  HitBitmap hits_;
  std::unordered_map<std::string_view, std::size_t> rank_of_path_;
  std::vector<bool> reported_;
};

// Stage 1 with the comparison files probed in shares by other processes. `dispatch` hands the
// ranked candidates and the files out, and gives each share's result to the merge as it comes back
// (stopping, with its own error, at the first one the merge refuses or when any is missing).
class ComparisonShareDispatcher : public ComparisonProber {
 public:
  KmerSet probe(KmerSet candidates, std::span<const std::string> paths, std::uint64_t k, DiscoveryObserver& observer,
                const DiscoveryOptions& options) override;

 protected:
  virtual void dispatch(std::shared_ptr<const CandidateIndex> index, std::span<const std::string> paths,
                        const DiscoveryOptions& options, ComparisonShareMerge& merge) = 0;
};

}  // namespace norvane::regions
