#include "regions/output_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <optional>
#include <vector>

#include "seqio/sequence_dir.hpp"

namespace norvane::regions {
namespace {

namespace fs = std::filesystem;

std::optional<struct stat> status_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where opening the path for writing puts the file: symbolic links in its last component are
// followed (also dangling ones, whose target would be created), then the folder is resolved.
struct CreationTarget {
  std::optional<struct stat> folder;  // nothing when the folder does not exist
  fs::path folder_path;
  std::string name;
};

CreationTarget creation_target(const std::string& path) {
  fs::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(target, error))) break;
    const fs::path link = fs::read_symlink(target, error);
    if (error) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  CreationTarget result;
  result.folder_path = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  result.name = target.filename().string();
  result.folder = status_of(result.folder_path.string());
  return result;
}

bool same_creation_target(const CreationTarget& a, const CreationTarget& b) {
  if (a.name != b.name) return false;
  if (a.folder && b.folder) return same_inode(*a.folder, *b.folder);
  return fs::absolute(a.folder_path).lexically_normal() == fs::absolute(b.folder_path).lexically_normal();
}

struct Output {
  const char* role;  // "regions report" or "regions FASTA"
  const std::string& path;
  std::optional<struct stat> status;
  CreationTarget target;
};

std::unexpected<IoError> refuse(const Output& output, const std::string& reason) {
  return error_about(IoError::other(std::string(output.role) + " " + reason), "creating", output.path);
}

// The device and inode of every listed entry of a genome folder that is a regular file, links
// followed. A folder that cannot be listed yields nothing here: stage 1 reports that error in its
// place.
std::vector<struct stat> genome_files(const std::string& folder, bool read_gzip) {
  std::vector<struct stat> files;
  auto paths = seqio::list_sequence_files(folder, read_gzip);
  if (!paths) return files;
  for (const std::string& path : *paths)
    if (auto info = status_of(path); info && S_ISREG(info->st_mode)) files.push_back(*info);
  return files;
}

}  // namespace

Result<void> refuse_unsafe_paths(const std::string& reference_path, const std::string& sequences_dir,
                                 const std::string& regions_output_path, const std::string& fasta_output_path,
                                 bool read_gzip, const std::optional<std::string>& include_dir) {
  // A missing reference is left to the reference pass, which reports it as it opens the file.
  const auto reference = status_of(reference_path);
  if (reference && !S_ISREG(reference->st_mode))
    return error_about(IoError::other("reference is not a regular file"), "opening", reference_path);

  Output outputs[] = {
      {"regions report", regions_output_path, status_of(regions_output_path), creation_target(regions_output_path)},
      {"regions FASTA", fasta_output_path, status_of(fasta_output_path), creation_target(fasta_output_path)},
  };
  for (const Output& output : outputs)
    if (reference && output.status && same_inode(*reference, *output.status))
      return refuse(output, "would overwrite the reference");

  // The genome folders that stage 1 lists: an output must neither overwrite one of their files
  // nor land in one under a name the listing picks up.
  struct GenomeFolder {
    const char* files;  // "a comparison file", "an inclusion file"
    const std::string& path;
  };
  std::vector<GenomeFolder> folders = {{"a comparison file", sequences_dir}};
  if (include_dir) folders.push_back({"an inclusion file", *include_dir});

  bool any_existing_file = false;
  for (const Output& output : outputs) any_existing_file |= output.status && S_ISREG(output.status->st_mode);
  for (const GenomeFolder& folder : folders) {
    if (!any_existing_file) break;
    const std::vector<struct stat> genomes = genome_files(folder.path, read_gzip);
    for (const Output& output : outputs) {
      if (!output.status || !S_ISREG(output.status->st_mode)) continue;
      for (const struct stat& genome : genomes)
        if (same_inode(genome, *output.status)) return refuse(output, std::string("would overwrite ") + folder.files);
    }
  }

  for (const GenomeFolder& folder : folders) {
    const auto status = status_of(folder.path);
    if (!status || !S_ISDIR(status->st_mode)) continue;
    for (const Output& output : outputs)
      if (output.target.folder && same_inode(*output.target.folder, *status) &&
          seqio::has_sequence_extension(output.target.name, read_gzip))
        return refuse(output, std::string("would be read as ") + folder.files);
  }

  const Output& report = outputs[0];
  const Output& fasta = outputs[1];
  bool same_file = false;
  if (report.status && fasta.status) {
    same_file = same_inode(*report.status, *fasta.status) && S_ISREG(report.status->st_mode);
  } else if (!report.status && !fasta.status) {
    same_file = same_creation_target(report.target, fasta.target);
  }
  if (same_file)
    return error_about(IoError::other("regions report and regions FASTA are the same file"), "creating",
                       fasta_output_path);
  return {};
}

}  // namespace norvane::regions
