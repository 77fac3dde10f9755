// An owned reference to a Python object, released when it goes out of scope, also when a C++
// exception passes through on its way to the boundary guard.
#pragma once

#include <Python.h>

#include <memory>

namespace norvane::python {

struct ReleaseReference {
  void operator()(PyObject* object) const { Py_DECREF(object); }
};

using OwnedRef = std::unique_ptr<PyObject, ReleaseReference>;

}  // namespace norvane::python
