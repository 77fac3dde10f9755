// norvane.kmer_extractor._distributed: process_seqs, check_specificity, find_pcr_products,
// sketch_genomes and a design's verification pass with their heavy work handed to a Python callable
// that spreads it over other processes (norvane.distributed), and the functions those processes run
// on their shares.
//
// Everything that crosses between processes is bytes made by the core (regions/candidate_index.hpp,
// specificity/target_shares.hpp, pcr/pcr_shares.hpp, sketch/sketch_shares.hpp,
// verify/verification_shares.hpp): the caller's side
// merges them there, so this file only binds.
#define PY_SSIZE_T_CLEAN
#include "python/distributed_module.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pcr/pcr_shares.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/guard.hpp"
#include "python/owned_ref.hpp"
#include "python/run_parameters.hpp"
#include "python/run_support.hpp"
#include "regions/candidate_index.hpp"
#include "regions/discovery_run.hpp"
#include "sketch/sketch_shares.hpp"
#include "specificity/specificity_run.hpp"
#include "specificity/target_shares.hpp"
#include "verify/verification_shares.hpp"

namespace norvane::python {
namespace {

using regions::CandidateIndex;

// ---- ShareProber: one process's copy of a run's candidates

struct Candidates {
  explicit Candidates(std::shared_ptr<const CandidateIndex> index) : index(std::move(index)) {}

  // The index as a set to probe, made by the first probe: a worker may run several at once.
  const regions::KmerSet& set() {
    std::call_once(set_made, [this] { probe_set = index->to_set(); });
    return probe_set;
  }

  std::shared_ptr<const CandidateIndex> index;
  std::once_flag set_made;
  regions::KmerSet probe_set;
};

struct ShareProberObject {
  PyObject_HEAD Candidates* candidates;
};

PyTypeObject* g_share_prober_class = nullptr;

Candidates& candidates_of(PyObject* self) { return *reinterpret_cast<ShareProberObject*>(self)->candidates; }
const CandidateIndex& index_of(PyObject* self) { return *candidates_of(self).index; }

void release_share_prober(PyObject* self) {
  delete reinterpret_cast<ShareProberObject*>(self)->candidates;
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

PyObject* new_share_prober(std::shared_ptr<const CandidateIndex> index) {
  auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(g_share_prober_class, Py_tp_alloc));
  PyObject* self = allocate(g_share_prober_class, 0);
  if (self == nullptr) return nullptr;
  reinterpret_cast<ShareProberObject*>(self)->candidates = new Candidates(std::move(index));
  return self;
}

PyObject* bytes_object(std::string_view bytes) {
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// The bytes of a bytes object, borrowed from it; false with TypeError otherwise.
bool view_bytes(PyObject* object, std::string_view& out) {
  char* data;
  Py_ssize_t size;
  if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

PyObject* share_prober_size(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return PyLong_FromSize_t(index_of(self).size()); });
}

PyObject* share_prober_fingerprint(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return PyLong_FromUnsignedLongLong(index_of(self).fingerprint()); });
}

PyObject* share_prober_index_bytes(PyObject* self, PyObject*) {
  return guarded<PyObject*>(nullptr, [&] { return bytes_object(index_of(self).to_bytes()); });
}

// probe(paths, num_threads, both_strands, read_gzip) -> the share's result as bytes (a ComparisonShareResult)
PyObject* share_prober_probe(PyObject* self, PyObject* args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* path_list;
    unsigned long long num_threads;
    int both_strands, read_gzip;
    if (!PyArg_ParseTuple(args, "OKpp:probe", &path_list, &num_threads, &both_strands, &read_gzip)) return nullptr;
    std::vector<std::string> paths;
    if (!convert_named(path_list, "paths", paths)) return nullptr;
    Candidates& candidates = candidates_of(self);
    const regions::DiscoveryOptions options{static_cast<bool>(both_strands), static_cast<bool>(read_gzip)};
    const std::string result = without_interpreter_lock([&] {
      return regions::probe_comparison_share(*candidates.index, candidates.set(), paths, num_threads, options)
          .to_bytes();
    });
    return bytes_object(result);
  });
}

PyMethodDef g_share_prober_methods[] = {
    {"probe", share_prober_probe, METH_VARARGS,
     "probe(paths, num_threads, both_strands, read_gzip)\n--\n\n"
     "Probes the files against the candidates; returns the share's result as bytes for the merge."},
    {"index_bytes", share_prober_index_bytes, METH_NOARGS,
     "index_bytes()\n--\n\nThe candidates as bytes, to load elsewhere with prober_from_index."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_share_prober_getset[] = {
    {"size", share_prober_size, nullptr, "The number of candidates.", nullptr},
    {"fingerprint", share_prober_fingerprint, nullptr, "A hash of the candidates: equal on every process.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_share_prober_slots[] = {
    {Py_tp_doc, const_cast<char*>("A process's copy of a run's candidate k-mers, probing shares of the "
                                  "comparison files.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&release_share_prober)},
    {Py_tp_methods, g_share_prober_methods},
    {Py_tp_getset, g_share_prober_getset},
    {0, nullptr},
};

PyType_Spec g_share_prober_spec = {"norvane.kmer_extractor._distributed.ShareProber",
                                   static_cast<int>(sizeof(ShareProberObject)), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, g_share_prober_slots};

// prober_from_reference(reference_path, k, max_abundance, both_strands, read_gzip) -> ShareProber
PyObject* prober_from_reference(PyObject*, PyObject* args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* path_object;
    unsigned long long k;
    unsigned int max_abundance;
    int both_strands, read_gzip;
    if (!PyArg_ParseTuple(args, "OKIpp:prober_from_reference", &path_object, &k, &max_abundance, &both_strands,
                          &read_gzip))
      return nullptr;
    std::string reference_path;
    if (!convert_path(path_object, reference_path)) return nullptr;
    auto index = without_interpreter_lock([&] {
      return regions::index_reference_candidates(reference_path, k, max_abundance,
                                                 {static_cast<bool>(both_strands), static_cast<bool>(read_gzip)});
    });
    if (!index) return raise_io_error(index.error());
    return new_share_prober(std::make_shared<const CandidateIndex>(std::move(*index)));
  });
}

// prober_from_index(index_bytes) -> ShareProber
PyObject* prober_from_index(PyObject*, PyObject* bytes) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::string_view data;
    if (!view_bytes(bytes, data)) return nullptr;
    auto index = CandidateIndex::from_bytes(data);
    if (!index) {
      PyErr_SetString(PyExc_ValueError, index.error().message().c_str());
      return nullptr;
    }
    return new_share_prober(std::make_shared<const CandidateIndex>(std::move(*index)));
  });
}

// ---- Calling back into Python from a run that released the interpreter lock

// Sets a Python exception of `type` and leaves the run through the boundary guard with it.
[[noreturn]] void raise_and_leave(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw PythonErrorAlreadySet();
}

void leave_if_refused(const std::optional<std::string>& problem) {
  if (problem) raise_and_leave(PyExc_RuntimeError, *problem);
}

// Calls `dispatch(*arguments, paths)` and hands each item it yields to `take`, all under the
// interpreter lock; an exception of the callable leaves the run with it.
template <class Take>
void for_each_share_result(PyObject* dispatch, PyObject* first_argument, std::span<const std::string> paths,
                           Take&& take) {
  OwnedRef path_list(new_list_of(paths.size(), [&](std::size_t i) { return text_object(paths[i]); }));
  if (path_list == nullptr) throw PythonErrorAlreadySet();
  OwnedRef results(PyObject_CallFunctionObjArgs(dispatch, first_argument, path_list.get(), nullptr));
  OwnedRef iterator(results == nullptr ? nullptr : PyObject_GetIter(results.get()));
  if (iterator == nullptr) throw PythonErrorAlreadySet();
  while (OwnedRef result{PyIter_Next(iterator.get())}) take(result.get());
  if (PyErr_Occurred() != nullptr) throw PythonErrorAlreadySet();
}

// A worker's result of a share of consecutive files, as the callable yields it: a tuple (index of
// the share's first file, number of files, result bytes). The merge's ledger judges the share.
struct FileShareItem {
  std::size_t first_file;
  std::size_t files;
  std::string_view bytes;  // borrowed from the item
};

FileShareItem read_file_share_item(PyObject* item) {
  Py_ssize_t first, files;
  PyObject* bytes_given;
  FileShareItem share{};
  if (!PyArg_ParseTuple(item, "nnO:share result", &first, &files, &bytes_given) ||
      !view_bytes(bytes_given, share.bytes))
    throw PythonErrorAlreadySet();
  if (first < 0 || files < 0)
    raise_and_leave(PyExc_RuntimeError, "a worker sent a share with a negative file index or count");
  share.first_file = static_cast<std::size_t>(first);
  share.files = static_cast<std::size_t>(files);
  return share;
}

// Calls `dispatch(job_bytes, paths)` under the interpreter lock and gives each share result it
// yields to the merge; the first one the merge refuses, or a file no share covers, leaves the run
// with RuntimeError.
template <class Merge>
void merge_file_shares(PyObject* dispatch, std::string_view job_bytes, std::span<const std::string> paths,
                       Merge& merge) {
  HeldInterpreterLock lock;
  OwnedRef job(bytes_object(job_bytes));
  if (job == nullptr) throw PythonErrorAlreadySet();
  for_each_share_result(dispatch, job.get(), paths, [&](PyObject* item) {
    const FileShareItem share = read_file_share_item(item);
    leave_if_refused(merge.take(share.first_file, share.files, share.bytes));
  });
  leave_if_refused(merge.missing());
}

// The arguments of a run after the callable it takes first; nullptr with TypeError (`missing`) when
// it is given nothing.
PyObject* arguments_after_callable(PyObject* args, const char* missing) {
  const Py_ssize_t given = PyTuple_Size(args);
  if (given < 1) {
    PyErr_SetString(PyExc_TypeError, missing);
    return nullptr;
  }
  return PyTuple_GetSlice(args, 1, given);
}

// Stage 1 with the comparison files probed through probe_shares(prober, paths), which yields each
// share's result bytes.
class CallbackProber : public regions::ComparisonShareDispatcher {
 public:
  explicit CallbackProber(PyObject* probe_shares) : probe_shares_(probe_shares) {}

 protected:
  void dispatch(std::shared_ptr<const CandidateIndex> index, std::span<const std::string> paths,
                const regions::DiscoveryOptions&, regions::ComparisonShareMerge& merge) override {
    HeldInterpreterLock lock;
    OwnedRef prober(new_share_prober(std::move(index)));
    if (prober == nullptr) throw PythonErrorAlreadySet();
    for_each_share_result(probe_shares_, prober.get(), paths, [&](PyObject* result) {
      std::string_view bytes;
      if (!view_bytes(result, bytes)) throw PythonErrorAlreadySet();
      leave_if_refused(merge.take(bytes));
    });
    leave_if_refused(merge.missing());
  }

 private:
  PyObject* probe_shares_;
};

// discover_regions(probe_shares, <process_seqs's arguments>) -> list[ContigRegions]
PyObject* discover_regions(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    OwnedRef rest(arguments_after_callable(args, "discover_regions() needs the callable that probes the shares first"));
    if (rest == nullptr) return nullptr;
    DiscoveryCall run;
    if (!bind_parameters("process_seqs_distributed", kProcessSeqsParameters, rest.get(), kwargs, run) ||
        !refuse_bad_inclusion(run))
      return nullptr;
    FilesLeftOut left_out(run, run.on_file_error);
    CallbackProber prober(PyTuple_GetItem(args, 0));
    auto contigs = without_interpreter_lock([&] { return regions::discover_exclusive_regions(run, prober); });
    if (!contigs) return raise_io_error(contigs.error());
    if (!left_out.tell()) return nullptr;
    return new_object_list(std::move(*contigs));
  });
}

// ---- The specificity check with shares of the target files evaluated through a Python callable

// The check with the target files evaluated through evaluate_shares(job bytes, paths), which yields
// (first file index, files, result bytes) per share.
class CallbackEvaluator : public specificity::TargetShareDispatcher {
 public:
  explicit CallbackEvaluator(PyObject* evaluate_shares) : evaluate_shares_(evaluate_shares) {}

 protected:
  Result<void> dispatch(const specificity::TargetShareJob& job, std::span<const std::string> paths,
                        specificity::TargetShareMerge& merge) override {
    merge_file_shares(evaluate_shares_, job.to_bytes(), paths, merge);
    return {};
  }

 private:
  PyObject* evaluate_shares_;
};

// check_candidates(evaluate_shares, <check_specificity's arguments>) -> list[PrimerSpecificityResult]
PyObject* check_candidates(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    OwnedRef rest(
        arguments_after_callable(args, "check_candidates() needs the callable that evaluates the shares first"));
    if (rest == nullptr) return nullptr;
    specificity::SpecificityArgs run;
    if (!bind_parameters("check_specificity_distributed", kCheckSpecificityParameters, rest.get(), kwargs, run))
      return nullptr;
    CallbackEvaluator evaluator(PyTuple_GetItem(args, 0));
    auto results = without_interpreter_lock([&] { return specificity::check_specificity(run, evaluator); });
    if (!results) return raise_io_error(results.error());
    return new_object_list(std::move(*results));
  });
}

// The arguments of a call that runs one share on a worker, (job_bytes, paths, num_threads), the job
// read back by Job::from_bytes. False, with the Python error set, when they do not serve.
template <class Job>
bool parse_share_call(PyObject* args, const char* format, std::optional<Job>& job, std::vector<std::string>& paths,
                      unsigned long long& num_threads) {
  PyObject *job_object, *path_list;
  if (!PyArg_ParseTuple(args, format, &job_object, &path_list, &num_threads)) return false;
  std::string_view job_bytes;
  if (!view_bytes(job_object, job_bytes) || !convert_named(path_list, "paths", paths)) return false;
  auto read = Job::from_bytes(job_bytes);
  if (!read) {
    PyErr_SetString(PyExc_ValueError, read.error().message().c_str());
    return false;
  }
  job.emplace(std::move(*read));
  return true;
}

// evaluate_targets(job_bytes, paths, num_threads) -> the share's result as bytes
PyObject* evaluate_targets(PyObject*, PyObject* args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::optional<specificity::TargetShareJob> job;
    std::vector<std::string> paths;
    unsigned long long num_threads;
    if (!parse_share_call(args, "OOK:evaluate_targets", job, paths, num_threads)) return nullptr;
    auto result = without_interpreter_lock([&]() -> Result<std::string> {
      auto share = specificity::evaluate_target_share(*job, paths, num_threads);
      if (!share) return std::unexpected(share.error());
      return share->to_bytes();
    });
    if (!result) return raise_io_error(result.error());
    return bytes_object(*result);
  });
}

// ---- The in-silico PCR with shares of the genome files searched through a Python callable

// The PCR with the genome files searched through search_shares(job bytes, paths), which yields
// (first file index, files, search_genomes's bytes) per share.
class CallbackSearch : public pcr::PcrShareDispatcher {
 public:
  explicit CallbackSearch(PyObject* search_shares) : search_shares_(search_shares) {}

 protected:
  void dispatch(const pcr::PcrShareJob& job, std::span<const std::string> paths, pcr::PcrShareMerge& merge) override {
    merge_file_shares(search_shares_, job.to_bytes(), paths, merge);
  }

 private:
  PyObject* search_shares_;
};

// find_products(search_shares, <find_pcr_products's arguments>) -> list[PcrProduct]
PyObject* find_products(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    OwnedRef rest(arguments_after_callable(args, "find_products() needs the callable that searches the shares first"));
    if (rest == nullptr) return nullptr;
    PcrCall call;
    if (!bind_parameters("find_pcr_products_distributed", kFindPcrProductsParameters, rest.get(), kwargs, call))
      return nullptr;
    const pcr::PcrArgs run = std::move(call).run();
    if (auto problem = pcr::pairs_problem(run.pairs, run.rule)) {
      PyErr_SetString(PyExc_ValueError, problem->c_str());
      return nullptr;
    }
    CallbackSearch search(PyTuple_GetItem(args, 0));
    auto products = without_interpreter_lock([&] { return pcr::find_pcr_products(run, search); });
    if (!products) return raise_io_error(products.error());
    return new_object_list(std::move(*products));
  });
}

// search_genomes(job_bytes, paths, num_threads) -> the share's result as bytes
PyObject* search_genomes(PyObject*, PyObject* args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::optional<pcr::PcrShareJob> job;
    std::vector<std::string> paths;
    unsigned long long num_threads;
    if (!parse_share_call(args, "OOK:search_genomes", job, paths, num_threads)) return nullptr;
    if (auto problem = pcr::pairs_problem(job->pairs, job->rule)) {
      PyErr_SetString(PyExc_ValueError, problem->c_str());
      return nullptr;
    }
    const std::string result =
        without_interpreter_lock([&] { return pcr::search_pcr_share(*job, paths, num_threads).to_bytes(); });
    return bytes_object(result);
  });
}

// ---- Sketches of shares of the genome files made through a Python callable

// Sketching with the genome files sketched through sketch_shares(job bytes, paths), which yields
// (first file index, files, sketch_files's bytes) per share.
class CallbackSketcher : public sketch::SketchShareDispatcher {
 public:
  explicit CallbackSketcher(PyObject* sketch_shares) : sketch_shares_(sketch_shares) {}

 protected:
  void dispatch(const sketch::SketchShareJob& job, std::span<const std::string> paths,
                sketch::SketchShareMerge& merge) override {
    merge_file_shares(sketch_shares_, job.to_bytes(), paths, merge);
  }

 private:
  PyObject* sketch_shares_;
};

// gather_sketches(sketch_shares, <sketch_genomes's arguments>) -> list[list[int]]
PyObject* gather_sketches(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    OwnedRef rest(
        arguments_after_callable(args, "gather_sketches() needs the callable that sketches the shares first"));
    if (rest == nullptr) return nullptr;
    sketch::SketchArgs run;
    if (!bind_parameters("sketch_genomes_distributed", kSketchGenomesParameters, rest.get(), kwargs, run))
      return nullptr;
    if (auto problem = sketch::sketch_problem(run)) {
      PyErr_SetString(PyExc_ValueError, problem->c_str());
      return nullptr;
    }
    CallbackSketcher sketcher(PyTuple_GetItem(args, 0));
    auto sketches = without_interpreter_lock([&] { return sketch::sketch_genomes(run, sketcher); });
    if (!sketches) return raise_io_error(sketches.error());
    return new_sketch_list(*sketches);
  });
}

// sketch_files(job_bytes, paths, num_threads) -> the share's result as bytes
PyObject* sketch_files(PyObject*, PyObject* args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::optional<sketch::SketchShareJob> job;
    std::vector<std::string> paths;
    unsigned long long num_threads;
    if (!parse_share_call(args, "OOK:sketch_files", job, paths, num_threads)) return nullptr;
    if (auto problem = sketch::sketch_problem({{}, job->k, job->scale, num_threads})) {
      PyErr_SetString(PyExc_ValueError, problem->c_str());
      return nullptr;
    }
    const std::string result =
        without_interpreter_lock([&] { return sketch::sketch_share(*job, paths, num_threads).to_bytes(); });
    return bytes_object(result);
  });
}

// ---- The verification pass with shares of the files read through a Python callable

// The pass with the files read through verify_shares(job bytes, paths), which yields (first file
// index, files, verify_files's bytes) per share.
class CallbackVerifier : public verify::VerifyShareDispatcher {
 public:
  explicit CallbackVerifier(PyObject* verify_shares) : verify_shares_(verify_shares) {}

 protected:
  void dispatch(const verify::VerifyShareJob& job, std::span<const std::string> paths,
                verify::VerifyShareMerge& merge) override {
    merge_file_shares(verify_shares_, job.to_bytes(), paths, merge);
  }

 private:
  PyObject* verify_shares_;
};

// verify_genomes(verify_shares, <_verify_genomes's arguments>) -> (list[PrimerSpecificityResult],
// list[PcrProduct])
PyObject* verify_genomes(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    OwnedRef rest(arguments_after_callable(args, "verify_genomes() needs the callable that reads the shares first"));
    if (rest == nullptr) return nullptr;
    VerifyCall call;
    if (!bind_parameters("verify_genomes_distributed", kVerifyGenomesParameters, rest.get(), kwargs, call))
      return nullptr;
    const verify::VerifyArgs run = std::move(call).run();
    if (auto problem = verify::args_problem(run)) {
      PyErr_SetString(PyExc_ValueError, problem->c_str());
      return nullptr;
    }
    CallbackVerifier verifier(PyTuple_GetItem(args, 0));
    auto verification = without_interpreter_lock([&] { return verify::verify_genomes(run, verifier); });
    if (!verification) return raise_io_error(verification.error());
    return new_verification_tuple(std::move(*verification));
  });
}

// verify_files(job_bytes, paths, num_threads) -> the share's result as bytes
PyObject* verify_files(PyObject*, PyObject* args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::optional<verify::VerifyShareJob> job;
    std::vector<std::string> paths;
    unsigned long long num_threads;
    if (!parse_share_call(args, "OOK:verify_files", job, paths, num_threads)) return nullptr;
    if (auto problem = pcr::pairs_problem(job->search.pairs, job->search.rule)) {
      PyErr_SetString(PyExc_ValueError, problem->c_str());
      return nullptr;
    }
    const std::string result =
        without_interpreter_lock([&] { return verify::verify_share(*job, paths, num_threads).to_bytes(); });
    return bytes_object(result);
  });
}

// The runs, first in the table below: their signature lines are made from the parameter tables of
// the public functions they stand for, after the callable that hands the shares out.
constexpr const char kDiscoverRegionsDoc[] =
    "process_seqs with the comparison files probed through probe_shares(prober, paths), which yields the "
    "result bytes of ShareProber.probe per share.";
constexpr const char kCheckCandidatesDoc[] =
    "check_specificity with shares of the target files evaluated through evaluate_shares(job, paths), which "
    "yields (first file index, files, evaluate_targets's bytes) per share.";
constexpr const char kFindProductsDoc[] =
    "find_pcr_products with shares of the genome files searched through search_shares(job, paths), which "
    "yields (first file index, files, search_genomes's bytes) per share.";
constexpr const char kVerifyGenomesDoc[] =
    "_verify_genomes with shares of the files read through verify_shares(job, paths), which yields (first "
    "file index, files, verify_files's bytes) per share.";
constexpr const char kGatherSketchesDoc[] =
    "sketch_genomes with shares of the genome files sketched through sketch_shares(job, paths), which yields "
    "(first file index, files, sketch_files's bytes) per share.";

PyMethodDef g_functions[] = {
    {"discover_regions", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(discover_regions)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"check_candidates", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_candidates)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"find_products", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_products)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"gather_sketches", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gather_sketches)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"verify_genomes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(verify_genomes)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"prober_from_reference", prober_from_reference, METH_VARARGS,
     "prober_from_reference(reference_path, k, max_abundance, both_strands, read_gzip)\n--\n\n"
     "The run's candidates, rebuilt from the reference as the run's reference pass makes them."},
    {"prober_from_index", prober_from_index, METH_O,
     "prober_from_index(index_bytes)\n--\n\nThe run's candidates, loaded from ShareProber.index_bytes()."},
    {"evaluate_targets", evaluate_targets, METH_VARARGS,
     "evaluate_targets(job, paths, num_threads)\n--\n\n"
     "Every candidate of the job (bytes) against the targets of the files, in order: the share's result bytes."},
    {"search_genomes", search_genomes, METH_VARARGS,
     "search_genomes(job, paths, num_threads)\n--\n\n"
     "Every pair of the job (bytes) in the files: the share's products, or the error of its first file that "
     "cannot be read, as bytes."},
    {"sketch_files", sketch_files, METH_VARARGS,
     "sketch_files(job, paths, num_threads)\n--\n\n"
     "The sketches of the files with the job's (bytes) k and scale, or the error of the first file that cannot "
     "be read, as bytes."},
    {"verify_files", verify_files, METH_VARARGS,
     "verify_files(job, paths, num_threads)\n--\n\n"
     "The verification pass of the job (bytes) over the files, each read once: the share's tallies and "
     "products, or the error of its first file that cannot be read, as bytes."},
    {nullptr, nullptr, 0, nullptr},
};

void set_run_docs() {
  g_functions[0].ml_doc = function_doc("discover_regions", kProcessSeqsParameters, kDiscoverRegionsDoc, "probe_shares");
  g_functions[1].ml_doc =
      function_doc("check_candidates", kCheckSpecificityParameters, kCheckCandidatesDoc, "evaluate_shares");
  g_functions[2].ml_doc = function_doc("find_products", kFindPcrProductsParameters, kFindProductsDoc, "search_shares");
  g_functions[3].ml_doc =
      function_doc("gather_sketches", kSketchGenomesParameters, kGatherSketchesDoc, "sketch_shares");
  g_functions[4].ml_doc = function_doc("verify_genomes", kVerifyGenomesParameters, kVerifyGenomesDoc, "verify_shares");
}

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "norvane.kmer_extractor._distributed",
    "The native side of norvane.distributed.",
    0,
    g_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyObject* new_distributed_module() {
  if (g_share_prober_class == nullptr) {
    g_share_prober_class = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&g_share_prober_spec));
    if (g_share_prober_class == nullptr) return nullptr;
  }
  set_run_docs();
  OwnedRef module(PyModule_Create(&g_module_def));
  if (module == nullptr) return nullptr;
  if (PyObject_SetAttrString(module.get(), "ShareProber", reinterpret_cast<PyObject*>(g_share_prober_class)) < 0)
    return nullptr;
  return module.release();
}

}  // namespace norvane::python
