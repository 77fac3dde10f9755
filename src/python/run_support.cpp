/*
 * Turns the results of native runs into Python objects and reports native failures as Python
 * exceptions. Every string given to Python goes through text_object. Each builder returns nullptr
 * with the exception already set, so callers can hand that straight back to the interpreter.
 * raise_io_error builds an OSError from the message and attaches the error's note when there is
 * one. FilesLeftOut puts a callback on the discovery arguments that workers call under a mutex,
 * and tell() replays what was gathered to the Python callable after the run.
 */
#include "python/run_support.hpp"

#include <algorithm>

#include "python/classes.hpp"
#include "python/owned_ref.hpp"

namespace norvane::python {
PyObject* text_object(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* new_sketch_list(const std::vector<std::vector<std::uint64_t>>& sketches) {
  return new_list_of(sketches.size(), [&](std::size_t i) {
    const std::vector<std::uint64_t>& sketch = sketches[i];
    return new_list_of(sketch.size(), [&](std::size_t j) { return PyLong_FromUnsignedLongLong(sketch[j]); });
  });
}

PyObject* new_verification_tuple(verify::Verification&& verification) {
  OwnedRef checks(new_object_list(std::move(verification.checks)));
  if (checks == nullptr) return nullptr;
  OwnedRef products(new_object_list(std::move(verification.products)));
  if (products == nullptr) return nullptr;
  // PyTuple_Pack takes its own references, so both OwnedRefs still release theirs when the
  // function returns.
  return PyTuple_Pack(2, checks.get(), products.get());
}

namespace {

// Adds the note to the exception: add_note where the interpreter has it (3.11 and later), else the
// __notes__ list that add_note would have made, which tracebacks show from 3.11 on.
bool add_note(PyObject* exception, const std::string& note) {
  OwnedRef text(text_object(note));
  if (text == nullptr) return false;
  if (PyObject_HasAttrString(exception, "add_note")) {
    OwnedRef added(PyObject_CallMethod(exception, "add_note", "O", text.get()));
    return added != nullptr;
  }
  OwnedRef notes(PyList_New(0));
  return notes != nullptr && PyList_Append(notes.get(), text.get()) == 0 &&
         PyObject_SetAttrString(exception, "__notes__", notes.get()) == 0;
}

}  // namespace

PyObject* raise_io_error(const IoError& error) {
  OwnedRef message(text_object(error.message()));
  if (message == nullptr) return nullptr;
  // One argument: the interpreter keeps the class as given and leaves errno, strerror and filename None.
  OwnedRef exception(PyObject_CallFunctionObjArgs(PyExc_OSError, message.get(), nullptr));
  if (exception == nullptr) return nullptr;
  // An empty note adds nothing. If attaching a note fails, the OSError is dropped and the note's
  // exception stays set instead.
  if (!error.note().empty() && !add_note(exception.get(), error.note())) return nullptr;
  PyErr_SetObject(PyExc_OSError, exception.get());
  return nullptr;
}

bool refuse_bad_inclusion(const regions::DiscoveryArgs& args) {
  // The expected holds either the listing failure (an IoError) or an optional message; a set
  // message means the arguments are refused with ValueError.
  auto problem = without_interpreter_lock([&] { return regions::inclusion_problem(args); });
  if (!problem) {
    raise_io_error(problem.error());
    return false;
  }
  if (*problem) {
    PyErr_SetString(PyExc_ValueError, (*problem)->c_str());
    return false;
  }
  return true;
}

FilesLeftOut::FilesLeftOut(regions::DiscoveryArgs& run, Callable callable) : callable_(callable) {
  // With None, run.file_left_out is left untouched, files_ stays empty and tell() returns true
  // without calling anything.
  if (callable_.object == Py_None) return;
  // The callback captures this, so the object must outlive the run. The lock serializes workers
  // that report at the same moment.
  run.file_left_out = [this](const std::string& path, const IoError& error) {
    const std::lock_guard lock(mutex_);
    files_.emplace_back(path, error.message());
  };
}

bool FilesLeftOut::tell() {
  // Workers append in any order; sorting makes the call order deterministic, and the stable sort
  // keeps repeated paths in the order they were reported.
  std::stable_sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [path, message] : files_) {
    OwnedRef path_text(text_object(path));
    // When the path text fails, the message text stays null, so one check covers both failures.
    OwnedRef message_text(path_text == nullptr ? nullptr : text_object(message));
    if (message_text == nullptr) return false;
    OwnedRef returned(PyObject_CallFunctionObjArgs(callable_.object, path_text.get(), message_text.get(), nullptr));
    if (returned == nullptr) return false;
  }
  return true;
}

}  // namespace norvane::python
