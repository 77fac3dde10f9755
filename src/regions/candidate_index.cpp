/*
 * Ranks a reference's candidate k-mers in ascending code order, so that separate processes agree
 * on one bit position per candidate, and turns that index, per-share hit bitmaps and share results
 * into tagged byte blocks and back. A worker probes its files with probe_comparison_share, which
 * turns the set its probe left behind into a bitmap of hit ranks. The job passes each share's
 * bytes to ComparisonShareMerge::take. take checks the fingerprint, the bitmap size and the file
 * names before it ORs the bits and reports the files. missing and then exclusive close the run.
 * ComparisonShareDispatcher::probe wraps that sequence around a subclass's dispatch.
 */
#include "regions/candidate_index.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>

#include "common/fatal_error.hpp"
#include "common/wire.hpp"
#include "parallel/global_pool.hpp"
#include "regions/exclusive_kmers.hpp"

namespace norvane::regions {

using wire::header;
using wire::put_u64;
using wire::Unpacker;

// Sums the popcount of every word. Bits above size_ are kept clear, so the sum is exactly the
// number of hit candidates: with 70 candidates, bits 6 to 63 of the second word never count.
std::size_t HitBitmap::count() const {
  std::size_t hits = 0;
  for (const std::uint64_t word : words_) hits += static_cast<std::size_t>(std::popcount(word));
  return hits;
}

HitBitmap& HitBitmap::operator|=(const HitBitmap& other) {
  if (other.size_ != size_)
    fatal("hit bitmaps of " + std::to_string(size_) + " and " + std::to_string(other.size_) + " candidates merged");
  for (std::size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
  return *this;
}

std::string HitBitmap::to_bytes() const {
  // The header carries size_ as its one number and announces words_.size() * 8 body bytes: 100
  // candidates need 2 words, so 16 bytes.
  std::string out = header("NVHB", {size_}, words_.size() * 8);
  for (const std::uint64_t word : words_) put_u64(out, word);
  return out;
}

Result<HitBitmap> HitBitmap::from_bytes(std::string_view bytes) {
  const Unpacker in(bytes, "hit bitmap");
  if (!in.has_header("NVHB", 1)) return in.malformed("not a hit bitmap of this version");
  const std::uint64_t size = in.number(0);
  // The word count rounds up: size 100 gives 1 + 1 = 2 words, size 128 gives 2, size 0 gives none.
  // The body is checked against it before any storage is sized from the header's number.
  if (!in.body_holds(1, size / 64 + (size % 64 != 0))) return in.malformed("length does not match the header");
  HitBitmap bitmap(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < bitmap.words_.size(); ++i) bitmap.words_[i] = in.word(1, i);
  // Refuses stray bits in the last word, keeping the invariant that count() and operator== rely
  // on. With size 100, 100 % 64 = 36, so the last word shifted right by 36 must be zero.
  if (size % 64 != 0 && (bitmap.words_.back() >> (size % 64)) != 0) return in.malformed("bits set beyond its size");
  return bitmap;
}

CandidateIndex CandidateIndex::of(const KmerSet& candidates, std::uint64_t k) {
  CandidateIndex index;
  index.k_ = k;
  index.codes_.reserve(candidates.size());
  // for_each yields codes in hash-table order, which can differ between machines; the sort below
  // makes rank depend only on the codes.
  candidates.for_each([&](KmerCode code) { index.codes_.push_back(code); });
  std::sort(index.codes_.begin(), index.codes_.end());
  return index;
}

std::string CandidateIndex::to_bytes() const {
  // The header carries k and the count, and the body holds count * 8 bytes of codes.
  std::string out = header("NVCI", {k_, codes_.size()}, codes_.size() * 8);
  for (const KmerCode code : codes_) put_u64(out, code);
  return out;
}

Result<CandidateIndex> CandidateIndex::from_bytes(std::string_view bytes) {
  const Unpacker in(bytes, "candidate index");
  if (!in.has_header("NVCI", 2)) return in.malformed("not a candidate index of this version");
  const std::uint64_t k = in.number(0);
  const std::uint64_t count = in.number(1);
  // k is checked first so that kmer_mask(k) in the loop is only ever asked for a valid length.
  if (k > kMaxKmerLength) return in.malformed("k above 31");
  if (!in.body_holds(2, count)) return in.malformed("length does not match the header");
  CandidateIndex index;
  index.k_ = k;
  index.codes_.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < index.codes_.size(); ++i) {
    const KmerCode code = in.word(2, i);
    if (code > kmer_mask(k)) return in.malformed("a code longer than k bases");
    // Requiring strictly increasing codes refuses both unsorted and duplicated data: codes 3, 5, 5
    // fail at the third. The ranks read back are therefore the ranks that of would give for the
    // same codes.
    if (i > 0 && code <= index.codes_[i - 1]) return in.malformed("codes out of order");
    index.codes_[i] = code;
  }
  return index;
}

KmerSet CandidateIndex::to_set() const {
  // The set is sized for the number of codes it will receive.
  KmerSet set(codes_.size());
  for (const KmerCode code : codes_) set.insert(code);
  return set;
}

// A candidate absent from the probe's remaining set was removed by some file, so its rank's bit is
// set. This assumes remaining came from this index's own candidates.
HitBitmap CandidateIndex::hits_missing_from(const KmerSet& remaining) const {
  HitBitmap hits(codes_.size());
  for (std::size_t rank = 0; rank < codes_.size(); ++rank)
    if (!remaining.contains(codes_[rank])) hits.set(rank);
  return hits;
}

KmerSet CandidateIndex::without(const HitBitmap& hits) const {
  if (hits.size() != codes_.size())
    fatal("a hit bitmap of " + std::to_string(hits.size()) + " candidates applied to an index of " +
          std::to_string(codes_.size()));
  // The set is sized for the survivors only: 10 codes with 3 hits gives room for 7.
  KmerSet exclusive(codes_.size() - hits.count());
  for (std::size_t rank = 0; rank < codes_.size(); ++rank)
    if (!hits.test(rank)) exclusive.insert(codes_[rank]);
  return exclusive;
}

Result<CandidateIndex> index_reference_candidates(const std::string& reference_path, std::uint64_t k,
                                                  std::uint32_t max_abundance, const DiscoveryOptions& options) {
  // The silent observer keeps a worker's reference pass off the console. An error is passed on
  // unchanged; otherwise the candidates are ranked with the same k.
  auto candidates = reference_candidates(reference_path, k, max_abundance, silent_observer(), options);
  if (!candidates) return std::unexpected(candidates.error());
  return CandidateIndex::of(*candidates, k);
}

ComparisonShareResult probe_comparison_share(const CandidateIndex& index, std::span<const std::string> paths,
                                             std::uint64_t num_threads, const DiscoveryOptions& options,
                                             DiscoveryObserver& observer) {
  // Builds the candidate set anew on every call; the overload below lets a caller reuse one.
  return probe_comparison_share(index, index.to_set(), paths, num_threads, options, observer);
}

ComparisonShareResult probe_comparison_share(const CandidateIndex& index, const KmerSet& candidates,
                                             std::span<const std::string> paths, std::uint64_t num_threads,
                                             const DiscoveryOptions& options, DiscoveryObserver& observer) {
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(num_threads);
  // The probe consumes a clone, so the caller's set stays whole for its next share. remaining is
  // then turned into ranks, and the files' outcomes keep their order.
  ComparisonProbe probe = probe_comparison_files(candidates.clone(), paths, index.k(), observer, options);
  return {index.fingerprint(), index.hits_missing_from(probe.remaining), std::move(probe.files)};
}

std::string ComparisonShareResult::to_bytes() const {
  wire::Writer out("NVSP");
  out.u64(fingerprint);
  out.text(hits.to_bytes());
  out.u64(files.size());
  for (const ComparisonFileOutcome& file : files) {
    out.text(file.path);
    // A 0 or 1 flag tells the reader whether an error text follows; only the error's message
    // travels.
    out.u64(file.error ? 1 : 0);
    if (file.error) out.text(file.error->message());
  }
  return std::move(out).take();
}

Result<ComparisonShareResult> ComparisonShareResult::from_bytes(std::string_view bytes) {
  wire::Reader in(bytes, "NVSP", "comparison share result");
  if (!in.has_header()) return in.malformed("not a comparison share result of this version");
  ComparisonShareResult result;
  result.fingerprint = in.u64();
  auto hits = HitBitmap::from_bytes(in.text());
  if (!hits) return std::unexpected(hits.error());
  result.hits = std::move(*hits);
  const std::uint64_t files = in.u64();
  // Refuses a file count that the remaining bytes could not hold at 16 bytes per entry before the
  // loop appends any entries.
  if (!in.can_hold(files, 16)) return in.malformed("length does not match the header");
  for (std::uint64_t i = 0; i < files; ++i) {
    ComparisonFileOutcome& file = result.files.emplace_back();
    file.path = in.text();
    // A failed file's error is rebuilt from its text alone as IoError::other, whatever kind it
    // had.
    if (in.u64() != 0) file.error = IoError::other(in.text());
  }
  // Bytes left over after the last file make the whole result malformed.
  if (!in.complete()) return in.malformed("length does not match the header");
  return result;
}

ComparisonShareMerge::ComparisonShareMerge(const CandidateIndex& index, std::span<const std::string> paths,
                                           DiscoveryObserver& observer)
    : index_(index), paths_(paths), observer_(observer), hits_(index.size()), reported_(paths.size(), false) {
  // Keys are views into the caller's paths, so those strings must outlive the merge. Each path
  // maps to its position, which indexes reported_.
  for (std::size_t i = 0; i < paths.size(); ++i) rank_of_path_.emplace(paths[i], i);
}

std::optional<std::string> ComparisonShareMerge::take(std::string_view bytes) {
  // The order of checks matters: the kind of bytes, then the fingerprint (same k and codes), then
  // the bitmap size, then the files. Any refusal returns before the merge's state changes.
  auto share = ComparisonShareResult::from_bytes(bytes);
  if (!share) return "a worker sent a result of another kind: " + share.error().message();
  if (share->fingerprint != index_.fingerprint())
    return "a worker probed other candidates than this run's: the reference, k, max_abundance and both_strands "
           "must be the same everywhere";
  if (share->hits.size() != hits_.size()) return "a worker sent a hit bitmap of another run";
  // Every file is checked before any is reported, so that a refused share reports nothing.
  std::vector<std::size_t> ranks;
  for (const ComparisonFileOutcome& file : share->files) {
    auto known = rank_of_path_.find(file.path);
    if (known == rank_of_path_.end())
      return "a worker reported comparison file " + file.path + ", which is not in the run";
    // A path counts as reported twice if an earlier share reported it (reported_) or if it already
    // appears in this share (ranks).
    if (reported_[known->second] || std::find(ranks.begin(), ranks.end(), known->second) != ranks.end())
      return "a worker reported comparison file " + file.path + " twice";
    ranks.push_back(known->second);
  }
  // The bits are ORed only once every file has passed, so a refused share leaves hits_ untouched
  // too.
  hits_ |= share->hits;
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    reported_[ranks[i]] = true;
    // ranks[i] belongs to share->files[i], because both were filled in the same order.
    const ComparisonFileOutcome& file = share->files[i];
    if (file.error)
      observer_.comparison_file_failed(file.path, *file.error);
    else
      observer_.comparison_file_done(file.path);
  }
  return std::nullopt;
}

std::optional<std::string> ComparisonShareMerge::missing() const {
  // Scans in path order, so the message names the first unreported file.
  for (std::size_t i = 0; i < paths_.size(); ++i)
    if (!reported_[i]) return "no outcome came back for comparison file " + paths_[i];
  return std::nullopt;
}

KmerSet ComparisonShareDispatcher::probe(KmerSet candidates, std::span<const std::string> paths, std::uint64_t k,
                                         DiscoveryObserver& observer, const DiscoveryOptions& options) {
  // The index lives in a shared_ptr so that dispatch can hand it to whatever outlives this call
  // frame.
  auto index = std::make_shared<const CandidateIndex>(CandidateIndex::of(candidates, k));
  candidates = KmerSet();  // the index holds them now
  ComparisonShareMerge merge(*index, paths, observer);
  dispatch(index, paths, options, merge);
  // dispatch is expected to stop with its own error at any missing share, so a gap found here is
  // an internal fatal error.
  if (auto problem = merge.missing()) fatal("the shares were dispatched without their checks: " + *problem);
  return merge.exclusive();
}

std::uint64_t CandidateIndex::fingerprint() const {
  // FNV-1a over k and the codes' bytes.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  // Each value is mixed one byte at a time, lowest byte first, so the hash is the same on machines
  // of any byte order. Mixing k first means equal codes with a different k still differ.
  const auto mix = [&](std::uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
      hash ^= (value >> (8 * byte)) & 0xFF;
      hash *= 0x100000001B3ull;
    }
  };
  mix(k_);
  for (const KmerCode code : codes_) mix(code);
  return hash;
}

}  // namespace norvane::regions
