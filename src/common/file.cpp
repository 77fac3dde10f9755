/*
 * Wraps the POSIX calls behind File: every call that a signal can interrupt is retried on EINTR,
 * and every failure becomes an IoError. Errors while opening carry the action and the path through
 * error_about. Errors on an open file go through about(), which adds the path only when the file
 * has one. Every descriptor is opened with O_CLOEXEC.
 */
#include "common/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace norvane {
namespace {

// Retries only on EINTR, so on any other failure errno still holds the cause for the caller to
// read straight after.
int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closes the current descriptor before taking the other's, so none leaks; the self-check keeps
    // a file from closing the descriptor it is about to keep.
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marking it closed makes a second close, and the destructor after an explicit close, do
    // nothing.
    fd_ = -1;
  }
}

IoError File::about(IoError error, std::string_view action) const {
  if (path_.empty()) return error;
  return std::move(error).about(action, path_);
}

Result<File> File::open_for_reading(const std::string& path) {
  const int fd = open_retrying(path, O_RDONLY);
  if (fd < 0) return error_about(IoError::from_os(errno), "opening", path);
  return File(fd, path);
}

Result<File> File::open_regular_for_reading(const std::string& path) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  const int fd = open_retrying(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // Saved before stat, which may overwrite errno.
    const int error = errno;
    // Some kinds cannot be opened at all (a socket gives "No such device or address"): say why.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      return error_about(IoError::other("not a regular file"), "opening", path);
    return error_about(IoError::from_os(error), "opening", path);
  }
  // The File owns the descriptor from here on, so each failing check below closes it as it
  // returns.
  File file(fd, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return error_about(IoError::from_os(errno), "opening", path);
  if (S_ISDIR(info.st_mode)) return error_about(IoError::from_os(EISDIR), "opening", path);
  if (!S_ISREG(info.st_mode)) return error_about(IoError::other("not a regular file"), "opening", path);
  // Clears O_NONBLOCK again, so that later reads block as they would on any regular file.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return error_about(IoError::from_os(errno), "opening", path);
  return file;
}

Result<File> File::open_for_writing(const std::string& path, bool& created) {
  created = false;
  for (;;) {
    int fd = open_retrying(path, O_WRONLY);
    if (fd >= 0) return File(fd, path);
    if (errno != ENOENT) return error_about(IoError::from_os(errno), "creating", path);
    // O_EXCL makes creation fail if the file appeared after the first open, so created is true
    // only when this call made it.
    fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
      return File(fd, path);
    }
    // Made by someone else in between (EEXIST): open it as it now is. A dangling symbolic link
    // also gives EEXIST with O_EXCL: create its target as a plain open would.
    if (errno != EEXIST) return error_about(IoError::from_os(errno), "creating", path);
    struct stat link {};
    // When the path is neither missing nor a dangling link, the loop starts over and opens the
    // file that now exists.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      fd = open_retrying(path, O_WRONLY | O_CREAT, 0666);
      if (fd < 0) return error_about(IoError::from_os(errno), "creating", path);
      created = true;
      return File(fd, path);
    }
  }
}

Result<std::size_t> File::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(about(IoError::from_os(errno), "reading"));
  }
}

Result<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(about(IoError::from_os(errno), "writing"));
    }
    // Without this, a write that accepts zero bytes would loop forever over the same bytes.
    if (n == 0) return std::unexpected(about(IoError::write_zero(), "writing"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> File::truncate() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(about(IoError::from_os(errno), "writing"));
  // The type is checked first because ftruncate fails on a pipe or a device, and those are left as
  // they are.
  if (!S_ISREG(info.st_mode)) return {};
  int status;
  do {
    status = ::ftruncate(fd_, 0);
  } while (status != 0 && errno == EINTR);
  if (status != 0) return std::unexpected(about(IoError::from_os(errno), "writing"));
  return {};
}

}  // namespace norvane
