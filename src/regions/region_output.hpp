// The two files region discovery leaves behind: the regions report and the regions FASTA file.
#pragma once

#include <string>

#include "common/file.hpp"
#include "common/io_error.hpp"
#include "regions/records.hpp"

namespace norvane::regions {

// Writes contig after contig to both files. Each contig's report block and FASTA records are
// formatted in memory and written with one write per file, so that when a later contig is read,
// everything before it is already on disk, and a failed run leaves every finished contig there.
class RegionFileWriter {
 public:
  // Opens (creating when missing) the report file, then the FASTA file, and only once both are
  // open truncates them. When the FASTA file cannot be created the report file is left as it was: an
  // existing one keeps its contents, and one created here is removed again.
  static Result<RegionFileWriter> create(const std::string& report_path, const std::string& fasta_path);

  // Writes the contig's report block, then the FASTA records of its regions.
  Result<void> write_contig(const ContigRegions& contig);

 private:
  RegionFileWriter(File report, File fasta, bool same_file)
      : report_(std::move(report)), fasta_(std::move(fasta)), same_file_(same_file) {}

  File report_;
  File fasta_;
  // Both paths name one file: everything goes through the report descriptor, in order, rather
  // than through two descriptors that would overwrite each other's bytes.
  bool same_file_;
  std::string report_block_;  // reused from contig to contig
  std::string fasta_block_;
};

}  // namespace norvane::regions
