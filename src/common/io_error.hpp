// The I/O error value passed up unchanged from every operation that touches files.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace norvane {

class IoError {
 public:
  // An operating-system error: "{description} (os error {code})", the description as strerror gives it.
  static IoError from_os(int code);
  // A line whose bytes are not valid UTF-8.
  static IoError invalid_utf8();
  // A write that the system accepted zero bytes of.
  static IoError write_zero();
  // A failure that has no operating-system error number.
  static IoError other(std::string message) { return IoError(0, std::move(message)); }

  const std::string& message() const { return message_; }
  // The error number, or 0 for an error that did not come from the operating system.
  int os_code() const { return os_code_; }

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoError(int os_code, std::string message) : os_code_(os_code), message_(std::move(message)) {}

  int os_code_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, IoError>;

inline std::unexpected<IoError> os_error(int code) { return std::unexpected(IoError::from_os(code)); }

}  // namespace norvane
