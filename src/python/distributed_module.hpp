// norvane.kmer_extractor._distributed: the native side of norvane.distributed, a private part of the
// one extension module, so that it takes and gives the module's own classes.
#pragma once

#include <Python.h>

namespace norvane::python {

// A new module object holding the functions and the ShareProber class; nullptr with the error.
PyObject* new_distributed_module();

}  // namespace norvane::python
