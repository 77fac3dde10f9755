#include "pcr/pcr_run.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

#include "common/bases.hpp"
#include "common/fatal_error.hpp"
#include "console/stage_output.hpp"
#include "parallel/global_pool.hpp"
#include "pcr/genome_search.hpp"
#include "pcr/primer_sites.hpp"

namespace norvane::pcr {
namespace {

// A byte as a message shows it: a printable character in quotes, anything else by its value.
std::string shown_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  char hex[16];
  std::snprintf(hex, sizeof hex, "byte 0x%02X", static_cast<unsigned>(byte));
  return hex;
}

}  // namespace

std::optional<std::string> primer_problem(std::string_view primer, const PcrRule& rule) {
  if (primer.empty()) return "is empty";
  std::size_t degenerate = 0, any_base = 0;
  for (std::size_t i = 0; i < primer.size(); ++i) {
    const std::uint8_t set = kBaseSets[static_cast<unsigned char>(primer[i])];
    if (set == 0)
      return "has " + shown_byte(primer[i]) + " at position " + std::to_string(i + 1) +
             "; only A, C, G, T and the IUPAC codes R, Y, S, W, K, M, B, D, H, V and N can be searched";
    degenerate += std::popcount(set) > 1;
    any_base += set == kAnyBase;
  }
  // A primer of N alone binds everywhere: every position of every genome would be a site.
  if (any_base == primer.size()) return "is made only of N";
  if (degenerate > kMostDegenerateBases)
    return "has " + std::to_string(degenerate) + " degenerate bases (IUPAC codes other than A, C, G, T); at most " +
           std::to_string(kMostDegenerateBases) + " can be searched";
  if (primer.size() <= rule.perfect_3prime)
    return "has " + std::to_string(primer.size()) + " bases; with " + std::to_string(rule.perfect_3prime) +
           " perfect 3' bases it needs at least " + std::to_string(std::uint64_t{rule.perfect_3prime} + 1);
  return std::nullopt;
}

std::optional<std::string> pairs_problem(std::span<const PcrPair> pairs, const PcrRule& rule) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const PcrPair& pair = pairs[i];
    for (const PrimerRole role : {PrimerRole::Left, PrimerRole::Right}) {
      const std::string& primer = role == PrimerRole::Left ? pair.left_primer : pair.right_primer;
      if (auto problem = primer_problem(primer, rule))
        return "pair '" + pair.id + "' (number " + std::to_string(i + 1) + "): " + role_name(role) + " primer " +
               *problem;
    }
  }
  return std::nullopt;
}

Result<std::vector<PcrProduct>> find_pcr_products(const PcrArgs& args) {
  const PrimerIndex index(args.pairs, args.rule);
  // A pool already set up by an earlier call serves this one, whatever its size.
  (void)parallel::build_global_pool(args.num_threads);
  const std::size_t file_count = args.genome_files.size();
  std::optional<console::ProgressBar> bar;
  if (args.show_progress) bar = console::start_stage_bar(console::StageBar::SearchGenomes, file_count);
  // Each file's products or error, kept until every file is done so that the result keeps the
  // order of the list whatever the order in which files finish.
  auto per_file = search_genome_files(index, args.genome_files, args.layout, [&](std::size_t) {
    if (bar) bar->inc(1);
  });
  if (bar) bar->finish_and_clear();
  std::size_t total = 0;
  for (const auto& products : per_file) {
    if (!products) return std::unexpected(products.error());
    total += products->size();
  }
  std::vector<PcrProduct> all;
  all.reserve(total);
  for (auto& products : per_file) std::move(products->begin(), products->end(), std::back_inserter(all));
  return all;
}

}  // namespace norvane::pcr
