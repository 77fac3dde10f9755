// Answers search and alignment requests on standard input so that a script can compare the
// answers with independent tools. One request per line, fields separated by tabs:
//   search <k> <pattern> <text>  ->  <every occurrence as "end:distance", comma-separated>
//                                    <best occurrence as "end:distance", or "-">
//   align <region> <window>      ->  <score> <window start> <window end> <columns as M/X/T/R letters>
//   evaluate <targets dir> <T> <theta> <header> <region> <start> <end> <left primer> <left offset>
//            <right primer> <right offset>
//                                ->  <most similar target> <max_similarity> <left penalty>
//                                    <right penalty> <tag>, doubles in hexadecimal (exact)
//       The candidate evaluated with every target scanned whole (the reference the run's seeded
//       search must equal), default weights; the last directory's targets stay loaded.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "seqio/sequence_dir.hpp"
#include "specificity/alignment.hpp"
#include "specificity/evaluation.hpp"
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
  return all + '\t' + (best ? std::to_string(best->end) + ':' + std::to_string(best->distance) : std::string("-"));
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

std::string hex(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

class Evaluator {
 public:
  std::string answer(const std::vector<std::string>& fields) {
    if (fields[1] != directory_) {
      auto loaded = norvane::seqio::load_sequences_from_directory(fields[1]);
      if (!loaded) return "error\t" + loaded.error().message();
      targets_ = std::move(*loaded);
      directory_ = fields[1];
    }
    PrimerCandidate candidate;
    candidate.header = fields[4];
    candidate.region_sequence = fields[5];
    candidate.start = std::stoull(fields[6]);
    candidate.end = std::stoull(fields[7]);
    candidate.left_primer_seq = fields[8];
    candidate.left_primer_offset = std::stoull(fields[9]);
    candidate.right_primer_seq = fields[10];
    candidate.right_primer_offset = std::stoull(fields[11]);
    const EvaluationContext context{targets_, std::stod(fields[2]), static_cast<std::uint32_t>(std::stoul(fields[3])),
                                    kDefaultPositionWeights};
    const PrimerSpecificityResult result = evaluate_candidate(candidate, context);
    return result.most_similar_target + '\t' + hex(result.max_similarity) + '\t' + hex(result.left_primer_penalty) +
           '\t' + hex(result.right_primer_penalty) + '\t' + tag_name(result.tag);
  }

 private:
  std::string directory_;
  std::vector<norvane::seqio::FastaRecord> targets_;
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  SemiglobalAligner aligner;
  Evaluator evaluator;
  for (std::string line; std::getline(std::cin, line);) {
    const std::vector<std::string> fields = split_tabs(line);
    if (fields.size() == 4 && fields[0] == "search") {
      std::cout << answer_search(std::stoull(fields[1]), fields[2], fields[3]) << '\n';
    } else if (fields.size() == 12 && fields[0] == "evaluate") {
      std::cout << evaluator.answer(fields) << '\n';
    } else if (fields.size() == 3 && fields[0] == "align") {
      std::cout << answer_align(aligner, fields[1], fields[2]) << '\n';
    } else {
      std::cerr << "unknown request: " << line << '\n';
      return 2;
    }
  }
  return 0;
}
