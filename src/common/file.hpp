// A file descriptor that closes itself; reads and writes retry when a signal interrupts them. A file
// opened by path remembers it, so that its errors can say which file failed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/io_error.hpp"

namespace norvane {

class File {
 public:
  File() = default;
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Opens whatever the path names, as the system does (a FIFO waits for a writer).
  static Result<File> open_for_reading(const std::string& path);
  // Opens an input that is read to its end, possibly more than once: only a regular file will do.
  // The check does not block: a FIFO, socket or device is refused with "not a regular file", a
  // directory with the system's "Is a directory" error.
  static Result<File> open_regular_for_reading(const std::string& path);
  // Opens for writing without truncating, creating the file (mode 0666 before the umask) when it is
  // missing; `created` tells whether it was.
  static Result<File> open_for_writing(const std::string& path, bool& created);
  // Takes over an open descriptor.
  static File adopt(int fd) { return File(fd, {}); }

  // Reads at most buffer.size() bytes; 0 means the end of the file.
  Result<std::size_t> read(std::span<char> buffer);
  // Writes every byte; a write that accepts nothing is the error "failed to write whole buffer".
  Result<void> write_all(std::string_view bytes);
  // Cuts a regular file to length 0; anything else (a device such as /dev/null) is left alone.
  Result<void> truncate();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // The path the file was opened by; empty for an adopted descriptor.
  const std::string& path() const { return path_; }
  void close();

  // The error, told that it arose while doing `action` ("reading", "writing") to this file.
  IoError about(IoError error, std::string_view action) const;

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace norvane
