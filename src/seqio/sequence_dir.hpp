// Directories of FASTA files: which entries count, and loading all their records.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"
#include "seqio/fasta_reader.hpp"

namespace norvane::seqio {

// True when the entry name's extension (the text after its last '.', where that '.' is not the
// first character) is exactly "fa", "fas", "fna" or "fasta"; with `include_gzip`, also when the
// name ends in ".gz" and what comes before that has such an extension (a.fa.gz, b.fasta.gz).
bool has_sequence_extension(std::string_view file_name, bool include_gzip = false);

// The directory joined with a file name: no separator is added after an empty directory or one
// that already ends in '/'.
std::string join_path(std::string_view directory, std::string_view file_name);

// The paths of the directory's FASTA files (gzip-compressed ones too with `include_gzip`), in the
// order the directory listing returns them. Not recursive; only the name is looked at, so a
// sub-directory named like a FASTA file is listed too.
Result<std::vector<std::string>> list_sequence_files(const std::string& directory, bool include_gzip = false);

// The records of a list of files, one at a time: file by file in list order, each file's records in
// file order. Holds one file's reader at a time. Only regular files are read: anything else fails the
// stream when its turn comes (see File::open_regular_for_reading), so that a FIFO never blocks it.
// With `read_gzip`, gzip-compressed files are decompressed as they are read (see InputFile::open).
class SequenceStream {
 public:
  explicit SequenceStream(std::vector<std::string> paths, bool read_gzip = false);

  // Reads the next record into `record`, reusing its storage. False after the last record of the
  // last file. The first error (opening a file, reading a record) ends the stream.
  Result<bool> next(FastaRecord& record);

 private:
  std::vector<std::string> paths_;
  bool read_gzip_;
  std::size_t next_path_ = 0;
  std::optional<MultiFastaReader> reader_;  // of the file before next_path_, while it has records
};

// How many records the files hold, reading them all: the first error met is returned, as the
// stream of the same files would meet it.
Result<std::size_t> count_sequence_records(const std::vector<std::string>& paths, bool read_gzip = false);

// Every record of every listed file, file by file in listing order, as the stream gives them; the
// first error ends the load. With `read_gzip`, gzip-compressed files are listed and read too.
Result<std::vector<FastaRecord>> load_sequences_from_directory(const std::string& directory, bool read_gzip = false);

}  // namespace norvane::seqio
