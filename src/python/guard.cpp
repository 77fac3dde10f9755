/*
 * Raises the errors that guarded hands to Python: PanicException, created on first use and cached
 * in g_panic_exception for the rest of the process, and MemoryError. Both raisers take the
 * interpreter lock themselves, so native threads that do not hold it may call them.
 */
#include "python/guard.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norvane::python {
namespace {

PyObject* g_panic_exception = nullptr;

[[noreturn]] void abort_uncaught_panic() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

}  // namespace

PyObject* panic_exception_class() {
  if (g_panic_exception == nullptr) {
    g_panic_exception = PyErr_NewExceptionWithDoc(
        "norvane.kmer_extractor.PanicException",
        "An internal fatal error of the native code (a broken invariant). Its single argument is the "
        "error's message.",
        PyExc_BaseException, nullptr);
  }
  return g_panic_exception;
}

void raise_panic(const char* message) noexcept {
  PyGILState_STATE lock = PyGILState_Ensure();
  PyObject* exception_class = panic_exception_class();
  PyObject* text = exception_class == nullptr
                       ? nullptr
                       : PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
  // With no exception class or message object there is nothing to set, so the process stops rather
  // than return to Python with no exception raised.
  if (text == nullptr) abort_uncaught_panic();
  PyErr_SetObject(exception_class, text);
  Py_DECREF(text);
  PyGILState_Release(lock);
}

void raise_memory_error() noexcept {
  PyGILState_STATE lock = PyGILState_Ensure();
  PyErr_NoMemory();
  PyGILState_Release(lock);
}

}  // namespace norvane::python
