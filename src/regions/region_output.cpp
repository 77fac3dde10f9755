/*
 * Formats each contig's regions as a text report block and as FASTA records, then hands each block
 * to its file in one write. create() must run first: it opens both outputs before truncating
 * either, and uses fstat to detect when both paths reach one file, in which case every byte goes
 * through the report descriptor. write_contig() is then called once per contig, reusing the
 * writer's two string buffers.
 */
#include "regions/region_output.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace norvane::regions {
namespace {

constexpr std::size_t kFastaLineWidth = 80;

void append_number(std::string& out, std::uint64_t value) {
  // Twenty characters hold the largest 64-bit value, so to_chars always succeeds here.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_report_block(std::string& out, const ContigRegions& contig) {
  out += "HEADER: ";
  out += contig.header;
  out += "\nREGIONS: ";
  append_number(out, contig.regions.size());
  out += " exclusive regions found\n";
  std::uint64_t number = 0;
  for (const Region& region : contig.regions) {
    out += "\tRegion ";
    append_number(out, ++number);
    out += ": ";
    append_number(out, region.start);
    out += '-';
    append_number(out, region.end);
    out += " (length: ";
    // A region from 10 to 45 prints as "10-45 (length: 35)", since end is exclusive.
    append_number(out, region.end - region.start);
    out += ")\n";
  }
  out += '\n';
}

void append_fasta_records(std::string& out, const ContigRegions& contig) {
  std::uint64_t number = 0;
  for (const Region& region : contig.regions) {
    out += '>';
    out += contig.header;
    // For example, ">chr1_region_2_100:250" names the second region of contig chr1.
    out += "_region_";
    append_number(out, ++number);
    out += '_';
    append_number(out, region.start);
    out += ':';
    append_number(out, region.end);
    out += '\n';
    const std::string_view bases = region.subsequence;
    // Bases wrap at 80 per line: a 170-base region gives lines of 80, 80 and 10, and an empty one
    // gives only its header line.
    for (std::size_t at = 0; at < bases.size(); at += kFastaLineWidth) {
      out += bases.substr(at, kFastaLineWidth);
      out += '\n';
    }
  }
}

bool same_file(const File& a, const File& b) {
  struct stat first {
  }, second{};
  // A failed fstat on either descriptor counts as two different files.
  return ::fstat(a.fd(), &first) == 0 && ::fstat(b.fd(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Removes a file this run has just created, empty; a path that is a symbolic link is left alone,
// since removing it would not remove what it points to.
void remove_created_file(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) ::unlink(path.c_str());
}

}  // namespace

Result<RegionFileWriter> RegionFileWriter::create(const std::string& report_path, const std::string& fasta_path) {
  // Both files are opened before either is truncated: when one cannot be created, the other keeps
  // its old contents, and one this call created is removed again.
  bool report_created = false;
  auto report = File::open_for_writing(report_path, report_created);
  if (!report) return std::unexpected(report.error());
  bool fasta_created = false;
  auto fasta = File::open_for_writing(fasta_path, fasta_created);
  if (!fasta) {
    report->close();
    if (report_created) remove_created_file(report_path);
    return std::unexpected(fasta.error());
  }
  const bool shared = same_file(*report, *fasta);
  // With one shared file, the FASTA descriptor is closed, so the file is truncated once and
  // written only through the report descriptor.
  if (shared) fasta->close();
  if (auto cut = report->truncate(); !cut) return std::unexpected(cut.error());
  if (!shared)
    if (auto cut = fasta->truncate(); !cut) return std::unexpected(cut.error());
  return RegionFileWriter(std::move(*report), std::move(*fasta), shared);
}

Result<void> RegionFileWriter::write_contig(const ContigRegions& contig) {
  report_block_.clear();
  fasta_block_.clear();
  append_report_block(report_block_, contig);
  // When the file is shared, the FASTA records follow the report block in the same buffer, so one
  // write keeps them in order and fasta_block_ stays empty.
  append_fasta_records(same_file_ ? report_block_ : fasta_block_, contig);
  if (auto written = report_.write_all(report_block_); !written) return written;
  // Skips the write for a contig without regions, or when both outputs share a file.
  if (fasta_block_.empty()) return {};
  return fasta_.write_all(fasta_block_);
}

}  // namespace norvane::regions
