// A sequence file opened for reading: plain text, or gzip-compressed and decompressed as it is read.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/file.hpp"
#include "common/io_error.hpp"

namespace norvane::seqio {

class GzipDecoder;

class InputFile {
 public:
  // Reads the file as it is.
  InputFile(File file);  // NOLINT(google-explicit-constructor): every plain File is an input
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  ~InputFile();

  // Opens a regular file (see File::open_regular_for_reading). With `read_gzip`, a file whose data
  // starts as gzip does (the bytes 1f 8b) is decompressed while read, whatever its name; all of its
  // members are read, as gzip would. Without it every file is read as it is.
  static Result<InputFile> open(const std::string& path, bool read_gzip);

  // Reads at most buffer.size() bytes of text; 0 at the end. Compressed data that is corrupt or ends
  // before its end of stream is an error ("corrupt gzip data", "truncated gzip data"), never a
  // silent end. Compressed data is inflated ahead on a thread of the file's own.
  Result<std::size_t> read(std::span<char> buffer);

  bool is_compressed() const { return gzip_ != nullptr; }
  int fd() const { return source().fd(); }
  const std::string& path() const { return source().path(); }
  // The error, told that it arose while doing `action` to this file.
  IoError about(IoError error, std::string_view action) const { return source().about(std::move(error), action); }

 private:
  explicit InputFile(std::unique_ptr<GzipDecoder> gzip);
  const File& source() const;

  File file_;                          // the file read, when it is read as it is
  std::unique_ptr<GzipDecoder> gzip_;  // holds the file when it is decompressed
};

}  // namespace norvane::seqio
