// The parameters of the entry functions, one table each (see entry_parameters.hpp): shared by the
// module's own functions and by the distributed run, which takes the same arguments.
#pragma once

#include <array>

#include "pcr/pcr_run.hpp"
#include "python/entry_parameters.hpp"
#include "python/owned_ref.hpp"
#include "regions/discovery_run.hpp"
#include "sketch/sketch_run.hpp"
#include "specificity/specificity_run.hpp"
#include "verify/verification_pass.hpp"

namespace norvane::python {

using regions::DiscoveryArgs;
using sketch::SketchArgs;
using specificity::SpecificityArgs;

// process_seqs's arguments as Python passes them: the run's, and the callable told of each genome
// file the run leaves out (None, or borrowed from the call's arguments for the length of the call).
struct DiscoveryCall : DiscoveryArgs {
  Callable on_file_error;
};

inline constexpr std::array kProcessSeqsParameters = {
    path_parameter<&DiscoveryArgs::reference_path, DiscoveryCall>("reference_path"),
    path_parameter<&DiscoveryArgs::sequences_dir, DiscoveryCall>("sequences_dir"),
    parameter<&DiscoveryArgs::k, DiscoveryCall>("k"),
    parameter<&DiscoveryArgs::num_threads, DiscoveryCall>("num_threads"),
    parameter<&DiscoveryArgs::min_region_length, DiscoveryCall>("min_region_length"),
    path_parameter<&DiscoveryArgs::regions_output_path, DiscoveryCall>("regions_output_path"),
    path_parameter<&DiscoveryArgs::fasta_output_path, DiscoveryCall>("fasta_output_path"),
    parameter<&DiscoveryArgs::max_abundance, DiscoveryCall>("max_abundance"),
    keyword_only<&DiscoveryArgs::both_strands, DiscoveryCall>("both_strands", "False"),
    keyword_only<&DiscoveryArgs::read_gzip, DiscoveryCall>("read_gzip", "False"),
    keyword_only_path<&DiscoveryArgs::include_dir, DiscoveryCall>("include_dir", "None"),
    keyword_only<&DiscoveryArgs::include_quorum, DiscoveryCall>("include_quorum", "1.0"),
    keyword_only<&DiscoveryCall::on_file_error>("on_file_error", "None"),
};

inline constexpr std::array kCheckSpecificityParameters = {
    parameter<&SpecificityArgs::candidates>("candidates"),
    path_parameter<&SpecificityArgs::sequences_dir>("sequences_dir"),
    parameter<&SpecificityArgs::similarity_threshold>("similarity_threshold"),
    parameter<&SpecificityArgs::local_mismatch_threshold>("local_mismatch_threshold"),
    parameter<&SpecificityArgs::num_threads>("num_threads"),
    parameter<&SpecificityArgs::penalty_array>("penalty_array"),
    keyword_only<&SpecificityArgs::read_gzip>("read_gzip", "False"),
    keyword_only_path<&SpecificityArgs::more_files>("more_files", "()"),
    keyword_only_path<&SpecificityArgs::skip_files>("skip_files", "()"),
};

// find_pcr_products's arguments as Python passes them: the rule's fields side by side. The defaults
// are the rule's own, and the parameter table below writes them out for the signature.
struct PcrCall {
  std::vector<pcr::PcrPair> pairs;
  std::vector<std::string> genome_files;
  std::uint32_t max_mismatches = pcr::PcrRule{}.max_mismatches;
  std::uint32_t perfect_3prime = pcr::PcrRule{}.perfect_3prime;
  std::uint64_t max_product = pcr::PcrRule{}.max_product;
  std::uint64_t num_threads = 0;

  pcr::PcrArgs run() && {
    return {std::move(pairs), std::move(genome_files), {max_mismatches, perfect_3prime, max_product}, num_threads};
  }
};
static_assert(pcr::PcrRule{} == pcr::PcrRule{3, 2, 3000}, "the signature below shows the rule's defaults");

inline constexpr std::array kFindPcrProductsParameters = {
    parameter<&PcrCall::pairs>("pairs"),
    path_parameter<&PcrCall::genome_files>("genome_files"),
    keyword_only<&PcrCall::max_mismatches>("max_mismatches", "3"),
    keyword_only<&PcrCall::perfect_3prime>("perfect_3prime", "2"),
    keyword_only<&PcrCall::max_product>("max_product", "3000"),
    keyword_only<&PcrCall::num_threads>("num_threads", "0"),
};

namespace detail {

// A setting of sketch_genomes whose every valid value is positive (k, scale): by the 64-bit rule,
// except that a negative value is taken as 0, which sketch_problem refuses like any other value out
// of range (ValueError naming the rule, where the 64-bit rule would raise OverflowError).
template <auto Field>
bool convert_positive_setting(PyObject* value, const char* name, SketchArgs& args) {
  OwnedRef index(PyNumber_Index(value));
  if (index == nullptr) {
    name_type_error(name);
    return false;
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (number == -1 && PyErr_Occurred() != nullptr) return false;
  if (overflow < 0 || number < 0) {
    args.*Field = 0;
    return true;
  }
  return convert_named(index.get(), name, args.*Field);
}

template <auto Field>
constexpr EntryParameter<SketchArgs> positive_setting(const char* name, const char* default_source) {
  return {name, &convert_positive_setting<Field>, default_source};
}

}  // namespace detail

static_assert(SketchArgs{}.k == 21 && SketchArgs{}.scale == 1000 && SketchArgs{}.num_threads == 0,
              "the signature below shows the sketch's defaults");

inline constexpr std::array kSketchGenomesParameters = {
    path_parameter<&SketchArgs::genome_files>("genome_files"),
    detail::positive_setting<&SketchArgs::k>("k", "21"),
    detail::positive_setting<&SketchArgs::scale>("scale", "1000"),
    keyword_only<&SketchArgs::num_threads>("num_threads", "0"),
};

// _verify_genomes's arguments as Python passes them: the check's settings and the rule's fields side
// by side.
struct VerifyCall {
  std::vector<specificity::PrimerCandidate> candidates;
  std::vector<pcr::PcrPair> pairs;
  std::vector<std::string> check_files;
  std::vector<std::string> search_files;
  double similarity_threshold = 0.0;
  std::uint32_t local_mismatch_threshold = 0;
  std::vector<double> penalty_array;
  std::uint32_t max_mismatches = pcr::PcrRule{}.max_mismatches;
  std::uint32_t perfect_3prime = pcr::PcrRule{}.perfect_3prime;
  std::uint64_t max_product = pcr::PcrRule{}.max_product;
  std::uint64_t num_threads = 0;
  std::vector<std::vector<std::string>> exempt_files;

  verify::VerifyArgs run() && {
    verify::VerifyArgs run;
    run.candidates = std::move(candidates);
    run.similarity_threshold = similarity_threshold;
    run.local_mismatch_threshold = local_mismatch_threshold;
    run.penalty_array = std::move(penalty_array);
    run.pairs = std::move(pairs);
    run.rule = {max_mismatches, perfect_3prime, max_product};
    run.check_files = std::move(check_files);
    run.search_files = std::move(search_files);
    run.exempt_files = std::move(exempt_files);
    run.num_threads = num_threads;
    return run;
  }
};

inline constexpr std::array kVerifyGenomesParameters = {
    parameter<&VerifyCall::candidates>("candidates"),
    parameter<&VerifyCall::pairs>("pairs"),
    path_parameter<&VerifyCall::check_files>("check_files"),
    path_parameter<&VerifyCall::search_files>("search_files"),
    keyword_only<&VerifyCall::similarity_threshold>("similarity_threshold", "0.0"),
    keyword_only<&VerifyCall::local_mismatch_threshold>("local_mismatch_threshold", "0"),
    keyword_only<&VerifyCall::penalty_array>("penalty_array", "()"),
    keyword_only<&VerifyCall::max_mismatches>("max_mismatches", "3"),
    keyword_only<&VerifyCall::perfect_3prime>("perfect_3prime", "2"),
    keyword_only<&VerifyCall::max_product>("max_product", "3000"),
    keyword_only<&VerifyCall::num_threads>("num_threads", "0"),
    keyword_only_path<&VerifyCall::exempt_files>("exempt_files", "()"),
};

}  // namespace norvane::python
