// Refusing output paths that would destroy the input or each other, before anything is read.
#pragma once

#include <string>

#include "common/io_error.hpp"

namespace norvane::regions {

// An error when an output path names the reference file (same device and inode), or when both
// output paths name one regular file (the same inode when it exists, else the same absolute path
// once its folder is resolved). A device named by both, such as /dev/null, is allowed. Touches no
// file.
Result<void> refuse_unsafe_output_paths(const std::string& reference_path,
                                        const std::string& regions_output_path,
                                        const std::string& fasta_output_path);

}  // namespace norvane::regions
