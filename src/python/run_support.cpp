#include "python/run_support.hpp"

#include "python/owned_ref.hpp"

namespace norvane::python {

PyObject* raise_io_error(const IoError& error) {
  const std::string& text = error.message();
  OwnedRef message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (message == nullptr) return nullptr;
  // One argument: the interpreter keeps the class as given and leaves errno, strerror and filename None.
  PyErr_SetObject(PyExc_OSError, message.get());
  return nullptr;
}

}  // namespace norvane::python
