// Binding of call arguments to the parameters of an entry function or a constructor. The leading
// parameters are required and may be given by position or by keyword; any after them are
// keyword-only and may be left out.
#pragma once

#include <Python.h>

#include <span>

namespace norvane::python {

// Fills `bound[i]` with a borrowed reference to the argument of parameter `names[i]`, from the
// positional `args` (a tuple) and the keyword `kwargs` (a dict or nullptr). The first `required`
// parameters must be given; the others are keyword-only, and a slot left out stays nullptr. On a
// surplus positional argument, a keyword naming no parameter, a parameter given twice or a missing
// one, raises TypeError whose message starts with "{function}()" and names the argument concerned,
// and returns false.
bool bind_arguments(const char* function, std::span<const char* const> names, std::size_t required, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> bound);

// The same with every parameter required.
inline bool bind_arguments(const char* function, std::span<const char* const> names, PyObject* args, PyObject* kwargs,
                           std::span<PyObject*> bound) {
  return bind_arguments(function, names, names.size(), args, kwargs, bound);
}

}  // namespace norvane::python
