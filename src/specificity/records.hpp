// The records of the specificity check: the candidates it is given and the verdicts it returns.
#pragma once

#include <cstdint>
#include <string>

namespace norvane::specificity {

struct PrimerCandidate {
  std::string header;            // name of the candidate region
  std::string region_sequence;   // the region searched in and aligned against the targets
  std::string left_primer_seq;   // only its byte length is used
  std::string right_primer_seq;  // only its byte length is used
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t left_primer_offset = 0;   // region position of the left primer's first base
  std::uint64_t right_primer_offset = 0;  // region position of the last base the right primer covers

  friend bool operator==(const PrimerCandidate&, const PrimerCandidate&) = default;
};

enum class PrimerSpecificityTag : std::uint8_t {
  Specific_LowGlobalSim = 0,
  NonSpecific_Amplification = 1,
  Specific_PositionalMismatches = 2,
};

// The member's name, the tag's only text form.
constexpr const char* tag_name(PrimerSpecificityTag tag) {
  switch (tag) {
    case PrimerSpecificityTag::Specific_LowGlobalSim:
      return "Specific_LowGlobalSim";
    case PrimerSpecificityTag::NonSpecific_Amplification:
      return "NonSpecific_Amplification";
    case PrimerSpecificityTag::Specific_PositionalMismatches:
      return "Specific_PositionalMismatches";
  }
  return "";
}

struct PrimerSpecificityResult {
  std::string region_header;
  std::string most_similar_target;  // empty when no target held an occurrence within the limit
  std::uint64_t region_start = 0;
  std::uint64_t region_end = 0;
  double max_similarity = 0.0;       // percent
  double left_primer_penalty = 0.0;  // -1.0 when no target reached the positional check
  double right_primer_penalty = 0.0;
  PrimerSpecificityTag tag = PrimerSpecificityTag::Specific_LowGlobalSim;

  friend bool operator==(const PrimerSpecificityResult&, const PrimerSpecificityResult&) = default;
};

}  // namespace norvane::specificity
