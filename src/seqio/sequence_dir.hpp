// Directories of FASTA files: which entries count, and loading all their records.
#pragma once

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

// Every record of every listed file, file by file in listing order; the first error ends the load.
// Only regular files are read: anything else listed fails the load at once (see
// File::open_regular_for_reading), so that a FIFO never blocks it.
// With `read_gzip`, gzip-compressed files are listed and decompressed too (see InputFile::open).
Result<std::vector<FastaRecord>> load_sequences_from_directory(const std::string& directory, bool read_gzip = false);

}  // namespace norvane::seqio
