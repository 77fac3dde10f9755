// Answers search and alignment requests on standard input so that a script can compare the
// answers with independent tools. One request per line, fields separated by tabs:
//   search <k> <pattern> <text>  ->  <every occurrence as "end:distance", comma-separated>
//                                    <best occurrence as "end:distance", or "-">
//   align <region> <window>      ->  <score> <window start> <window end> <columns as M/X/T/R letters>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "specificity/alignment.hpp"
#include "specificity/myers.hpp"

namespace {

using namespace norvane::specificity;

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

std::string answer_search(std::uint64_t limit, const std::string& pattern, const std::string& text) {
  const MyersPattern prepared(pattern);
  MyersSearch search(prepared, text, limit);
  std::string all;
  while (auto occurrence = search.next()) {
    if (!all.empty()) all += ',';
    all += std::to_string(occurrence->end) + ':' + std::to_string(occurrence->distance);
  }
  const auto best = best_occurrence(prepared, text, limit);
  return all + '\t' +
         (best ? std::to_string(best->end) + ':' + std::to_string(best->distance) : std::string("-"));
}

std::string answer_align(SemiglobalAligner& aligner, const std::string& region, const std::string& window) {
  const Alignment alignment = aligner.align(region, window);
  std::string letters;
  for (const ColumnKind kind : alignment.columns)
    letters += kind == ColumnKind::Match          ? 'M'
               : kind == ColumnKind::Substitution ? 'X'
               : kind == ColumnKind::TargetOnly   ? 'T'
                                                  : 'R';
  return std::to_string(alignment.score) + '\t' + std::to_string(alignment.window_start) + '\t' +
         std::to_string(alignment.window_end) + '\t' + letters;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  SemiglobalAligner aligner;
  for (std::string line; std::getline(std::cin, line);) {
    const std::vector<std::string> fields = split_tabs(line);
    if (fields.size() == 4 && fields[0] == "search") {
      std::cout << answer_search(std::stoull(fields[1]), fields[2], fields[3]) << '\n';
    } else if (fields.size() == 3 && fields[0] == "align") {
      std::cout << answer_align(aligner, fields[1], fields[2]) << '\n';
    } else {
      std::cerr << "unknown request: " << line << '\n';
      return 2;
    }
  }
  return 0;
}
