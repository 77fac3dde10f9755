// The parameters of the two entry functions, one table each (see entry_parameters.hpp): shared by
// the module's own functions and by the distributed run, which takes the same arguments.
#pragma once

#include <array>

#include "python/entry_parameters.hpp"
#include "regions/discovery_run.hpp"
#include "specificity/specificity_run.hpp"

namespace norvane::python {

using regions::DiscoveryArgs;
using specificity::SpecificityArgs;

inline constexpr std::array kProcessSeqsParameters = {
    path_parameter<&DiscoveryArgs::reference_path>("reference_path"),
    path_parameter<&DiscoveryArgs::sequences_dir>("sequences_dir"),
    parameter<&DiscoveryArgs::k>("k"),
    parameter<&DiscoveryArgs::num_threads>("num_threads"),
    parameter<&DiscoveryArgs::min_region_length>("min_region_length"),
    path_parameter<&DiscoveryArgs::regions_output_path>("regions_output_path"),
    path_parameter<&DiscoveryArgs::fasta_output_path>("fasta_output_path"),
    parameter<&DiscoveryArgs::max_abundance>("max_abundance"),
    keyword_only<&DiscoveryArgs::both_strands>("both_strands", "False"),
    keyword_only<&DiscoveryArgs::read_gzip>("read_gzip", "False"),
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
};

}  // namespace norvane::python
