// Binding of call arguments to the parameters of an entry function or a constructor. All parameters
// are required and may be given by position or by keyword.
#pragma once

#include <Python.h>

#include <span>

namespace norvane::python {

// Fills `bound[i]` with a borrowed reference to the argument of parameter `names[i]`, from the
// positional `args` (a tuple) and the keyword `kwargs` (a dict or nullptr). On a surplus positional
// argument, a keyword naming no parameter, a parameter given twice or a missing one, raises TypeError
// whose message starts with "{function}()" and names the argument concerned, and returns false.
bool bind_arguments(const char* function, std::span<const char* const> names, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> bound);

}  // namespace norvane::python
