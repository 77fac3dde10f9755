// PrimerCandidate: a candidate region with the primer pair designed inside it, built by Python code
// and read by the specificity check.
#include <string>
#include <tuple>

#include "python/class_builder.hpp"

namespace norvane::python {
namespace {

using specificity::PrimerCandidate;

// No repr of its own: instances show the interpreter's default object repr.
struct PrimerCandidateClass {
  using Record = PrimerCandidate;
  static constexpr const char* qualified_name = "builtins.PrimerCandidate";
  static constexpr const char* constructor = "PrimerCandidate.__new__";
  // The call form in the first line lists the eight attributes in the same order as the table
  // below.
  static constexpr const char* doc =
      "PrimerCandidate(header, region_sequence, start, end, left_primer_seq, right_primer_seq, "
      "left_primer_offset, right_primer_offset)\n"
      "--\n"
      "\n"
      "A struct representing a candidate region for primer design.\n"
      "\n"
      "This struct holds information about a specific genomic region and the primers\n"
      "designed for it, which will be evaluated for specificity.";
  // None of these entries passes a docstring, unlike the PcrPair table and Region's subsequence.
  static constexpr auto attributes = std::tuple{
      Attribute<PrimerCandidate, std::string>{"header", &PrimerCandidate::header},
      Attribute<PrimerCandidate, std::string>{"region_sequence", &PrimerCandidate::region_sequence},
      Attribute<PrimerCandidate, std::uint64_t>{"start", &PrimerCandidate::start},
      Attribute<PrimerCandidate, std::uint64_t>{"end", &PrimerCandidate::end},
      Attribute<PrimerCandidate, std::string>{"left_primer_seq", &PrimerCandidate::left_primer_seq},
      Attribute<PrimerCandidate, std::string>{"right_primer_seq", &PrimerCandidate::right_primer_seq},
      Attribute<PrimerCandidate, std::uint64_t>{"left_primer_offset", &PrimerCandidate::left_primer_offset},
      Attribute<PrimerCandidate, std::uint64_t>{"right_primer_offset", &PrimerCandidate::right_primer_offset},
  };
};

}  // namespace

PyTypeObject* primer_candidate_class() { return class_object<PrimerCandidateClass>(); }

// Moves the candidate into a new Python object, leaving the C++ record moved-from.
PyObject* wrap(PrimerCandidate&& record) { return wrap_record<PrimerCandidateClass>(std::move(record)); }

// Lets candidates built in Python reach the specificity check as C++ records, copied from the
// value into out by copy_record_of.
bool convert(PyObject* value, PrimerCandidate& out) {
  return copy_record_of<PrimerCandidateClass>(value, "PrimerCandidate", out);
}

}  // namespace norvane::python
