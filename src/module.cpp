// Initialisation of the extension module norvane.kmer_extractor.
#include <Python.h>

#include <cstdint>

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
[[maybe_unused]] bool add_to_all(PyObject* module, const char* name) {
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

PyObject* build_module() {
  PyObject* module = PyModule_Create(&g_module_def);
  if (module == nullptr) return nullptr;
  PyObject* all = PyList_New(0);
  if (all == nullptr || PyObject_SetAttrString(module, "__all__", all) < 0) {
    Py_XDECREF(all);
    Py_DECREF(module);
    return nullptr;
  }
  Py_DECREF(all);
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
    try {
      g_module = build_module();
    } catch (...) {
      PyErr_SetString(PyExc_ImportError, "kmer_extractor: internal error while building the module");
      return nullptr;
    }
    if (g_module == nullptr) return nullptr;
  }
  Py_INCREF(g_module);
  return g_module;
}
