// norvane._distributed: the native side of norvane.distributed, region discovery with the comparison
// files probed by other processes (Dask workers).
//
// discover_regions runs process_seqs's own run, with one difference: stage 1 hands the comparison
// files to a Python callable instead of the local pool. The callable gets the run's candidates as a
// ShardProber and the file list, and yields one result per share of the files, probed wherever it
// chose; the run merges them, printing the bar and the warnings as a local run does. Every process
// that probes holds a ShardProber of the same candidates, rebuilt from the reference or loaded from
// the job's bytes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/guard.hpp"
#include "python/owned_ref.hpp"
#include "python/run_parameters.hpp"
#include "python/run_support.hpp"
#include "parallel/global_pool.hpp"
#include "regions/candidate_index.hpp"
#include "regions/discovery_run.hpp"
#include "seqio/sequence_dir.hpp"
#include "specificity/specificity_run.hpp"

namespace {

namespace python = norvane::python;
namespace regions = norvane::regions;
using python::OwnedRef;
using python::text_object;

// ---- ShardProber: one process's copy of a run's candidates

struct Candidates {
  explicit Candidates(regions::CandidateIndex index) : index(std::move(index)) {}

  // The index as a set to probe, made by the first probe: a Dask worker may run several at once.
  const regions::KmerSet& set() {
    std::call_once(set_made, [this] { probe_set = index.to_set(); });
    return probe_set;
  }

  regions::CandidateIndex index;
  std::once_flag set_made;
  regions::KmerSet probe_set;
};

struct ShardProberObject {
  PyObject_HEAD
  Candidates* candidates;
};

PyTypeObject* g_shard_prober_class = nullptr;

Candidates& candidates_of(PyObject* self) { return *reinterpret_cast<ShardProberObject*>(self)->candidates; }
regions::CandidateIndex& index_of(PyObject* self) { return candidates_of(self).index; }

void release_shard_prober(PyObject* self) {
  delete reinterpret_cast<ShardProberObject*>(self)->candidates;
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

PyObject* new_shard_prober(regions::CandidateIndex&& index) {
  auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(g_shard_prober_class, Py_tp_alloc));
  PyObject* self = allocate(g_shard_prober_class, 0);
  if (self == nullptr) return nullptr;
  reinterpret_cast<ShardProberObject*>(self)->candidates = new Candidates(std::move(index));
  return self;
}

PyObject* shard_prober_size(PyObject* self, void*) {
  return python::guarded<PyObject*>(nullptr, [&] { return PyLong_FromSize_t(index_of(self).size()); });
}

PyObject* shard_prober_fingerprint(PyObject* self, void*) {
  return python::guarded<PyObject*>(nullptr,
                                    [&] { return PyLong_FromUnsignedLongLong(index_of(self).fingerprint()); });
}

PyObject* shard_prober_index_bytes(PyObject* self, PyObject*) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    const std::string bytes = index_of(self).to_bytes();
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  });
}

// probe(paths, num_threads, both_strands, read_gzip) -> (hit bitmap bytes, [(path, error text or None)])
PyObject* shard_prober_probe(PyObject* self, PyObject* args) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* path_list;
    unsigned long long num_threads;
    int both_strands, read_gzip;
    if (!PyArg_ParseTuple(args, "OKpp:probe", &path_list, &num_threads, &both_strands, &read_gzip)) return nullptr;
    std::vector<std::string> paths;
    if (!python::convert_named(path_list, "paths", paths)) return nullptr;
    Candidates& candidates = candidates_of(self);
    const regions::DiscoveryOptions options{static_cast<bool>(both_strands), static_cast<bool>(read_gzip)};
    regions::ShardProbe probe = python::without_interpreter_lock([&] {
      (void)norvane::parallel::build_global_pool(num_threads);
      return regions::probe_shard(candidates.index, candidates.set(), paths, options);
    });
    const std::string bitmap = probe.hits.to_bytes();
    OwnedRef bytes(PyBytes_FromStringAndSize(bitmap.data(), static_cast<Py_ssize_t>(bitmap.size())));
    if (bytes == nullptr) return nullptr;
    OwnedRef outcomes(python::new_list_of(probe.files.size(), [&](std::size_t i) -> PyObject* {
      const regions::ComparisonFileOutcome& file = probe.files[i];
      OwnedRef path(text_object(file.path));
      if (path == nullptr) return nullptr;
      if (!file.error) return PyTuple_Pack(2, path.get(), Py_None);
      OwnedRef error(text_object(file.error->message()));
      return error == nullptr ? nullptr : PyTuple_Pack(2, path.get(), error.get());
    }));
    if (outcomes == nullptr) return nullptr;
    return PyTuple_Pack(2, bytes.get(), outcomes.get());
  });
}

PyMethodDef g_shard_prober_methods[] = {
    {"probe", shard_prober_probe, METH_VARARGS,
     "probe(paths, num_threads, both_strands, read_gzip)\n--\n\n"
     "Probes the files against the candidates; returns the hit bitmap as bytes and each file's outcome."},
    {"index_bytes", shard_prober_index_bytes, METH_NOARGS,
     "index_bytes()\n--\n\nThe candidates as bytes, to load elsewhere with prober_from_index."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_shard_prober_getset[] = {
    {"size", shard_prober_size, nullptr, "The number of candidates.", nullptr},
    {"fingerprint", shard_prober_fingerprint, nullptr, "A hash of the candidates: equal on every process.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_shard_prober_slots[] = {
    {Py_tp_doc, const_cast<char*>("A process's copy of a run's candidate k-mers, probing shares of the "
                                  "comparison files.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&release_shard_prober)},
    {Py_tp_methods, g_shard_prober_methods},
    {Py_tp_getset, g_shard_prober_getset},
    {0, nullptr},
};

PyType_Spec g_shard_prober_spec = {"norvane._distributed.ShardProber", static_cast<int>(sizeof(ShardProberObject)),
                                   0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                   g_shard_prober_slots};

// prober_from_reference(reference_path, k, max_abundance, both_strands, read_gzip) -> ShardProber
PyObject* prober_from_reference(PyObject*, PyObject* args) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* path_object;
    unsigned long long k;
    unsigned int max_abundance;
    int both_strands, read_gzip;
    if (!PyArg_ParseTuple(args, "OKIpp:prober_from_reference", &path_object, &k, &max_abundance, &both_strands,
                          &read_gzip))
      return nullptr;
    std::string reference_path;
    if (!python::convert_path(path_object, reference_path)) return nullptr;
    auto index = python::without_interpreter_lock([&] {
      return regions::index_reference_candidates(reference_path, k, max_abundance,
                                                 {static_cast<bool>(both_strands), static_cast<bool>(read_gzip)});
    });
    if (!index) return python::raise_io_error(index.error());
    return new_shard_prober(std::move(*index));
  });
}

// prober_from_index(index_bytes) -> ShardProber
PyObject* prober_from_index(PyObject*, PyObject* bytes) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(bytes, &data, &size) < 0) return nullptr;
    auto index = regions::CandidateIndex::from_bytes(std::string_view(data, static_cast<std::size_t>(size)));
    if (!index) {
      PyErr_SetString(PyExc_ValueError, index.error().message().c_str());
      return nullptr;
    }
    return new_shard_prober(std::move(*index));
  });
}

// ---- The run with its comparison files probed through a Python callable

// Sets a Python exception of `type` and leaves the run through the boundary guard with it.
[[noreturn]] void raise_and_leave(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw python::PythonErrorAlreadySet();
}

class CallbackProber : public regions::ComparisonProber {
 public:
  explicit CallbackProber(PyObject* probe_shares) : probe_shares_(probe_shares) {}

  regions::KmerSet probe(regions::KmerSet candidates, std::span<const std::string> paths, std::uint64_t k,
                         regions::DiscoveryObserver& observer, const regions::DiscoveryOptions&) override {
    regions::CandidateIndex index = regions::CandidateIndex::of(candidates, k);
    candidates = regions::KmerSet();  // the index holds them now
    const std::size_t size = index.size();
    const std::uint64_t fingerprint = index.fingerprint();
    regions::HitBitmap hits(size);
    std::unordered_map<std::string, bool> reported;  // path -> its outcome has come
    for (const std::string& path : paths) reported.emplace(path, false);

    PyGILState_STATE gil = PyGILState_Ensure();
    struct ReleaseGil {
      PyGILState_STATE state;
      ~ReleaseGil() { PyGILState_Release(state); }
    } release{gil};

    OwnedRef prober(new_shard_prober(std::move(index)));
    OwnedRef path_list(python::new_list_of(paths.size(), [&](std::size_t i) { return text_object(paths[i]); }));
    if (prober == nullptr || path_list == nullptr) throw python::PythonErrorAlreadySet();
    OwnedRef results(PyObject_CallFunctionObjArgs(probe_shares_, prober.get(), path_list.get(), nullptr));
    OwnedRef iterator(results == nullptr ? nullptr : PyObject_GetIter(results.get()));
    if (iterator == nullptr) throw python::PythonErrorAlreadySet();
    while (OwnedRef result{PyIter_Next(iterator.get())}) {
      take_result(result.get(), fingerprint, hits, reported, observer);
    }
    if (PyErr_Occurred() != nullptr) throw python::PythonErrorAlreadySet();
    for (const auto& [path, seen] : reported)
      if (!seen) raise_and_leave(PyExc_RuntimeError, "no outcome came back for comparison file " + path);
    return index_of(prober.get()).without(hits);
  }

 private:
  // One share's result: (hit bitmap bytes, fingerprint of the candidates it probed, [(path, error
  // text or None)]). Needs the interpreter lock.
  static void take_result(PyObject* result, std::uint64_t fingerprint, regions::HitBitmap& hits,
                          std::unordered_map<std::string, bool>& reported, regions::DiscoveryObserver& observer) {
    PyObject *bitmap_bytes, *outcomes;
    unsigned long long their_fingerprint;
    if (!PyArg_ParseTuple(result, "SKO:share result", &bitmap_bytes, &their_fingerprint, &outcomes))
      throw python::PythonErrorAlreadySet();
    if (their_fingerprint != fingerprint)
      raise_and_leave(PyExc_RuntimeError,
                      "a worker probed other candidates than this run's: the reference, k, max_abundance and "
                      "both_strands must be the same everywhere");
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(bitmap_bytes, &data, &size) < 0) throw python::PythonErrorAlreadySet();
    auto share_hits = regions::HitBitmap::from_bytes(std::string_view(data, static_cast<std::size_t>(size)));
    if (!share_hits || share_hits->size() != hits.size())
      raise_and_leave(PyExc_RuntimeError, "a worker sent a hit bitmap of another run");
    hits |= *share_hits;
    OwnedRef iterator(PyObject_GetIter(outcomes));
    if (iterator == nullptr) throw python::PythonErrorAlreadySet();
    while (OwnedRef outcome{PyIter_Next(iterator.get())}) {
      PyObject *path_object, *error_object;
      if (!PyArg_ParseTuple(outcome.get(), "UO:file outcome", &path_object, &error_object))
        throw python::PythonErrorAlreadySet();
      std::string path, error;
      if (!python::convert(path_object, path) || (error_object != Py_None && !python::convert(error_object, error)))
        throw python::PythonErrorAlreadySet();
      auto known = reported.find(path);
      if (known == reported.end() || known->second)
        raise_and_leave(PyExc_RuntimeError, "a worker reported comparison file " + path +
                                                (known == reported.end() ? ", which is not in the run" : " twice"));
      known->second = true;
      if (error_object == Py_None)
        observer.comparison_file_done(path);
      else
        observer.comparison_file_failed(path, norvane::IoError::other(std::move(error)));
    }
    if (PyErr_Occurred() != nullptr) throw python::PythonErrorAlreadySet();
  }

  PyObject* probe_shares_;
};

// discover_regions(probe_shares, <process_seqs's arguments>) -> [(header, [(start, end, subsequence)],
// sequence_length)]
PyObject* discover_regions(PyObject*, PyObject* args, PyObject* kwargs) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    const Py_ssize_t given = PyTuple_Size(args);
    if (given < 1) {
      PyErr_SetString(PyExc_TypeError, "discover_regions() needs the callable that probes the shares first");
      return nullptr;
    }
    PyObject* probe_shares = PyTuple_GetItem(args, 0);
    OwnedRef rest(PyTuple_GetSlice(args, 1, given));
    if (rest == nullptr) return nullptr;
    python::DiscoveryCall run;
    if (!python::bind_parameters("process_seqs_distributed", python::kProcessSeqsParameters, rest.get(), kwargs,
                                 run) ||
        !python::refuse_bad_inclusion(run))
      return nullptr;
    python::FilesLeftOut left_out(run, run.on_file_error);
    CallbackProber prober(probe_shares);
    auto contigs =
        python::without_interpreter_lock([&] { return regions::discover_exclusive_regions(run, prober); });
    if (!contigs) return python::raise_io_error(contigs.error());
    if (!left_out.tell()) return nullptr;
    return python::new_list_of(contigs->size(), [&](std::size_t i) -> PyObject* {
      const regions::ContigRegions& contig = (*contigs)[i];
      OwnedRef region_list(python::new_list_of(contig.regions.size(), [&](std::size_t r) -> PyObject* {
        const regions::Region& region = contig.regions[r];
        return Py_BuildValue("(KKs#)", static_cast<unsigned long long>(region.start),
                             static_cast<unsigned long long>(region.end), region.subsequence.data(),
                             static_cast<Py_ssize_t>(region.subsequence.size()));
      }));
      OwnedRef header(text_object(contig.header));
      if (region_list == nullptr || header == nullptr) return nullptr;
      return Py_BuildValue("(OOK)", header.get(), region_list.get(),
                           static_cast<unsigned long long>(contig.sequence_length));
    });
  });
}

// ---- The specificity check with shares of the target files evaluated by a Python callable

// A candidate sent as the tuple (header, region_sequence, start, end, left_primer_seq,
// right_primer_seq, left_primer_offset, right_primer_offset).
bool convert_candidate(PyObject* tuple, norvane::specificity::PrimerCandidate& out) {
  PyObject *header, *region, *left, *right;
  unsigned long long start, end, left_offset, right_offset;
  if (!PyArg_ParseTuple(tuple, "UUKKUUKK:candidate", &header, &region, &start, &end, &left, &right, &left_offset,
                        &right_offset))
    return false;
  out.start = start;
  out.end = end;
  out.left_primer_offset = left_offset;
  out.right_primer_offset = right_offset;
  return python::convert(header, out.header) && python::convert(region, out.region_sequence) &&
         python::convert(left, out.left_primer_seq) && python::convert(right, out.right_primer_seq);
}

bool convert_candidates(PyObject* list, std::vector<norvane::specificity::PrimerCandidate>& out) {
  OwnedRef iterator(PyObject_GetIter(list));
  if (iterator == nullptr) return false;
  while (OwnedRef item{PyIter_Next(iterator.get())})
    if (!convert_candidate(item.get(), out.emplace_back())) return false;
  return PyErr_Occurred() == nullptr;
}

PyObject* tally_object(const norvane::specificity::CandidateVerdict::Tally& tally) {
  OwnedRef header(text_object(tally.most_similar));
  if (header == nullptr) return nullptr;
  return Py_BuildValue("(KOOdd)", static_cast<unsigned long long>(tally.best_distance), header.get(),
                       tally.amplifies ? Py_True : Py_False, tally.best_left, tally.best_right);
}

bool convert_tally(PyObject* tuple, norvane::specificity::CandidateVerdict::Tally& out) {
  unsigned long long best_distance;
  PyObject* header;
  int amplifies;
  if (!PyArg_ParseTuple(tuple, "KUpdd:tally", &best_distance, &header, &amplifies, &out.best_left, &out.best_right))
    return false;
  out.best_distance = best_distance;
  out.amplifies = amplifies != 0;
  return python::convert(header, out.most_similar);
}

// evaluate_share(candidates, paths, similarity_threshold, local_mismatch_threshold, penalty_array,
//                num_threads, read_gzip) -> (targets read, [tally per candidate])
PyObject* evaluate_share(PyObject*, PyObject* args) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    namespace specificity = norvane::specificity;
    PyObject *candidate_list, *path_list, *penalty_list;
    double similarity_threshold;
    unsigned int local_mismatch_threshold;
    unsigned long long num_threads;
    int read_gzip;
    if (!PyArg_ParseTuple(args, "OOdIOKp:evaluate_share", &candidate_list, &path_list, &similarity_threshold,
                          &local_mismatch_threshold, &penalty_list, &num_threads, &read_gzip))
      return nullptr;
    std::vector<specificity::PrimerCandidate> candidates;
    std::vector<std::string> paths;
    std::vector<double> penalty_array;
    if (!convert_candidates(candidate_list, candidates) || !python::convert_named(path_list, "paths", paths) ||
        !python::convert_named(penalty_list, "penalty_array", penalty_array))
      return nullptr;
    const specificity::PositionWeights weights = specificity::choose_position_weights(penalty_array);
    std::size_t targets = 0;
    std::vector<specificity::CandidateVerdict> verdicts;
    auto evaluated = python::without_interpreter_lock([&]() -> norvane::Result<void> {
      (void)norvane::parallel::build_global_pool(num_threads);
      struct ReleaseGrownAligners {
        ~ReleaseGrownAligners() { specificity::release_grown_aligners(); }
      } release_on_exit;
      auto count = norvane::seqio::count_sequence_records(paths, read_gzip);
      if (!count) return std::unexpected(count.error());
      targets = *count;
      for (const specificity::PrimerCandidate& candidate : candidates)
        verdicts.emplace_back(candidate, similarity_threshold, local_mismatch_threshold, weights);
      norvane::seqio::SequenceStream stream(paths, read_gzip);
      specificity::CheckProgress silent(nullptr, targets);
      return specificity::evaluate_target_stream(
          candidates, similarity_threshold, targets,
          [&](norvane::seqio::FastaRecord& record) { return stream.next(record); }, verdicts, silent);
    });
    if (!evaluated) return python::raise_io_error(evaluated.error());
    OwnedRef tallies(
        python::new_list_of(verdicts.size(), [&](std::size_t i) { return tally_object(verdicts[i].tally()); }));
    if (tallies == nullptr) return nullptr;
    return Py_BuildValue("(nO)", static_cast<Py_ssize_t>(targets), tallies.get());
  });
}

class CallbackEvaluator : public norvane::specificity::TargetEvaluator {
 public:
  explicit CallbackEvaluator(PyObject* evaluate_shares) : evaluate_shares_(evaluate_shares) {}

  norvane::Result<void> evaluate(const norvane::specificity::SpecificityArgs&, std::span<const std::string> paths,
                                 std::size_t target_count,
                                 std::span<norvane::specificity::CandidateVerdict> verdicts,
                                 norvane::specificity::CheckProgress& progress) override {
    using Tallies = std::vector<norvane::specificity::CandidateVerdict::Tally>;
    struct Share {
      std::size_t files;
      std::size_t targets;
      Tallies tallies;
    };
    std::map<std::size_t, Share> waiting;  // shares come back in any order; they are taken in file order
    std::size_t next_file = 0;
    std::size_t targets_seen = 0;

    PyGILState_STATE gil = PyGILState_Ensure();
    struct ReleaseGil {
      PyGILState_STATE state;
      ~ReleaseGil() { PyGILState_Release(state); }
    } release{gil};
    OwnedRef path_list(python::new_list_of(paths.size(), [&](std::size_t i) { return text_object(paths[i]); }));
    if (path_list == nullptr) throw python::PythonErrorAlreadySet();
    OwnedRef results(PyObject_CallFunctionObjArgs(evaluate_shares_, path_list.get(), nullptr));
    OwnedRef iterator(results == nullptr ? nullptr : PyObject_GetIter(results.get()));
    if (iterator == nullptr) throw python::PythonErrorAlreadySet();
    while (OwnedRef result{PyIter_Next(iterator.get())}) {
      Py_ssize_t first, files, targets;
      PyObject* tally_list;
      if (!PyArg_ParseTuple(result.get(), "nnnO:share result", &first, &files, &targets, &tally_list))
        throw python::PythonErrorAlreadySet();
      Share share{static_cast<std::size_t>(files), static_cast<std::size_t>(targets), {}};
      OwnedRef tallies(PyObject_GetIter(tally_list));
      if (tallies == nullptr) throw python::PythonErrorAlreadySet();
      while (OwnedRef tally{PyIter_Next(tallies.get())})
        if (!convert_tally(tally.get(), share.tallies.emplace_back())) throw python::PythonErrorAlreadySet();
      if (PyErr_Occurred() != nullptr) throw python::PythonErrorAlreadySet();
      if (share.tallies.size() != verdicts.size())
        raise_and_leave(PyExc_RuntimeError, "a worker sent tallies for another number of candidates");
      if (first < 0 || static_cast<std::size_t>(first) < next_file || !waiting.emplace(first, std::move(share)).second)
        raise_and_leave(PyExc_RuntimeError, "a worker sent a share of the target files twice");
      progress.evaluated(static_cast<std::uint64_t>(targets) * verdicts.size());
      // Take in every share that now follows the ones taken, in file order.
      for (auto next = waiting.find(next_file); next != waiting.end(); next = waiting.find(next_file)) {
        for (std::size_t i = 0; i < verdicts.size(); ++i) verdicts[i].add_later(next->second.tallies[i]);
        next_file += next->second.files;
        targets_seen += next->second.targets;
        waiting.erase(next);
      }
    }
    if (PyErr_Occurred() != nullptr) throw python::PythonErrorAlreadySet();
    if (next_file != paths.size() || !waiting.empty())
      raise_and_leave(PyExc_RuntimeError, "the workers' shares do not cover the target files");
    if (targets_seen != target_count)
      return std::unexpected(norvane::IoError::other("the target files changed while they were read"));
    return {};
  }

 private:
  PyObject* evaluate_shares_;
};

// check_candidates(evaluate_shares, candidates, sequences_dir, similarity_threshold,
//                  local_mismatch_threshold, num_threads, penalty_array, *, read_gzip=False, more_files=(),
//                  skip_files=())
//   -> [(region_header, region_start, region_end, tag, max_similarity, most_similar_target,
//        left_primer_penalty, right_primer_penalty)]
PyObject* check_candidates(PyObject*, PyObject* args, PyObject* kwargs) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    namespace specificity = norvane::specificity;
    PyObject *evaluate_shares, *candidate_list, *dir_object, *penalty_list;
    double similarity_threshold;
    unsigned int local_mismatch_threshold;
    unsigned long long num_threads;
    int read_gzip = 0;
    PyObject* more_files = nullptr;
    PyObject* skip_files = nullptr;
    static const char* kKeywords[] = {"evaluate_shares", "candidates", "sequences_dir", "similarity_threshold",
                                      "local_mismatch_threshold", "num_threads", "penalty_array", "read_gzip",
                                      "more_files", "skip_files", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOdIKO|$pOO:check_candidates", const_cast<char**>(kKeywords),
                                     &evaluate_shares, &candidate_list, &dir_object, &similarity_threshold,
                                     &local_mismatch_threshold, &num_threads, &penalty_list, &read_gzip,
                                     &more_files, &skip_files))
      return nullptr;
    specificity::SpecificityArgs run;
    if (!convert_candidates(candidate_list, run.candidates) ||
        !python::convert_named(penalty_list, "penalty_array", run.penalty_array))
      return nullptr;
    if (!python::convert_path(dir_object, run.sequences_dir)) {
      python::name_type_error("sequences_dir");
      return nullptr;
    }
    if (more_files != nullptr && !python::convert_path(more_files, run.more_files)) {
      python::name_type_error("more_files");
      return nullptr;
    }
    if (skip_files != nullptr && !python::convert_path(skip_files, run.skip_files)) {
      python::name_type_error("skip_files");
      return nullptr;
    }
    run.similarity_threshold = similarity_threshold;
    run.local_mismatch_threshold = local_mismatch_threshold;
    run.num_threads = num_threads;
    run.read_gzip = read_gzip != 0;
    CallbackEvaluator evaluator(evaluate_shares);
    auto results = python::without_interpreter_lock([&] { return specificity::check_specificity(run, evaluator); });
    if (!results) return python::raise_io_error(results.error());
    return python::new_list_of(results->size(), [&](std::size_t i) -> PyObject* {
      const specificity::PrimerSpecificityResult& r = (*results)[i];
      OwnedRef header(text_object(r.region_header));
      OwnedRef target(text_object(r.most_similar_target));
      if (header == nullptr || target == nullptr) return nullptr;
      return Py_BuildValue("(OKKidOdd)", header.get(), static_cast<unsigned long long>(r.region_start),
                           static_cast<unsigned long long>(r.region_end), static_cast<int>(r.tag), r.max_similarity,
                           target.get(), r.left_primer_penalty, r.right_primer_penalty);
    });
  });
}

PyMethodDef g_functions[] = {
    {"check_candidates", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_candidates)),
     METH_VARARGS | METH_KEYWORDS,
     "check_candidates(evaluate_shares, candidates, sequences_dir, similarity_threshold, local_mismatch_threshold, "
     "num_threads, penalty_array, *, read_gzip=False, more_files=(), skip_files=())\n--\n\n"
     "check_specificity's run with the candidates (as tuples) evaluated against shares of the target files by "
     "evaluate_shares(paths), which yields (first file index, files, targets, [tally per candidate]) per share. "
     "Returns the results as tuples, the tag as its integer."},
    {"evaluate_share", evaluate_share, METH_VARARGS,
     "evaluate_share(candidates, paths, similarity_threshold, local_mismatch_threshold, penalty_array, "
     "num_threads, read_gzip)\n--\n\n"
     "Every candidate (as a tuple) against the targets of the files, in order: (targets read, [tally])."},
    {"discover_regions", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(discover_regions)),
     METH_VARARGS | METH_KEYWORDS,
     "discover_regions(probe_shares, reference_path, sequences_dir, k, num_threads, min_region_length, "
     "regions_output_path, fasta_output_path, max_abundance, *, both_strands=False, read_gzip=False, "
     "include_dir=None, include_quorum=1.0)\n--\n\n"
     "process_seqs's run with the comparison files probed through probe_shares(prober, paths), which yields "
     "(hit bitmap bytes, fingerprint, [(path, error text or None)]) per share. Returns the contigs as tuples."},
    {"prober_from_reference", prober_from_reference, METH_VARARGS,
     "prober_from_reference(reference_path, k, max_abundance, both_strands, read_gzip)\n--\n\n"
     "The run's candidates, rebuilt from the reference as the job's reference pass makes them."},
    {"prober_from_index", prober_from_index, METH_O,
     "prober_from_index(index_bytes)\n--\n\nThe run's candidates, loaded from ShardProber.index_bytes()."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "_distributed", "The native side of norvane.distributed.", 0, g_functions,
    nullptr,               nullptr,        nullptr,                                   nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__distributed() {
  return python::guarded<PyObject*>(nullptr, []() -> PyObject* {
    if (g_shard_prober_class == nullptr) {
      g_shard_prober_class = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&g_shard_prober_spec));
      if (g_shard_prober_class == nullptr) return nullptr;
    }
    OwnedRef module(PyModule_Create(&g_module_def));
    if (module == nullptr) return nullptr;
    Py_INCREF(g_shard_prober_class);
    if (PyModule_AddObject(module.get(), "ShardProber", reinterpret_cast<PyObject*>(g_shard_prober_class)) < 0) {
      Py_DECREF(g_shard_prober_class);
      return nullptr;
    }
    return module.release();
  });
}
