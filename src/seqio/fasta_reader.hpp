// The one FASTA reader of the system.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/file.hpp"
#include "common/io_error.hpp"
#include "seqio/input_file.hpp"

namespace norvane::seqio {

struct FastaRecord {
  std::string header;    // the header line without its '>', trimmed at both ends; may be empty
  std::string sequence;  // every sequence line trimmed and joined, letter case as read; may be empty

  friend bool operator==(const FastaRecord&, const FastaRecord&) = default;
};

// Streams the records of an open FASTA file through a 1 MiB buffer.
//
// Rules: every line is trimmed of Unicode white space at both ends; blank lines are skipped
// everywhere; a UTF-8 byte-order mark at the very start of the file is skipped; a trimmed line
// starting with '>' opens a record whose header is the rest of that line; every other line is
// sequence text. Lines before the first header form a record with an empty header. A lone '>'
// gives a record empty in both fields and reading goes on after it: only the end of the file ends
// the records. A line that is not valid UTF-8 is the error "stream did not contain valid UTF-8".
class MultiFastaReader {
 public:
  // Every caller reads through 1 MiB; tests choose tiny buffers to exercise lines across refills.
  static constexpr std::size_t kBufferSize = 1 << 20;

  explicit MultiFastaReader(InputFile file, std::size_t buffer_size = kBufferSize);

  // Reads the next record into `record`, reusing its storage. Returns true for a record and false
  // at the end of the records. After an error the partly read record is lost; callers stop there.
  Result<bool> next(FastaRecord& record);

 private:
  // Appends the next line to `out`, line feed included when there is one. False at the end of the
  // file, with nothing appended.
  Result<bool> append_line(std::string& out);
  // Refills the buffer; false at the end of the file.
  Result<bool> fill();
  // Reads the next line into the tail of `out` (from `mark` on), checks it and trims it in place.
  // False at the end of the file.
  Result<bool> read_trimmed_line(std::string& out, std::size_t mark);

  InputFile file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_;
  std::size_t begin_ = 0;  // first unread byte in the buffer
  std::size_t end_ = 0;    // one past the last valid byte in the buffer
  bool at_file_start_ = true;
  bool at_file_end_ = false;
  bool has_pending_header_ = false;
  std::string pending_header_;  // header of the next record, read while finishing the previous one
};

}  // namespace norvane::seqio
