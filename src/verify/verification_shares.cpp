/*
 * Runs the verification pass in shares: the job's settings and each share's outcome are packed
 * into tagged byte formats, a share's files are read by read_for_tallies with arguments narrowed
 * to that share, and the job's side collects the results keyed by first file. Once the ledger says
 * every file is in, joined adds the tallies to one verdict per candidate in file order, sums the
 * record counts and puts the products in search_files order. verify_genomes with a dispatcher
 * draws the bar, hands the files out, joins the shares and makes the check's results final.
 */
#include "verify/verification_shares.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/fatal_error.hpp"
#include "common/wire.hpp"
#include "console/progress_bar.hpp"
#include "console/stage_output.hpp"

namespace norvane::verify {
namespace {

// Version 2 added the exempt files.
constexpr std::uint32_t kJobVersion = 2;

void put_texts(wire::Writer& out, const std::vector<std::string>& texts) {
  out.u64(texts.size());
  for (const std::string& text : texts) out.text(text);
}

// The count is tested against the bytes left before the resize, so a corrupt count is refused
// instead of allocated.
bool get_texts(wire::Reader& in, std::vector<std::string>& texts) {
  const std::uint64_t count = in.u64();
  if (!in.can_hold(count, 8)) return false;
  texts.resize(static_cast<std::size_t>(count));
  for (std::string& text : texts) text = in.text();
  return true;
}

// The pass's arguments for the files of one share, in their order.
VerifyArgs share_args(const VerifyShareJob& job, std::span<const std::string> paths, std::uint64_t num_threads) {
  VerifyArgs args;
  args.candidates = job.check.candidates;
  args.similarity_threshold = job.check.similarity_threshold;
  args.local_mismatch_threshold = job.check.local_mismatch_threshold;
  args.penalty_array = job.check.penalty_array;
  args.pairs = job.search.pairs;
  args.rule = job.search.rule;
  // The sets hold views of the job's own strings, which outlive this call's use of them. Filtering
  // the share's paths keeps the share's order, and a path in both sets lands in both lists, so it
  // is still read once for both.
  const std::unordered_set<std::string_view> checked(job.check_files.begin(), job.check_files.end());
  const std::unordered_set<std::string_view> searched(job.search_files.begin(), job.search_files.end());
  for (const std::string& path : paths) {
    if (checked.contains(path)) args.check_files.push_back(path);
    if (searched.contains(path)) args.search_files.push_back(path);
  }
  // The lists are copied whole; the candidates are copied unchanged, so there is still one list
  // per candidate, or none.
  args.exempt_files = job.exempt_files;  // a file outside the share is never met
  args.num_threads = num_threads;
  // The bar is drawn by the dispatching side, which advances it through the merge's on_files.
  args.show_progress = false;
  return args;
}

}  // namespace

VerifyShareJob VerifyShareJob::of(const VerifyArgs& args) {
  return {{args.candidates, args.similarity_threshold, args.local_mismatch_threshold, args.penalty_array, true},
          {args.pairs, args.rule},
          args.check_files,
          args.search_files,
          args.exempt_files};
}

std::string VerifyShareJob::to_bytes() const {
  wire::Writer out("NVVJ", kJobVersion);
  out.text(check.to_bytes());
  out.text(search.to_bytes());
  put_texts(out, check_files);
  put_texts(out, search_files);
  out.u64(exempt_files.size());
  for (const std::vector<std::string>& files : exempt_files) put_texts(out, files);
  return std::move(out).take();
}

Result<VerifyShareJob> VerifyShareJob::from_bytes(std::string_view bytes) {
  // The reader checks the tag and the version, so a job written under another version is refused
  // as malformed.
  wire::Reader in(bytes, "NVVJ", "verification job", kJobVersion);
  if (!in.has_header()) return in.malformed("not a verification job of this version");
  // Each nested job is carried as one text and parsed by its own from_bytes; its error is passed
  // up unchanged.
  auto check = specificity::TargetShareJob::from_bytes(in.text());
  if (!check) return std::unexpected(check.error());
  auto search = pcr::PcrShareJob::from_bytes(in.text());
  if (!search) return std::unexpected(search.error());
  VerifyShareJob job{std::move(*check), std::move(*search), {}, {}, {}};
  if (!get_texts(in, job.check_files) || !get_texts(in, job.search_files))
    return in.malformed("length does not match the header");
  const std::uint64_t exempt_lists = in.u64();
  if (!in.can_hold(exempt_lists, 8)) return in.malformed("length does not match the header");
  job.exempt_files.resize(static_cast<std::size_t>(exempt_lists));
  for (std::vector<std::string>& files : job.exempt_files)
    if (!get_texts(in, files)) return in.malformed("length does not match the header");
  // complete fails when bytes are left after the last exempt list.
  if (!in.complete()) return in.malformed("length does not match the header");
  return job;
}

std::string VerifyShareResult::to_bytes() const {
  wire::Writer out("NVVR");
  // 1 marks tallies and products to follow, 0 an error.
  out.u64(pass ? 1 : 0);
  if (!pass) {
    out.io_error(pass.error());
    return std::move(out).take();
  }
  // The tallies go with the record count, in the check's own share format.
  out.text(specificity::TargetShareResult{pass->targets, pass->tallies}.to_bytes());
  out.text(pcr::PcrShareResult{pass->products}.to_bytes());
  return std::move(out).take();
}

Result<VerifyShareResult> VerifyShareResult::from_bytes(std::string_view bytes) {
  wire::Reader in(bytes, "NVVR", "verification result");
  if (!in.has_header()) return in.malformed("not a verification result of this version");
  // An error result must end right after the error, or it is refused as malformed.
  if (in.u64() == 0) {
    auto error = in.io_error();
    if (!error || !in.complete()) return in.malformed("an error that cannot be read");
    return VerifyShareResult{std::unexpected(std::move(*error))};
  }
  auto check = specificity::TargetShareResult::from_bytes(in.text());
  if (!check) return std::unexpected(check.error());
  auto search = pcr::PcrShareResult::from_bytes(in.text());
  if (!search) return std::unexpected(search.error());
  // A search result that holds no products is refused here, because a failed share is sent with
  // the 0 flag instead.
  if (!in.complete() || !search->products) return in.malformed("length does not match the header");
  return VerifyShareResult{PassTallies{std::move(check->tallies), check->targets, std::move(*search->products)}};
}

VerifyShareResult verify_share(const VerifyShareJob& job, std::span<const std::string> paths,
                               std::uint64_t num_threads) {
  return {read_for_tallies(share_args(job, paths, num_threads))};
}

// The bytes are decoded before the ledger admits the range, so a result that cannot be read leaves
// the ledger unchanged and its files still missing.
std::optional<std::string> VerifyShareMerge::take(std::size_t first_file, std::size_t files, std::string_view bytes) {
  auto result = VerifyShareResult::from_bytes(bytes);
  if (!result) return result.error().message();
  if (auto refused = ledger_.admit(first_file, files)) return refused;
  shares_.emplace(first_file, std::move(result->pass));
  // This is the bar's advance on the job's side.
  if (on_files_) on_files_(files);
  return std::nullopt;
}

Result<PassTallies> VerifyShareMerge::joined(const VerifyArgs& args) && {
  // joined may only follow a take for every file; missing tells the dispatcher which ones are not
  // in.
  if (ledger_.first_missing()) fatal("verification shares joined before every file was in");
  const specificity::PositionWeights weights = specificity::choose_position_weights(args.penalty_array);
  std::vector<specificity::CandidateVerdict> verdicts;
  verdicts.reserve(args.candidates.size());
  for (const specificity::PrimerCandidate& candidate : args.candidates)
    verdicts.emplace_back(candidate, args.similarity_threshold, args.local_mismatch_threshold, weights);
  PassTallies joined;
  // The map orders shares by first file, and shares are consecutive in files_read order. The first
  // failed share met is therefore the one holding the earliest unreadable file, as on one machine.
  for (auto& [first_file, share] : shares_) {  // in file order
    if (!share) return std::unexpected(share.error());
    // Every share is built from the same candidates, so a different count means a share of another
    // job.
    if (share->tallies.size() != verdicts.size()) fatal("a verification share with tallies for other candidates");
    for (std::size_t i = 0; i < verdicts.size(); ++i) verdicts[i].add_later(share->tallies[i]);
    joined.targets += share->targets;
    joined.products.insert(joined.products.end(), std::make_move_iterator(share->products.begin()),
                           std::make_move_iterator(share->products.end()));
  }
  for (const specificity::CandidateVerdict& verdict : verdicts) joined.tallies.push_back(verdict.tally());
  // The shares give the products in the order the files were read; the pass gives them in the order
  // of search_files. A file's products stay together and in order.
  std::unordered_map<std::string_view, std::size_t> place;
  // emplace keeps a file's first place when search_files lists it twice.
  for (const std::string& path : args.search_files) place.emplace(path, place.size());
  // For example, check_files {a} and search_files {b, a} make files_read {a, b}, so a's products
  // arrive first. The stable sort puts b's first (b is 0, a is 1) and keeps each file's products
  // in their order.
  std::stable_sort(
      joined.products.begin(), joined.products.end(),
      [&](const pcr::PcrProduct& a, const pcr::PcrProduct& b) { return place.at(a.file) < place.at(b.file); });
  return joined;
}

Result<Verification> verify_genomes(const VerifyArgs& args, VerifyShareDispatcher& dispatcher) {
  const std::vector<std::string> paths = files_read(args);
  std::optional<console::ProgressBar> bar;
  if (args.show_progress) bar = console::start_stage_bar(console::StageBar::VerifyGenomes, paths.size());
  VerifyShareMerge merge(paths.size(), [&](std::size_t files) {
    if (bar) bar->inc(files);
  });
  // With no files, dispatch is not called, and joined gives every candidate an empty tally.
  if (!paths.empty()) dispatcher.dispatch(VerifyShareJob::of(args), paths, merge);
  if (bar) bar->finish_and_clear();
  auto pass = std::move(merge).joined(args);
  if (!pass) return std::unexpected(pass.error());
  // The verdicts become final only here, once every file's tallies have been added.
  return Verification{check_results(args, pass->tallies), std::move(pass->products)};
}

}  // namespace norvane::verify
