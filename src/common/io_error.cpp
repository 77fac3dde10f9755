#include "common/io_error.hpp"

#include <cstring>

#include "common/quoted_path.hpp"

namespace norvane {

IoError IoError::from_os(int code) {
  char buffer[256];
  // The GNU strerror_r returns a pointer to the text, which may or may not be the buffer.
  const char* description = strerror_r(code, buffer, sizeof buffer);
  return IoError(code, std::string(description) + " (os error " + std::to_string(code) + ")");
}

IoError IoError::invalid_utf8() { return IoError(0, "stream did not contain valid UTF-8"); }

IoError IoError::write_zero() { return IoError(0, "failed to write whole buffer"); }

IoError&& IoError::about(std::string_view action, std::string_view path) && {
  if (note_.empty()) {
    note_ = "while ";
    note_ += action;
    note_ += ' ';
    note_ += quoted_path(path);
  }
  return std::move(*this);
}

}  // namespace norvane
