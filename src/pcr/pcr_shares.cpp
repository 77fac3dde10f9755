/*
 * Turns a PCR job (its pairs and rule) and a share's result (its products or an I/O error) into
 * versioned bytes through wire::Writer, and reads them back through wire::Reader, checking counts,
 * primer roles and 32-bit fields. search_pcr_share runs one share of the genome files locally with
 * find_pcr_products. PcrShareMerge parses each share's result bytes and files them under the
 * share's range of files. The dispatcher form of find_pcr_products checks the pairs, hands the job
 * and the files to the dispatcher, and stops fatally if any share is missing before it returns the
 * merged products.
 */
#include "pcr/pcr_shares.hpp"

#include <utility>

#include "common/fatal_error.hpp"
#include "common/wire.hpp"

namespace norvane::pcr {
namespace {

// Version 2: each product carries its primers' site texts.
constexpr std::uint32_t kShareVersion = 2;

void put_role(wire::Writer& out, PrimerRole role) { out.u64(static_cast<std::uint64_t>(role)); }

// The count goes first so that get_distances can check it against the bytes left before it
// resizes.
void put_distances(wire::Writer& out, const std::vector<std::uint32_t>& distances) {
  out.u64(distances.size());
  for (const std::uint32_t distance : distances) out.u64(distance);
}

// The role is set even for a value above 1; only the returned flag tells the caller that the value
// was out of range.
bool get_role(wire::Reader& in, PrimerRole& role) {
  const std::uint64_t value = in.u64();
  role = value == 0 ? PrimerRole::Left : PrimerRole::Right;
  return value <= 1;
}

bool get_distances(wire::Reader& in, std::vector<std::uint32_t>& distances) {
  const std::uint64_t count = in.u64();
  // Checking the count against the remaining bytes (8 per distance) keeps a corrupt count from
  // resizing the vector to an enormous size.
  if (!in.can_hold(count, 8)) return false;
  distances.resize(static_cast<std::size_t>(count));
  for (std::uint32_t& distance : distances) {
    const std::uint64_t value = in.u64();
    // A value wider than 32 bits fails the read instead of being truncated.
    if (value > UINT32_MAX) return false;
    distance = static_cast<std::uint32_t>(value);
  }
  return true;
}

}  // namespace

std::string PcrShareJob::to_bytes() const {
  wire::Writer out("NVPJ", kShareVersion);
  out.u64(pairs.size());
  for (const PcrPair& pair : pairs) {
    out.text(pair.id);
    out.text(pair.left_primer);
    out.text(pair.right_primer);
  }
  out.u64(rule.max_mismatches);
  out.u64(rule.perfect_3prime);
  out.u64(rule.max_product);
  return std::move(out).take();
}

Result<PcrShareJob> PcrShareJob::from_bytes(std::string_view bytes) {
  wire::Reader in(bytes, "NVPJ", "PCR job", kShareVersion);
  if (!in.has_header()) return in.malformed("not a PCR job of this version");
  PcrShareJob job;
  const std::uint64_t pairs = in.u64();
  // The pair count is checked against the bytes left, at 24 per pair, before job.pairs is resized.
  if (!in.can_hold(pairs, 24)) return in.malformed("length does not match the header");
  job.pairs.resize(static_cast<std::size_t>(pairs));
  for (PcrPair& pair : job.pairs) {
    pair.id = in.text();
    pair.left_primer = in.text();
    pair.right_primer = in.text();
  }
  const std::uint64_t max_mismatches = in.u64();
  const std::uint64_t perfect_3prime = in.u64();
  job.rule.max_product = in.u64();
  // The rule's mismatch and 3' fields are held in 32 bits, so wider values fail; max_product is
  // kept at its full width.
  if (max_mismatches > UINT32_MAX || perfect_3prime > UINT32_MAX) return in.malformed("a rule above 32 bits");
  job.rule.max_mismatches = static_cast<std::uint32_t>(max_mismatches);
  job.rule.perfect_3prime = static_cast<std::uint32_t>(perfect_3prime);
  // The check for an exact end comes once, after every field has been read.
  if (!in.complete()) return in.malformed("length does not match the header");
  return job;
}

std::string PcrShareResult::to_bytes() const {
  wire::Writer out("NVPR", kShareVersion);
  // A leading flag selects the layout: 1 is followed by the products, 0 by the error.
  out.u64(products ? 1 : 0);
  if (!products) {
    out.io_error(products.error());
    return std::move(out).take();
  }
  out.u64(products->size());
  for (const PcrProduct& product : *products) {
    out.u64(product.pair_index);
    out.text(product.file);
    out.u64(product.record_index);
    out.text(product.record);
    out.u64(product.start);
    out.u64(product.end);
    put_role(out, product.forward_primer);
    put_distances(out, product.forward_mismatches);
    put_role(out, product.reverse_primer);
    put_distances(out, product.reverse_mismatches);
    out.text(product.forward_site);
    out.text(product.reverse_site);
  }
  return std::move(out).take();
}

Result<PcrShareResult> PcrShareResult::from_bytes(std::string_view bytes) {
  wire::Reader in(bytes, "NVPR", "PCR share result", kShareVersion);
  if (!in.has_header()) return in.malformed("not a PCR share result of this version");
  const bool found = in.u64() != 0;
  if (!found) {
    auto error = in.io_error();
    if (!error) return in.malformed("an error number out of range");
    if (!in.complete()) return in.malformed("length does not match the header");
    return PcrShareResult{std::unexpected(std::move(*error))};
  }
  std::vector<PcrProduct> products;
  const std::uint64_t count = in.u64();
  // As with the pairs, the count is checked at 96 bytes per product before anything is allocated.
  if (!in.can_hold(count, 96)) return in.malformed("length does not match the header");
  products.resize(static_cast<std::size_t>(count));
  for (PcrProduct& product : products) {
    product.pair_index = in.u64();
    product.file = in.text();
    product.record_index = in.u64();
    product.record = in.text();
    product.start = in.u64();
    product.end = in.u64();
    if (!get_role(in, product.forward_primer) || !get_distances(in, product.forward_mismatches) ||
        !get_role(in, product.reverse_primer) || !get_distances(in, product.reverse_mismatches))
      return in.malformed(in.cut_short() ? "length does not match the header"
                                         : "a primer's role or mismatches out of range");
    product.forward_site = in.text();
    product.reverse_site = in.text();
  }
  if (!in.complete()) return in.malformed("length does not match the header");
  return PcrShareResult{std::move(products)};
}

PcrShareResult search_pcr_share(const PcrShareJob& job, std::span<const std::string> paths, std::uint64_t num_threads) {
  // The share runs with the default layout and no progress bar; its products are the same under
  // any layout.
  const PcrArgs args{.pairs = job.pairs,
                     .genome_files = std::vector<std::string>(paths.begin(), paths.end()),
                     .rule = job.rule,
                     .num_threads = num_threads,
                     .show_progress = false,
                     .layout = {}};
  return {find_pcr_products(args)};
}

std::optional<std::string> PcrShareMerge::take(std::size_t first_file, std::size_t files, std::string_view bytes) {
  auto result = PcrShareResult::from_bytes(bytes);
  // Bytes that do not parse as a result become a message here, not an error result; shares_.take
  // decides what else is refused.
  if (!result) return "a worker sent a result of another kind: " + result.error().message();
  return shares_.take(first_file, files, std::move(result->products));
}

Result<std::vector<PcrProduct>> find_pcr_products(const PcrArgs& args, PcrShareDispatcher& dispatcher) {
  // The pairs are checked before anything is dispatched, so an unsearchable primer stops the run
  // here.
  if (auto problem = pairs_problem(args.pairs, args.rule)) fatal(*problem);
  PcrShareMerge merge(args.genome_files.size());
  if (!args.genome_files.empty()) dispatcher.dispatch(PcrShareJob{args.pairs, args.rule}, args.genome_files, merge);
  // A range of files that no share filled means the dispatcher skipped its checks, and this is
  // fatal.
  if (auto problem = merge.missing()) fatal("the shares were dispatched without their checks: " + *problem);
  return std::move(merge).products();
}

}  // namespace norvane::pcr
