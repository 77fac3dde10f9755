// What the two entry functions need around a native run: the interpreter lock released while it
// works, and its I/O error raised as OSError.
#pragma once

#include <Python.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/io_error.hpp"
#include "python/convert.hpp"
#include "regions/discovery_run.hpp"
#include "verify/verification_pass.hpp"

namespace norvane::python {

// Releases the interpreter lock for the life of the object; it is taken back on every way out,
// exceptions included, before anything touches Python again.
class ReleasedInterpreterLock {
 public:
  ReleasedInterpreterLock() : state_(PyEval_SaveThread()) {}
  ~ReleasedInterpreterLock() { PyEval_RestoreThread(state_); }
  ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
  ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

 private:
  PyThreadState* state_;
};

// Holds the interpreter lock for the life of the object, for native code that calls back into
// Python from a thread that released it (or never held it).
class HeldInterpreterLock {
 public:
  HeldInterpreterLock() : state_(PyGILState_Ensure()) {}
  ~HeldInterpreterLock() { PyGILState_Release(state_); }
  HeldInterpreterLock(const HeldInterpreterLock&) = delete;
  HeldInterpreterLock& operator=(const HeldInterpreterLock&) = delete;

 private:
  PyGILState_STATE state_;
};

// Runs `body` with the interpreter lock released and returns its result.
template <class Body>
auto without_interpreter_lock(Body&& body) {
  ReleasedInterpreterLock released;
  return std::forward<Body>(body)();
}

// A new str of the UTF-8 text; invalid bytes (which the core never produces) become U+FFFD rather than
// an error. Nullptr with an exception set when memory runs out.
PyObject* text_object(const std::string& text);

// A new list holding, per sketch in order, the list of its hashes; nullptr with the error.
PyObject* new_sketch_list(const std::vector<std::vector<std::uint64_t>>& sketches);

// A new tuple (check results, products) of a verification pass; nullptr with the error.
PyObject* new_verification_tuple(verify::Verification&& verification);

// Raises plain OSError with the error's text as its only argument (so errno stays None); returns
// nullptr for the caller to hand back to the interpreter.
PyObject* raise_io_error(const IoError& error);

// Refuses inclusion arguments that cannot serve, before the run prints anything: ValueError for a
// quorum outside (0, 1] or an inclusion folder without a FASTA file, OSError when the folder cannot
// be listed. False with the exception set.
bool refuse_bad_inclusion(const regions::DiscoveryArgs& args);

// The genome files a discovery run leaves out, gathered from its workers while the interpreter
// lock is released, then handed to process_seqs's `on_file_error` once the run is over.
class FilesLeftOut {
 public:
  // When `callable` is not None, has `run` tell this collection of each file it leaves out.
  FilesLeftOut(regions::DiscoveryArgs& run, Callable callable);

  // Calls the callable with (path, message) for each file left out, in the order of their paths.
  // False with the exception set when a call raises; the files after it are not told.
  bool tell();

 private:
  Callable callable_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> files_;  // path, the warning's message
};

}  // namespace norvane::python
