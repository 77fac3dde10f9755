// The boundary between the interpreter and the native code: no C++ exception may unwind into the
// interpreter. Every entry from Python (calls, constructors, attribute access, reprs) runs its body
// through `guarded`, which turns an escaping exception into PanicException.
#pragma once

#include <Python.h>

#include <exception>
#include <new>

namespace norvane::python {

// The exception class through which internal fatal errors reach Python. It derives directly from
// BaseException, so `except Exception` does not swallow it. Created on first use; borrowed
// reference, nullptr with an exception set when it cannot be created.
PyObject* panic_exception_class();

// Raises PanicException with `message` (invalid UTF-8 in it is replaced, never an error). Takes the
// interpreter lock when the calling thread does not hold it. Aborts the process with "uncaught panic
// at ffi boundary" when the exception cannot be raised.
void raise_panic(const char* message) noexcept;

// Thrown by native code that called back into Python and met an exception there: the exception is
// already set for the calling thread, and the guard hands it on unchanged.
class PythonErrorAlreadySet : public std::exception {
 public:
  const char* what() const noexcept override { return "a Python exception is already set"; }
};

// Raises MemoryError, taking the interpreter lock when the calling thread does not hold it.
void raise_memory_error() noexcept;

// Runs `body` and returns its value; when a C++ exception escapes it, raises PanicException with the
// exception's message (MemoryError when memory ran out) and returns `on_error` (nullptr or -1, as the
// interpreter's slot expects).
template <class T, class Body>
T guarded(T on_error, Body&& body) noexcept {
  try {
    return body();
  } catch (const PythonErrorAlreadySet&) {
    // Set already, by the callback that failed.
  } catch (const std::bad_alloc&) {
    raise_memory_error();
  } catch (const std::exception& error) {
    raise_panic(error.what());
  } catch (...) {
    raise_panic("internal error of unknown kind");
  }
  return on_error;
}

}  // namespace norvane::python
