/*
 * Binds a Python call's positional tuple and keyword dict to a fixed list of parameter names,
 * raising TypeError with messages worded like the interpreter's. bind_arguments clears every slot,
 * fills the leading slots from the tuple, then places each keyword by name, and all_bound finally
 * checks the required slots, naming the missing ones through quoted_list. The slots hold borrowed
 * references from the tuple and dict.
 */
#include "python/arguments.hpp"

#include <string>
#include <vector>

#include "common/fatal_error.hpp"

namespace norvane::python {
namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's way of listing missing arguments.
std::string quoted_list(std::span<const char* const> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With two names the separator is a space, giving "'a' and 'b'"; with three or more it is a
    // comma, so "and" follows one.
    if (i > 0) text += names.size() > 2 ? ", " : " ";
    if (i > 0 && i + 1 == names.size()) text += "and ";
    text += '\'';
    text += names[i];
    text += '\'';
  }
  return text;
}

// True when every required parameter has its argument; else raises TypeError listing the missing ones.
bool all_bound(const char* function, std::span<const char* const> names, std::size_t required,
               std::span<PyObject*> bound) {
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < required; ++i) {
    // Only the first `required` slots are checked; the later, optional ones may stay null.
    if (bound[i] == nullptr) missing.push_back(names[i]);
  }
  if (missing.empty()) return true;
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", function, missing.size(),
               missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
  return false;
}

}  // namespace

bool bind_arguments(const char* function, std::span<const char* const> names, std::size_t required, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> bound) {
  if (bound.size() != names.size() || required > names.size())
    fatal("bind_arguments: one slot per parameter is needed");
  for (PyObject*& slot : bound) slot = nullptr;

  Py_ssize_t given = PyTuple_Size(args);
  if (given < 0) return false;
  // More positionals than `required` are refused, so the parameters after the required ones can be
  // given only by keyword.
  if (static_cast<std::size_t>(given) > required) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd were given", function, required,
                 required == 1 ? "" : "s", given);
    return false;
  }
  for (Py_ssize_t i = 0; i < given; ++i) bound[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);

  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* keyword;
    PyObject* value;
    while (PyDict_Next(kwargs, &position, &keyword, &value)) {
      if (!PyUnicode_Check(keyword)) {
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", function);
        return false;
      }
      std::size_t index = 0;
      while (index < names.size() && PyUnicode_CompareWithASCIIString(keyword, names[index]) != 0) ++index;
      if (index == names.size()) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, keyword);
        return false;
      }
      // A dict holds each key once, so a slot that is already filled here was filled by a
      // positional argument.
      if (bound[index] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names[index]);
        return false;
      }
      bound[index] = value;
    }
  }
  return all_bound(function, names, required, bound);
}

}  // namespace norvane::python
