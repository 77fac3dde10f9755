// Initialisation of the extension module norvane.kmer_extractor.
#include <Python.h>

#include <cstdint>

#include "python/classes.hpp"
#include "python/guard.hpp"

namespace {

// The interpreter that first imported the module; the module is built for that interpreter only.
constexpr std::int64_t kNoInterpreter = -1;
std::int64_t g_interpreter_id = kNoInterpreter;
// The module object, built once per process and handed out again on every later import.
PyObject* g_module = nullptr;

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "kmer_extractor",
    "",
    0,  // no per-module state: the interpreter calls the init function again on re-import
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Appends `name` to the module's __all__ list, creating the list when it is missing.
bool add_to_all(PyObject* module, const char* name) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return false;
    }
  }
  PyObject* text = PyUnicode_FromString(name);
  bool ok = text != nullptr && PyList_Append(all, text) == 0;
  Py_XDECREF(text);
  Py_DECREF(all);
  return ok;
}

// Sets `value` as the module attribute `name` and lists the name in __all__.
bool add_public(PyObject* module, const char* name, PyObject* value) {
  return PyObject_SetAttrString(module, name, value) == 0 && add_to_all(module, name);
}

struct ClassEntry {
  const char* name;
  PyTypeObject* (*class_object)();
};

// The classes in registration order, which is also their order in __all__.
constexpr ClassEntry kClasses[] = {
    {"Region", norvane::python::region_class},
    {"ContigRegions", norvane::python::contig_regions_class},
    {"PrimerCandidate", norvane::python::primer_candidate_class},
    {"PrimerSpecificityTag", norvane::python::primer_specificity_tag_class},
    {"PrimerSpecificityResult", norvane::python::primer_specificity_result_class},
};

PyObject* build_module() {
  PyObject* module = PyModule_Create(&g_module_def);
  if (module == nullptr) return nullptr;
  for (const ClassEntry& entry : kClasses) {
    PyTypeObject* type = entry.class_object();
    if (type == nullptr || !add_public(module, entry.name, reinterpret_cast<PyObject*>(type))) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  return module;
}

}  // namespace

PyMODINIT_FUNC PyInit_kmer_extractor() {
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1 && PyErr_Occurred()) return nullptr;
  if (g_interpreter_id == kNoInterpreter) {
    g_interpreter_id = id;
  } else if (g_interpreter_id != id) {
    PyErr_SetString(PyExc_ImportError,
                    "kmer_extractor does not support sub-interpreters: it can be imported only by the "
                    "interpreter that imported it first");
    return nullptr;
  }
  if (g_module == nullptr) {
    g_module = norvane::python::guarded<PyObject*>(nullptr, build_module);
    if (g_module == nullptr) return nullptr;
  }
  Py_INCREF(g_module);
  return g_module;
}
