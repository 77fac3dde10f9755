// Internal fatal errors: broken invariants and impossible states. They abandon the call at once and
// reach Python as PanicException; they are never I/O errors.
#pragma once

#include <stdexcept>
#include <string>

namespace norvane {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void fatal(const std::string& message) { throw FatalError(message); }

}  // namespace norvane
