// Conversion of Python values into native values, the one rule set used for the arguments of the
// entry functions, the constructor arguments of the classes and assigned attribute values.
//
// Every converter returns true with `out` set, or false with a Python exception set and `out` in an
// unspecified state.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pcr/records.hpp"
#include "python/owned_ref.hpp"
#include "regions/records.hpp"
#include "specificity/records.hpp"

namespace norvane::python {

// None, or an object the interpreter can call; borrowed from the call's arguments.
struct Callable {
  PyObject* object = Py_None;
};

// A `str` or an instance of a `str` subclass, as UTF-8. Path-like objects are refused (TypeError);
// a `str` holding lone surrogates raises the interpreter's UnicodeEncodeError.
bool convert(PyObject* value, std::string& out);
// Text naming a file or folder: as a text, and a NUL inside it raises ValueError "embedded null
// character", as the interpreter's own file functions do, since the system would cut the path there.
bool convert_path(PyObject* value, std::string& out);
// Exactly True or False; anything else raises TypeError.
bool convert(PyObject* value, bool& out);
// An `int` (`bool` included) or an object with `__index__`; TypeError otherwise, OverflowError when
// negative or above 2^64 - 1.
bool convert(PyObject* value, std::uint64_t& out);
// As the 64-bit rule, but every value outside 0 .. 2^32 - 1 raises OverflowError "out of range
// integral type conversion attempted".
bool convert(PyObject* value, std::uint32_t& out);
// Whatever the interpreter's float conversion accepts (`float`, `int`, `__float__`, `__index__`).
bool convert(PyObject* value, double& out);
// Instances of the classes only; the object's record is copied.
bool convert(PyObject* value, regions::Region& out);
bool convert(PyObject* value, specificity::PrimerCandidate& out);
bool convert(PyObject* value, specificity::PrimerSpecificityTag& out);
bool convert(PyObject* value, pcr::PcrPair& out);
// The text 'left' or 'right'; another text raises ValueError, another type TypeError.
bool convert(PyObject* value, pcr::PrimerRole& out);
// None or a callable object; anything else raises TypeError.
bool convert(PyObject* value, Callable& out);

// Raises TypeError "'{type of value}' object cannot be converted to '{expected}'".
void raise_cannot_convert(PyObject* value, const char* expected);

// Any object that passes the interpreter's sequence check and is not a `str`, iterated once with every
// item converted in order by `convert_item`. A `str` raises TypeError "Can't extract `str` to `Vec`"; a
// set, dict, generator or other non-sequence raises TypeError naming "Sequence"; a failing item raises
// its own error.
template <class Item, class ConvertItem>
bool convert_sequence(PyObject* value, std::vector<Item>& out, ConvertItem&& convert_item) {
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(value)) {
    raise_cannot_convert(value, "Sequence");
    return false;
  }
  std::vector<Item> items;
  Py_ssize_t size_hint = PyObject_Size(value);
  if (size_hint < 0) {
    PyErr_Clear();  // the length is only a hint; iteration decides
  } else {
    items.reserve(static_cast<std::size_t>(size_hint));
  }
  OwnedRef iterator(PyObject_GetIter(value));
  if (iterator == nullptr) return false;
  while (OwnedRef item{PyIter_Next(iterator.get())}) {
    if (!convert_item(item.get(), items.emplace_back())) return false;
  }
  if (PyErr_Occurred() != nullptr) return false;
  out = std::move(items);
  return true;
}

// A sequence (see convert_sequence), each item by the rule of its type.
template <class Item>
bool convert(PyObject* value, std::vector<Item>& out) {
  return convert_sequence(value, out, [](PyObject* item, Item& converted) { return convert(item, converted); });
}

// None, or a text naming a file or folder by the rule of convert_path.
inline bool convert_path(PyObject* value, std::optional<std::string>& out) {
  if (value == Py_None) {
    out.reset();
    return true;
  }
  return convert_path(value, out.emplace());
}

// A sequence of texts naming files, each by the rule of convert_path.
inline bool convert_path(PyObject* value, std::vector<std::string>& out) {
  return convert_sequence(value, out, [](PyObject* item, std::string& path) { return convert_path(item, path); });
}

// A sequence of sequences of texts naming files (one list of files per item of something else).
inline bool convert_path(PyObject* value, std::vector<std::vector<std::string>>& out) {
  return convert_sequence(value, out,
                          [](PyObject* item, std::vector<std::string>& paths) { return convert_path(item, paths); });
}

// Called with an exception set by the conversion of the parameter or attribute `name`: an exception of
// exactly the class TypeError is replaced by TypeError "argument '{name}': {message}" that keeps the
// original's cause and traceback; any other exception is left as it is.
void name_type_error(const char* name);

// Converts the value of the parameter or attribute `name` by the rule of T, naming it in a TypeError.
template <class T>
bool convert_named(PyObject* value, const char* name, T& out) {
  if (convert(value, out)) return true;
  name_type_error(name);
  return false;
}

}  // namespace norvane::python
