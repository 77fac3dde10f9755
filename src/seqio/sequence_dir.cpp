/*
 * Finds FASTA files in a directory by their names and reads their records in turn. SequenceStream
 * walks its path list, opens each path through InputFile and keeps one MultiFastaReader at a time.
 * count_sequence_records and load_sequences_from_directory both drive that stream, so they meet
 * errors exactly as the stream would.
 */
#include "seqio/sequence_dir.hpp"

#include <dirent.h>
#include <array>
#include <cerrno>
#include <memory>

#include "seqio/input_file.hpp"

namespace norvane::seqio {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

bool has_sequence_extension(std::string_view file_name, bool include_gzip) {
  // Example: with gzip allowed, "a.fa.gz" becomes "a.fa" and its extension fa is accepted; without
  // it the extension is gz and the name is rejected.
  if (include_gzip && file_name.ends_with(".gz")) file_name.remove_suffix(3);
  const std::size_t dot = file_name.rfind('.');
  // A name with no dot, or whose only dot comes first as in ".fa", has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = file_name.substr(dot + 1);
  constexpr std::array<std::string_view, 4> kAccepted = {"fa", "fas", "fna", "fasta"};
  for (std::string_view accepted : kAccepted)
    if (extension == accepted) return true;
  return false;
}

std::string join_path(std::string_view directory, std::string_view file_name) {
  std::string path(directory);
  // Example: "data" and "x.fa" give "data/x.fa", while "" and "x.fa" give "x.fa".
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(file_name);
  return path;
}

Result<std::vector<std::string>> list_sequence_files(const std::string& directory, bool include_gzip) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  if (!dir) return error_about(IoError::from_os(errno), "listing", directory);
  std::vector<std::string> paths;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    // An error while listing ends the walk quietly, like the end of the directory: entries that
    // cannot be read are left out.
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    // Entries such as . and .. have no accepted extension and are skipped here.
    if (has_sequence_extension(name, include_gzip)) paths.push_back(join_path(directory, name));
  }
  return paths;
}

SequenceStream::SequenceStream(std::vector<std::string> paths, bool read_gzip)
    : paths_(std::move(paths)), read_gzip_(read_gzip) {}

Result<bool> SequenceStream::next(FastaRecord& record) {
  for (;;) {
    if (reader_) {
      auto got = reader_->next(record);
      if (!got) {
        reader_.reset();
        // Moving next_path_ past the list makes every later call return false.
        next_path_ = paths_.size();  // nothing follows an error
        return std::unexpected(got.error());
      }
      if (*got) return true;
      // A reader at the end of its file is dropped before the next path is opened, so at most one
      // file is open at a time.
      reader_.reset();  // closes the file
    }
    if (next_path_ == paths_.size()) return false;
    auto file = InputFile::open(paths_[next_path_++], read_gzip_);
    if (!file) {
      next_path_ = paths_.size();
      return std::unexpected(file.error());
    }
    reader_.emplace(std::move(*file));
  }
}

Result<std::size_t> count_sequence_records(const std::vector<std::string>& paths, bool read_gzip) {
  // The stream receives its own copy of the paths.
  SequenceStream stream(paths, read_gzip);
  FastaRecord record;
  std::size_t count = 0;
  for (;;) {
    auto got = stream.next(record);
    if (!got) return std::unexpected(got.error());
    if (!*got) return count;
    ++count;
  }
}

Result<std::vector<FastaRecord>> load_sequences_from_directory(const std::string& directory, bool read_gzip) {
  auto paths = list_sequence_files(directory, read_gzip);
  if (!paths) return std::unexpected(paths.error());
  SequenceStream stream(std::move(*paths), read_gzip);
  std::vector<FastaRecord> records;
  for (;;) {
    // Each record is moved into the result, so every iteration starts with a fresh one.
    FastaRecord record;
    auto got = stream.next(record);
    if (!got) return std::unexpected(got.error());
    if (!*got) return records;
    records.push_back(std::move(record));
  }
}

}  // namespace norvane::seqio
