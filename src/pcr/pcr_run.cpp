#include "pcr/pcr_run.hpp"

#include <algorithm>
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

// The IUPAC codes for more than one base; N included.
bool is_degenerate_base(char c) {
  switch (c) {
    case 'R':
    case 'Y':
    case 'S':
    case 'W':
    case 'K':
    case 'M':
    case 'B':
    case 'D':
    case 'H':
    case 'V':
    case 'N':
    case 'r':
    case 'y':
    case 's':
    case 'w':
    case 'k':
    case 'm':
    case 'b':
    case 'd':
    case 'h':
    case 'v':
    case 'n':
      return true;
    default:
      return false;
  }
}

// A byte as a message shows it: a printable character in quotes, anything else by its value.
std::string shown_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  char hex[16];
  std::snprintf(hex, sizeof hex, "byte 0x%02X", static_cast<unsigned>(byte));
  return hex;
}

std::optional<std::string> primer_problem(const std::string& primer, const PcrRule& rule) {
  if (primer.empty()) return "is empty";
  for (std::size_t i = 0; i < primer.size(); ++i) {
    if (kBaseValues[static_cast<unsigned char>(primer[i])] != kNotABase) continue;
    std::string problem = "has " + shown_byte(primer[i]) + " at position " + std::to_string(i + 1) +
                          "; only A, C, G and T can be searched";
    if (is_degenerate_base(primer[i])) problem += " (degenerate bases are not supported)";
    return problem;
  }
  if (primer.size() <= rule.perfect_3prime)
    return "has " + std::to_string(primer.size()) + " bases; with " + std::to_string(rule.perfect_3prime) +
           " perfect 3' bases it needs at least " + std::to_string(std::uint64_t{rule.perfect_3prime} + 1);
  return std::nullopt;
}

}  // namespace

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
  auto per_file = search_genome_files(index, args.genome_files, args.layout, [&] {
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
