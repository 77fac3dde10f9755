/*
 * Turns Python values into native texts, flags, integers, floats, primer roles and callables; each
 * converter returns false with a Python exception set when the value does not fit. The converters
 * build on one another: paths and primer roles go through the text converter first, and refusals
 * of the wrong type go through raise_cannot_convert. name_type_error runs after a failed
 * conversion and rewrites a plain TypeError so that its message names the parameter or attribute.
 */
#include "python/convert.hpp"

#include <limits>

namespace norvane::python {
namespace {

void raise_u32_out_of_range() {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
}

}  // namespace

void raise_cannot_convert(PyObject* value, const char* expected) {
  // If the type's __qualname__ cannot be read, that lookup's own exception stays set, so the
  // caller still fails with an error.
  PyObject* type_name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__qualname__");
  if (type_name == nullptr) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", type_name, expected);
  Py_DECREF(type_name);
}

bool convert(PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) {
    raise_cannot_convert(value, "str");
    return false;
  }
  OwnedRef utf8(PyUnicode_AsUTF8String(value));
  if (utf8 == nullptr) return false;
  const char* bytes = PyBytes_AsString(utf8.get());
  Py_ssize_t size = PyBytes_Size(utf8.get());
  if (bytes == nullptr || size < 0) return false;
  // The bytes are copied with their size, so a NUL inside the text is kept rather than ending it,
  // which lets convert_path find it.
  out.assign(bytes, static_cast<std::size_t>(size));
  return true;
}

bool convert_path(PyObject* value, std::string& out) {
  if (!convert(value, out)) return false;
  if (out.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return false;
  }
  return true;
}

bool convert(PyObject* value, bool& out) {
  if (!PyBool_Check(value)) {
    raise_cannot_convert(value, "bool");
    return false;
  }
  // Only the two bool singletons pass the check, so comparing identity with Py_True decides.
  out = value == Py_True;
  return true;
}

bool convert(PyObject* value, std::uint64_t& out) {
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) return false;
  unsigned long long number = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // -1 is also the valid value 2^64 - 1, so only a pending exception marks failure.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return false;
  out = number;
  return true;
}

bool convert(PyObject* value, std::uint32_t& out) {
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) return false;
  // Read as signed 64-bit, a negative number comes back as a value rather than an error; for
  // example, -5 and 2^32 both fail the range test below with the same OverflowError.
  long long number = PyLong_AsLongLong(index);
  Py_DECREF(index);
  if (number == -1 && PyErr_Occurred() != nullptr) {
    // Beyond the 64-bit signed range: out of range as well, under the same message.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    raise_u32_out_of_range();
    return false;
  }
  if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) {
    raise_u32_out_of_range();
    return false;
  }
  out = static_cast<std::uint32_t>(number);
  return true;
}

bool convert(PyObject* value, double& out) {
  double number = PyFloat_AsDouble(value);
  // -1.0 is a valid float, so only a pending exception marks failure.
  if (number == -1.0 && PyErr_Occurred() != nullptr) return false;
  out = number;
  return true;
}

bool convert(PyObject* value, pcr::PrimerRole& out) {
  std::string text;
  if (!convert(value, text)) return false;
  for (pcr::PrimerRole role : {pcr::PrimerRole::Left, pcr::PrimerRole::Right}) {
    if (text == pcr::role_name(role)) {
      out = role;
      return true;
    }
  }
  PyErr_SetString(PyExc_ValueError, "a primer role is 'left' or 'right'");
  return false;
}

bool convert(PyObject* value, Callable& out) {
  if (value != Py_None && PyCallable_Check(value) == 0) {
    raise_cannot_convert(value, "callable");
    return false;
  }
  // Stored without taking a reference, so the object stays valid only while the caller's arguments
  // hold it.
  out.object = value;
  return true;
}

void name_type_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing turns value into an exception instance, whose message and cause can then be read.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (type != PyExc_TypeError) {  // a subclass of TypeError passes unchanged
    PyErr_Restore(type, value, traceback);
    return;
  }
  // For example, a failed conversion of "k" becomes "argument 'k': 'str' object cannot be
  // converted to 'int'".
  PyObject* renamed = nullptr;
  if (PyObject* message = PyObject_Str(value)) {
    PyObject* text = PyUnicode_FromFormat("argument '%s': %U", name, message);
    Py_DECREF(message);
    if (text != nullptr) {
      renamed = PyObject_CallFunctionObjArgs(PyExc_TypeError, text, nullptr);
      Py_DECREF(text);
    }
  }
  if (renamed == nullptr) {  // could not build the new error: the original is the better report
    PyErr_Restore(type, value, traceback);
    return;
  }
  // Setting a cause also suppresses the context, as `raise ... from` does: only when there is one.
  if (PyObject* cause = PyException_GetCause(value)) PyException_SetCause(renamed, cause);  // steals
  if (traceback != nullptr) PyException_SetTraceback(renamed, traceback);
  // PyErr_SetObject takes its own references, so renamed and the fetched original are released
  // here, and the original is dropped.
  PyErr_SetObject(PyExc_TypeError, renamed);
  Py_DECREF(renamed);
  Py_DECREF(type);
  Py_DECREF(value);
  Py_XDECREF(traceback);
}

}  // namespace norvane::python
