// A file descriptor that closes itself; reads and writes retry when a signal interrupts them.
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
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  static Result<File> open_for_reading(const std::string& path);
  // Creates the file or truncates it, mode 0666 before the umask.
  static Result<File> create(const std::string& path);
  // Takes over an open descriptor.
  static File adopt(int fd) { return File(fd); }

  // Reads at most buffer.size() bytes; 0 means the end of the file.
  Result<std::size_t> read(std::span<char> buffer);
  // Writes every byte; a write that accepts nothing is the error "failed to write whole buffer".
  Result<void> write_all(std::string_view bytes);

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace norvane
