// Refusing paths that would make a run destroy or misread its own input, before anything is read.
#pragma once

#include <optional>
#include <string>

#include "common/io_error.hpp"

namespace norvane::regions {

// An error when the run's paths are unsafe, checked before anything is printed or touched:
// - the reference exists but is not a regular file ("reference is not a regular file"): it is read
//   twice, so a FIFO or device cannot serve, and opening one could block;
// - an output path names the reference, or an existing comparison file (same device and inode,
//   links followed): "regions report would overwrite the reference", "... a comparison file";
// - an output would land in the comparison folder under a name the listing picks up, so that the
//   next run would read it back as a comparison genome: "... would be read as a comparison file";
// - both output paths name one regular file (the same inode when it exists, else the same folder
//   and name once links are followed): "regions report and regions FASTA are the same file".
// A device named by both, such as /dev/null, is allowed. Each error's note names the path concerned.
// With `read_gzip` the names the listing picks up include gzip-compressed ones. With an inclusion
// folder its files are guarded as the comparison files are ("... would overwrite an inclusion
// file", "... would be read as an inclusion file").
Result<void> refuse_unsafe_paths(const std::string& reference_path, const std::string& sequences_dir,
                                 const std::string& regions_output_path, const std::string& fasta_output_path,
                                 bool read_gzip = false, const std::optional<std::string>& include_dir = std::nullopt);

}  // namespace norvane::regions
