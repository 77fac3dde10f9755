// The I/O error value passed up unchanged from every operation that touches files.
#pragma once

#include <expected>
#include <string>
#include <string_view>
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
  // An error as another process met it and sent it, whole.
  static IoError received(int os_code, std::string message, std::string note) {
    IoError error(os_code, std::move(message));
    error.note_ = std::move(note);
    return error;
  }

  // The error's own text. It never names a file: the note does.
  const std::string& message() const { return message_; }
  // The error number, or 0 for an error that did not come from the operating system.
  int os_code() const { return os_code_; }
  // What was being done to which path, e.g. `while reading "genomes/a.fa"`; empty when unknown.
  const std::string& note() const { return note_; }

  // Records the action and the path the error arose from, unless an inner step already did: the
  // innermost step knows best which file failed.
  IoError&& about(std::string_view action, std::string_view path) &&;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoError(int os_code, std::string message) : os_code_(os_code), message_(std::move(message)) {}

  int os_code_;
  std::string message_;
  std::string note_;
};

template <class T>
using Result = std::expected<T, IoError>;

inline std::unexpected<IoError> os_error(int code) { return std::unexpected(IoError::from_os(code)); }

// The error of a failed result, told which action on which path it arose from.
inline std::unexpected<IoError> error_about(IoError error, std::string_view action, std::string_view path) {
  return std::unexpected(std::move(error).about(action, path));
}

}  // namespace norvane
