// PrimerSpecificityTag and PrimerSpecificityResult: the verdicts of the specificity check.
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <tuple>

#include "common/fatal_error.hpp"
#include "python/class_builder.hpp"

namespace norvane::python {
namespace {

using specificity::PrimerSpecificityResult;
using specificity::PrimerSpecificityTag;

// `value` in fixed-point notation with `decimals` digits after the point: never an exponent, the
// exact binary value rounded half to even, "NaN" for every NaN, "inf" or "-inf" for infinities.
std::string fixed_point(double value, int decimals) {
  // Handled before to_chars, which would spell a NaN "nan" or "-nan" depending on its sign bit;
  // this gives one spelling. Infinities pass through and come out "inf" or "-inf".
  if (std::isnan(value)) return "NaN";
  // The largest double has 309 integer digits; sign, point and decimals fit in the rest.
  std::array<char, 400> buffer;
  // Checked first: even 60 decimals with the 309 integer digits, a sign and a point (371
  // characters) stay inside the 400-character buffer.
  if (decimals < 0 || decimals > 60) fatal("fixed_point: unsupported number of decimals");
  // Fixed format with a precision prints the exact binary value rounded. 12.345 is stored as
  // 12.3449999..., so two decimals give "12.34"; 2.5 is an exact tie, so zero decimals give "2".
  auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
  if (error != std::errc()) fatal("fixed_point: the number does not fit its buffer");
  return std::string(buffer.data(), end);
}

// Member order here is the order in which finish sets the class attributes.
constexpr std::array kTagMembers = {
    PrimerSpecificityTag::Specific_LowGlobalSim,
    PrimerSpecificityTag::NonSpecific_Amplification,
    PrimerSpecificityTag::Specific_PositionalMismatches,
};

struct PrimerSpecificityTagClass {
  using Record = PrimerSpecificityTag;
  static constexpr const char* qualified_name = "builtins.PrimerSpecificityTag";
  static constexpr const char* doc = "Tag indicating primer specificity classification";
  static constexpr auto attributes = std::tuple{};

  // The repr is the bare tag name, with no class prefix.
  static std::string repr(const PrimerSpecificityTag& tag) { return tag_name(tag); }
  // The enumerator's underlying value.
  static long to_int(const PrimerSpecificityTag& tag) { return static_cast<long>(tag); }

  // One instance per member, set as class attributes in member order.
  static bool finish(PyObject* type) {
    for (PrimerSpecificityTag member : kTagMembers) {
      // The new instance holds a copy of the member and is owned here until it is set on the type.
      PyObject* instance = new_instance(reinterpret_cast<PyTypeObject*>(type), PrimerSpecificityTag(member));
      if (instance == nullptr) return false;
      int status = PyObject_SetAttrString(type, tag_name(member), instance);
      // The type takes its own reference, so ours is dropped whether or not setting succeeded.
      // After a failure, the members set earlier stay on the type.
      Py_DECREF(instance);
      if (status < 0) return false;
    }
    return true;
  }
};

constexpr const char* kLeftPenaltyDoc =
    "Weighted positional penalty score for the LEFT primer at the best off-target.\n"
    "0 = perfect binding (non-specific). Higher = more mismatches protecting specificity.";
constexpr const char* kRightPenaltyDoc =
    "Weighted positional penalty score for the RIGHT primer at the best off-target.\n"
    "0 = perfect binding (non-specific). Higher = more mismatches protecting specificity.";

struct PrimerSpecificityResultClass {
  using Record = PrimerSpecificityResult;
  using R = PrimerSpecificityResult;
  static constexpr const char* qualified_name = "builtins.PrimerSpecificityResult";
  static constexpr const char* constructor = "PrimerSpecificityResult.__new__";
  static constexpr const char* doc =
      "PrimerSpecificityResult(region_header, region_start, region_end, tag, max_similarity, "
      "most_similar_target, left_primer_penalty, right_primer_penalty)\n"
      "--\n"
      "\n"
      "Result of primer specificity analysis for a single region.";
  static constexpr auto attributes = std::tuple{
      Attribute<R, std::string>{"region_header", &R::region_header, "The header of the region being tested."},
      Attribute<R, std::uint64_t>{"region_start", &R::region_start, "start position of the region."},
      Attribute<R, std::uint64_t>{"region_end", &R::region_end, "End position of the region."},
      Attribute<R, PrimerSpecificityTag>{"tag", &R::tag, "The specificity classification tag.", false},
      Attribute<R, double>{"max_similarity", &R::max_similarity,
                           "The maximum similarity percentage found in the database."},
      Attribute<R, std::string>{"most_similar_target", &R::most_similar_target,
                                "The header of the target sequence with the highest similarity."},
      Attribute<R, double>{"left_primer_penalty", &R::left_primer_penalty, kLeftPenaltyDoc},
      Attribute<R, double>{"right_primer_penalty", &R::right_primer_penalty, kRightPenaltyDoc},
  };

  // Texts go in as they are, quotes unescaped.
  static std::string repr(const PrimerSpecificityResult& result) {
    // Similarity gets two decimals and a percent sign, and penalties get one, through fixed_point.
    // A max_similarity of 87.456 prints "87.46%", and a penalty of 2.25 (an exact tie) prints
    // "2.2".
    return "PrimerSpecificityResult(region='" + result.region_header +
           "', start=" + std::to_string(result.region_start) + ", end=" + std::to_string(result.region_end) +
           ", tag=" + tag_name(result.tag) + ", max_sim=" + fixed_point(result.max_similarity, 2) + "%, target='" +
           result.most_similar_target + "', L_penalty=" + fixed_point(result.left_primer_penalty, 1) +
           ", R_penalty=" + fixed_point(result.right_primer_penalty, 1) + ")";
  }
};

}  // namespace

PyTypeObject* primer_specificity_tag_class() { return class_object<PrimerSpecificityTagClass>(); }
PyTypeObject* primer_specificity_result_class() { return class_object<PrimerSpecificityResultClass>(); }

PyObject* wrap(PrimerSpecificityTag record) {
  return wrap_record<PrimerSpecificityTagClass>(PrimerSpecificityTag(record));
}
PyObject* wrap(PrimerSpecificityResult&& record) {
  // The result is moved into the wrapper, leaving the caller's record moved-from.
  return wrap_record<PrimerSpecificityResultClass>(std::move(record));
}

bool convert(PyObject* value, PrimerSpecificityTag& out) {
  return copy_record_of<PrimerSpecificityTagClass>(value, "PrimerSpecificityTag", out);
}

}  // namespace norvane::python
