// PcrPair and PcrProduct: the primer pairs the in-silico PCR searches for, and the products it finds.
#include <string>
#include <tuple>
#include <vector>

#include "python/class_builder.hpp"

namespace norvane::python {
namespace {

using pcr::PcrPair;
using pcr::PcrProduct;
using pcr::PrimerRole;

// 'text', with the characters that would end or break the quotes escaped.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A backslash goes before each quote or backslash, so a name like it's shows as 'it\'s' and
    // the text still reads as one Python string literal.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Renders the numbers the way Python prints a tuple of ints: an empty vector gives (), and {0, 4}
// gives (0, 4).
std::string tuple_text(const std::vector<std::uint32_t>& numbers) {
  std::string out = "(";
  for (std::size_t i = 0; i < numbers.size(); ++i) out += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
  // A single number needs the trailing comma, as in (3,), or the text would read as a
  // parenthesized int rather than a one-element tuple.
  return out + (numbers.size() == 1 ? ",)" : ")");
}

// Traits for the PcrPair class: the record type, names, docstring, attribute table and repr are
// handed together as one template argument to class_object, wrap_record and copy_record_of below.
struct PcrPairClass {
  using Record = PcrPair;
  static constexpr const char* qualified_name = "builtins.PcrPair";
  static constexpr const char* constructor = "PcrPair.__new__";
  // The docstring opens with the call form, a line of two dashes and a blank line, the layout
  // CPython reads as a text signature, so the parameters show in help and inspect.signature.
  static constexpr const char* doc =
      "PcrPair(id, left_primer, right_primer)\n"
      "--\n"
      "\n"
      "A primer pair to search for: both primers 5'->3', A, C, G, T and the IUPAC codes, in either case.";
  // Each entry ties a Python attribute name to a PcrPair member pointer and a docstring; the three
  // follow the order of the doc's call form.
  static constexpr auto attributes = std::tuple{
      Attribute<PcrPair, std::string>{"id", &PcrPair::id, "The pair's name."},
      Attribute<PcrPair, std::string>{"left_primer", &PcrPair::left_primer, "The left (forward) primer, 5'->3'."},
      Attribute<PcrPair, std::string>{"right_primer", &PcrPair::right_primer, "The right (reverse) primer, 5'->3'."},
  };

  // Shows each field as keyword=value with the strings quoted, e.g. PcrPair(id='p1',
  // left_primer='ACGT', right_primer='TTGA').
  static std::string repr(const PcrPair& pair) {
    return "PcrPair(id=" + quoted(pair.id) + ", left_primer=" + quoted(pair.left_primer) +
           ", right_primer=" + quoted(pair.right_primer) + ")";
  }
};

// Traits for PcrProduct, in the same shape as PcrPairClass; P only shortens the member pointers in
// the table.
struct PcrProductClass {
  using Record = PcrProduct;
  using P = PcrProduct;
  static constexpr const char* qualified_name = "builtins.PcrProduct";
  static constexpr const char* constructor = "PcrProduct.__new__";
  static constexpr const char* doc =
      "PcrProduct(pair_index, file, record_index, record, start, end, forward_primer, forward_mismatches, "
      "reverse_primer, reverse_mismatches, forward_site, reverse_site)\n"
      "--\n"
      "\n"
      "A product of a primer pair: the stretch [start, end) of a record's forward strand (0-based,\n"
      "half-open) between the forward primer's site at start and the reverse primer's site ending at\n"
      "end. Each primer's mismatches are its distances from the primer's 3' end (0: the 3'-terminal\n"
      "base), in increasing order, and its site is given as the genome's bases that the primer reads\n"
      "there 5'->3', upper-cased: a site without mismatches reads the primer itself.";
  // The twelve entries follow the doc's call form in order, and unlike PcrPair's entries each
  // passes a fourth argument, false.
  static constexpr auto attributes = std::tuple{
      Attribute<P, std::uint64_t>{"pair_index", &P::pair_index, "Index of the pair in the list searched.", false},
      Attribute<P, std::string>{"file", &P::file, "The genome file, as its path was given.", false},
      Attribute<P, std::uint64_t>{"record_index", &P::record_index, "The record's index in its file, from 0.", false},
      Attribute<P, std::string>{"record", &P::record, "The record's header.", false},
      Attribute<P, std::uint64_t>{"start", &P::start, "Start on the record's forward strand, 0-based.", false},
      Attribute<P, std::uint64_t>{"end", &P::end, "End on the record's forward strand, exclusive.", false},
      Attribute<P, PrimerRole>{"forward_primer", &P::forward_primer,
                               "'left' or 'right': the primer whose site lies at start, on the forward strand.", false},
      Attribute<P, std::vector<std::uint32_t>>{"forward_mismatches", &P::forward_mismatches,
                                               "The forward primer's mismatches, as distances from its 3' end.", false},
      Attribute<P, PrimerRole>{"reverse_primer", &P::reverse_primer,
                               "'left' or 'right': the primer whose site ends at end, on the reverse strand.", false},
      Attribute<P, std::vector<std::uint32_t>>{"reverse_mismatches", &P::reverse_mismatches,
                                               "The reverse primer's mismatches, as distances from its 3' end.", false},
      Attribute<P, std::string>{
          "forward_site", &P::forward_site,
          "The forward primer's site, 5'->3' as on the forward strand; upper case, N and other letters kept.", false},
      Attribute<P, std::string>{"reverse_site", &P::reverse_site,
                                "The reverse primer's site, 5'->3': the reverse complement there (IUPAC codes too); "
                                "upper case, N and other bytes kept.",
                                false},
  };

  // Numbers go out through to_string, strings through quoted, roles as their role_name quoted, and
  // mismatch lists as tuple text, so part of a product reads like forward_primer='left',
  // forward_mismatches=(0, 4).
  static std::string repr(const PcrProduct& product) {
    return "PcrProduct(pair_index=" + std::to_string(product.pair_index) + ", file=" + quoted(product.file) +
           ", record_index=" + std::to_string(product.record_index) + ", record=" + quoted(product.record) +
           ", start=" + std::to_string(product.start) + ", end=" + std::to_string(product.end) +
           ", forward_primer=" + quoted(pcr::role_name(product.forward_primer)) +
           ", forward_mismatches=" + tuple_text(product.forward_mismatches) +
           ", reverse_primer=" + quoted(pcr::role_name(product.reverse_primer)) +
           ", reverse_mismatches=" + tuple_text(product.reverse_mismatches) +
           ", forward_site=" + quoted(product.forward_site) + ", reverse_site=" + quoted(product.reverse_site) + ")";
  }
};

}  // namespace

// Each call returns the type object that class_object gives for that traits struct.
PyTypeObject* pcr_pair_class() { return class_object<PcrPairClass>(); }
PyTypeObject* pcr_product_class() { return class_object<PcrProductClass>(); }

// The record is moved into the new Python object, so the caller's record is left moved-from.
PyObject* wrap(PcrPair&& record) { return wrap_record<PcrPairClass>(std::move(record)); }
PyObject* wrap(PcrProduct&& record) { return wrap_record<PcrProductClass>(std::move(record)); }

// In this file only pairs are copied back from Python; the class name is passed to copy_record_of
// along with the value.
bool convert(PyObject* value, PcrPair& out) { return copy_record_of<PcrPairClass>(value, "PcrPair", out); }

}  // namespace norvane::python
