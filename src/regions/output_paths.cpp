#include "regions/output_paths.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace norvane::regions {
namespace {

std::optional<struct stat> status_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a file that does not exist yet would be created: its folder resolved through links, then
// its name. A folder that cannot be resolved is taken as written, made absolute.
std::filesystem::path creation_target(const std::string& path) {
  const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(absolute.parent_path(), error);
  return error ? absolute : folder / absolute.filename();
}

}  // namespace

Result<void> refuse_unsafe_output_paths(const std::string& reference_path,
                                        const std::string& regions_output_path,
                                        const std::string& fasta_output_path) {
  const auto reference = status_of(reference_path);
  const auto report = status_of(regions_output_path);
  const auto fasta = status_of(fasta_output_path);

  if (reference && S_ISREG(reference->st_mode)) {
    if (report && same_inode(*reference, *report))
      return std::unexpected(IoError::other("regions report would overwrite the reference"));
    if (fasta && same_inode(*reference, *fasta))
      return std::unexpected(IoError::other("regions FASTA would overwrite the reference"));
  }

  bool same_file = false;
  if (report && fasta) {
    same_file = same_inode(*report, *fasta) && S_ISREG(report->st_mode);
  } else if (!report && !fasta) {
    same_file = creation_target(regions_output_path) == creation_target(fasta_output_path);
  }
  if (same_file)
    return std::unexpected(IoError::other("regions report and regions FASTA are the same file"));
  return {};
}

}  // namespace norvane::regions
