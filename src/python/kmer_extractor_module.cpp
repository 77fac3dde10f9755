// Initialisation of the extension module norvane.kmer_extractor: its classes and entry functions,
// and the private module _distributed that norvane.distributed drives.
#include <Python.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pcr/pcr_run.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/distributed_module.hpp"
#include "python/guard.hpp"
#include "python/owned_ref.hpp"
#include "python/run_parameters.hpp"
#include "python/run_support.hpp"
#include "regions/discovery_run.hpp"
#include "regions/inclusion_probe.hpp"
#include "seqio/sequence_dir.hpp"
#include "sketch/sketch_run.hpp"
#include "specificity/specificity_run.hpp"

namespace {

// The interpreter that first imported the module; the module is built for that interpreter only.
constexpr std::int64_t kNoInterpreter = -1;
// Kept across imports. PyInit_kmer_extractor sets it from the first importing interpreter's id,
// and an import from any other id then fails with ImportError.
std::int64_t g_interpreter_id = kNoInterpreter;
// The module object, built once per process and handed out again on every later import.
PyObject* g_module = nullptr;

// No method table and an empty docstring: build_module attaches the functions and classes one at a
// time, after their docstrings have been built from the parameter tables.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "kmer_extractor",
    "",
    0,  // no per-module state: the interpreter calls the init function again on re-import
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Appends `name` to the module's __all__ list, creating the list when it is missing.
bool add_to_all(PyObject* module, const char* name) {
  // This is a new reference. Only a missing attribute is repaired; any other lookup error is
  // passed on as false with its exception still set.
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyList_New(0);
    // After SetAttr the module holds its own reference to the list, so the local one is released
    // at the end just like a fetched list.
    if (all == nullptr || PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return false;
    }
  }
  PyObject* text = PyUnicode_FromString(name);
  // A failed conversion leaves its exception set and skips the append. PyList_Append takes its own
  // reference, so text is released either way.
  bool ok = text != nullptr && PyList_Append(all, text) == 0;
  Py_XDECREF(text);
  Py_DECREF(all);
  return ok;
}

// Sets `value` as the module attribute `name` and lists the name in __all__.
bool add_public(PyObject* module, const char* name, PyObject* value) {
  // The calls short-circuit, so the name is listed only once the attribute is set. When the append
  // to __all__ fails, the attribute stays set but false still makes the caller drop the module.
  return PyObject_SetAttrString(module, name, value) == 0 && add_to_all(module, name);
}

namespace python = norvane::python;
using norvane::specificity::SpecificityArgs;
using python::kCheckSpecificityParameters;
using python::kProcessSeqsParameters;

// process_seqs(...) -> list[ContigRegions]
PyObject* process_seqs(PyObject*, PyObject* args, PyObject* kwargs) {
  // A C++ exception from binding, the run or building the list becomes PanicException, or
  // MemoryError when memory ran out, and the caller gets nullptr.
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    python::DiscoveryCall run;
    // Converts positional and keyword arguments into the DiscoveryCall in table order. Fields that
    // are not given keep their initial values, which are the defaults in the signature.
    if (!python::bind_parameters("process_seqs", kProcessSeqsParameters, args, kwargs, run)) return nullptr;
    // Checked while the lock is still held and before any file is read.
    if (!python::refuse_bad_inclusion(run)) return nullptr;
    // Set up before the run so the files the run leaves out can be reported. The callback is
    // called later, by tell, once the run has returned and the lock is held again.
    python::FilesLeftOut left_out(run, run.on_file_error);
    // The lambda works only on the converted C++ arguments, so other Python threads can run while
    // the files are read and written.
    auto contigs = python::without_interpreter_lock([&] { return norvane::regions::discover_exclusive_regions(run); });
    // raise_io_error sets the exception for the run's failure, and its return value is handed
    // straight back as the function's result.
    if (!contigs) return python::raise_io_error(contigs.error());
    // The callback runs after the run has succeeded but before any result object exists. If tell
    // fails, the contigs are dropped and nullptr is returned.
    if (!left_out.tell()) return nullptr;
    return python::new_object_list(std::move(*contigs));
  });
}

// The docstring after its signature line and the "--" line.
constexpr const char kProcessSeqsDoc[] =
    "Python-exposed function to find regions with exclusive k-mers.\n"
    "\n"
    "This is the main entry point for the k-mer analysis part of the pipeline.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `py` - Python interpreter token.\n"
    "* `reference_path` - Path to reference FASTA.\n"
    "* `sequences_dir` - Directory with other sequence files.\n"
    "* `k` - K-mer size.\n"
    "* `num_threads` - Number of threads.\n"
    "* `min_region_length` - Minimum region length.\n"
    "* `regions_output_path` - Output path for text report.\n"
    "* `fasta_output_path` - Output path for FASTA file.\n"
    "* `max_abundance` - Max abundance in reference.\n"
    "* `both_strands` - Also remove k-mers whose reverse complement occurs in a comparison file, and count\n"
    "  both strands of the reference for the abundance (off by default).\n"
    "* `read_gzip` - Also read gzip-compressed FASTA files: *.fa.gz, *.fas.gz, *.fna.gz, *.fasta.gz (off by\n"
    "  default).\n"
    "* `include_dir` - Directory of genomes that must share a k-mer for it to stay: it is kept only when\n"
    "  at least `include_quorum` of its readable genomes hold it (on either strand with `both_strands`),\n"
    "  before the comparison files are probed (none by default).\n"
    "* `include_quorum` - Share of the `include_dir` genomes that must hold a k-mer, above 0 and at most 1\n"
    "  (1.0: all of them).\n"
    "* `on_file_error` - Called as `on_file_error(path, message)` for each comparison or `include_dir` file\n"
    "  that could not be read and was left out, once the run has written its files, in the order of their\n"
    "  paths; `message` is the warning's (none by default).\n"
    "\n"
    "# Returns\n"
    "\n"
    "A Python list of `ContigRegions` objects.";

// check_specificity(...) -> list[PrimerSpecificityResult]
PyObject* check_specificity(PyObject*, PyObject* args, PyObject* kwargs) {
  // The same steps as process_seqs without an inclusion check or a file callback: bind, run
  // without the lock, then turn the results into objects.
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // The candidates are copied here, so changing them from another thread cannot touch the run.
    SpecificityArgs run;
    if (!python::bind_parameters("check_specificity", kCheckSpecificityParameters, args, kwargs, run)) return nullptr;
    // Only the converted SpecificityArgs is read while the lock is released.
    auto results = python::without_interpreter_lock([&] { return norvane::specificity::check_specificity(run); });
    if (!results) return python::raise_io_error(results.error());
    return python::new_object_list(std::move(*results));
  });
}

constexpr const char kCheckSpecificityDoc[] =
    "Python-exposed function to check primer specificity.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `py` - Python interpreter token.\n"
    "* `candidates` - List of `PrimerCandidate` objects.\n"
    "* `sequences_dir` - Directory containing target sequences to check against.\n"
    "* `similarity_threshold` - Global similarity threshold.\n"
    "* `local_mismatch_threshold` - Local mismatch threshold for primer binding.\n"
    "* `num_threads` - Number of threads to use.\n"
    "* `read_gzip` - Also read gzip-compressed FASTA files: *.fa.gz, *.fas.gz, *.fna.gz, *.fasta.gz (off by\n"
    "  default).\n"
    "* `more_files` - Paths of more target FASTA files, read after the directory's in the order given\n"
    "  (none by default).\n"
    "* `skip_files` - Paths of target files to leave out, in the directory or among `more_files`: the same\n"
    "  files, whatever the path names them by (none by default).\n"
    "\n"
    "# Returns\n"
    "\n"
    "A Python list of `PrimerSpecificityResult` objects.";

// find_pcr_products(...) -> list[PcrProduct]
PyObject* find_pcr_products(PyObject*, PyObject* args, PyObject* kwargs) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    python::PcrCall call;
    if (!python::bind_parameters("find_pcr_products", python::kFindPcrProductsParameters, args, kwargs, call))
      return nullptr;
    // The bound fields are moved into a plain PcrArgs, and call is not used again after this.
    const norvane::pcr::PcrArgs run = std::move(call).run();
    // The pairs are checked against the rule while the lock is held, so an unsearchable primer or
    // pair becomes a ValueError carrying the problem's text and no genome is read.
    if (auto problem = norvane::pcr::pairs_problem(run.pairs, run.rule)) {
      PyErr_SetString(PyExc_ValueError, problem->c_str());
      return nullptr;
    }
    auto products = python::without_interpreter_lock([&] { return norvane::pcr::find_pcr_products(run); });
    if (!products) return python::raise_io_error(products.error());
    return python::new_object_list(std::move(*products));
  });
}

constexpr const char kFindPcrProductsDoc[] =
    "Python-exposed function to find the PCR products of primer pairs in genomes.\n"
    "\n"
    "A primer binds where at most `max_mismatches` of its bases differ from the genome (substitutions;\n"
    "an IUPAC code matches each base it stands for, N and other letters in the genome are mismatches,\n"
    "letter case does not matter) and its `perfect_3prime` 3'-terminal bases match, on either strand.\n"
    "Two sites facing each other in one record, at most `max_product` bases from the outer end of one\n"
    "to the outer end of the other, give a product: left with right, and either primer with itself.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `pairs` - List of `PcrPair` objects; primers of A, C, G, T and at most 12 IUPAC codes, not N alone.\n"
    "* `genome_files` - Paths of the FASTA files to search, plain or gzip-compressed, in this order.\n"
    "* `max_mismatches` - Most mismatches of a binding primer.\n"
    "* `perfect_3prime` - How many 3'-terminal bases of a binding primer match exactly.\n"
    "* `max_product` - Longest product, in bases.\n"
    "* `num_threads` - Number of threads (0: one per available processor).\n"
    "\n"
    "# Returns\n"
    "\n"
    "A Python list of `PcrProduct` objects, ordered by file, record, start, end and pair.";

// sketch_genomes(...) -> list[list[int]]
PyObject* sketch_genomes(PyObject*, PyObject* args, PyObject* kwargs) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    norvane::sketch::SketchArgs run;
    if (!python::bind_parameters("sketch_genomes", python::kSketchGenomesParameters, args, kwargs, run)) return nullptr;
    // When sketch_problem returns a text, it becomes a ValueError and no file is opened.
    if (auto problem = norvane::sketch::sketch_problem(run)) {
      PyErr_SetString(PyExc_ValueError, problem->c_str());
      return nullptr;
    }
    auto sketches = python::without_interpreter_lock([&] { return norvane::sketch::sketch_genomes(run); });
    if (!sketches) return python::raise_io_error(sketches.error());
    // The sketches are passed without std::move, unlike the other runs' results.
    return python::new_sketch_list(*sketches);
  });
}

constexpr const char kSketchGenomesDoc[] =
    "Python-exposed function to sketch the k-mers of genome files.\n"
    "\n"
    "A genome's sketch is the sorted list of the distinct hashes of its canonical k-mers that fall below\n"
    "2^64 / `scale`. A k-mer is k bases (A, C, G, T, either case) within one record; its canonical code is\n"
    "the smaller 2-bit code of it and its reverse complement; its hash is splitmix64's output for that\n"
    "code. Every genome keeps the same k-mers, 1/`scale` of all of them, so the overlap of two sketches\n"
    "estimates the k-mers the genomes share.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `genome_files` - Paths of the FASTA files to sketch, plain or gzip-compressed, in this order.\n"
    "* `k` - K-mer size, 1 to 31.\n"
    "* `scale` - One k-mer in `scale` is kept, at least 1 (1: every k-mer).\n"
    "* `num_threads` - Number of threads (0: one per available processor).\n"
    "\n"
    "# Returns\n"
    "\n"
    "A Python list holding one sorted list of hashes per file, in the order of `genome_files`.";

// The docstrings start as nullptr and are filled by set_function_docs before any function object
// is made from these entries. The casts are needed because keyword-taking functions have three
// parameters, not the two of PyCFunction.
PyMethodDef g_functions[] = {
    {"process_seqs", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(process_seqs)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"check_specificity", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_specificity)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"find_pcr_products", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_pcr_products)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sketch_genomes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sketch_genomes)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
};

// The indices must follow the order of g_functions. Each text lives in function_doc's static list
// for the rest of the process, so the stored pointers stay valid.
void set_function_docs() {
  using python::function_doc;
  g_functions[0].ml_doc = function_doc("process_seqs", kProcessSeqsParameters, kProcessSeqsDoc);
  g_functions[1].ml_doc = function_doc("check_specificity", kCheckSpecificityParameters, kCheckSpecificityDoc);
  g_functions[2].ml_doc = function_doc("find_pcr_products", python::kFindPcrProductsParameters, kFindPcrProductsDoc);
  g_functions[3].ml_doc = function_doc("sketch_genomes", python::kSketchGenomesParameters, kSketchGenomesDoc);
}

// ---- Rules the Python layer takes from the core, so that it cannot drift from them: private, not
// in __all__.

// _required_holders(quorum, genomes) -> int
PyObject* required_holders(PyObject*, PyObject* args) {
  // Takes exactly two positional arguments. Each one goes through the same named conversion the
  // entry functions use, so a wrong type names the parameter in its error.
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject *quorum_given, *genomes_given;
    if (!PyArg_ParseTuple(args, "OO:_required_holders", &quorum_given, &genomes_given)) return nullptr;
    double quorum;
    std::uint64_t genomes;
    if (!python::convert_named(quorum_given, "quorum", quorum) ||
        !python::convert_named(genomes_given, "genomes", genomes))
      return nullptr;
    // A quorum outside (0, 1] is refused here with a ValueError before the core rule is asked.
    if (!norvane::regions::valid_quorum(quorum)) {
      PyErr_SetString(PyExc_ValueError, "a quorum must lie above 0 and at most 1");
      return nullptr;
    }
    // For example, quorum 0.5 with 3 genomes gives ceil(1.5) = 2, and quorum 1.0 with 3 gives 3.
    // The count is converted to size_t for the core function.
    return PyLong_FromSize_t(norvane::regions::required_holders(quorum, static_cast<std::size_t>(genomes)));
  });
}

// _is_genome_name(name) -> bool; a str is taken as the file system encodes it (UTF-8, undecodable
// bytes kept by surrogateescape), or bytes as they are.
PyObject* is_genome_name(PyObject*, PyObject* name) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // Encoding a str yields a new reference. Any other object gets an extra reference here
    // instead, so OwnedRef releases exactly one reference in both cases.
    if (!PyUnicode_Check(name)) Py_INCREF(name);
    python::OwnedRef encoded(PyUnicode_Check(name) ? PyUnicode_AsEncodedString(name, "utf-8", "surrogateescape")
                                                   : name);
    char* data;
    Py_ssize_t size;
    // A failed encoding stops here. So does an object that is neither str nor bytes, because
    // PyBytes_AsStringAndSize sets a TypeError for it.
    if (encoded == nullptr || PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return nullptr;
    // The view points into encoded's buffer, which stays alive until the lambda returns.
    const std::string_view bytes(data, static_cast<std::size_t>(size));
    // gzip-compressed names count too, as in a genome folder listed with gzip input on.
    return PyBool_FromLong(norvane::seqio::has_sequence_extension(bytes, /*include_gzip=*/true));
  });
}

// _pcr_primer_problem(primer) -> str | None: why the in-silico PCR cannot search the primer (a
// letter it does not take, only N, too many codes), whatever the rule's perfect 3' end.
PyObject* pcr_primer_problem(PyObject*, PyObject* primer) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Py_ssize_t size;
    // Anything but a str fails here with the interpreter's TypeError.
    const char* data = PyUnicode_AsUTF8AndSize(primer, &size);
    if (data == nullptr) return nullptr;
    // No mismatches and no perfect 3' end are required, so no rule's end length can make the
    // primer unsearchable and only its letters decide the answer.
    const norvane::pcr::PcrRule any_perfect_end{.max_mismatches = 0, .perfect_3prime = 0, .max_product = 1};
    const auto problem =
        norvane::pcr::primer_problem(std::string_view(data, static_cast<std::size_t>(size)), any_perfect_end);
    if (!problem) Py_RETURN_NONE;
    // The problem text is copied into a new str, built from its size rather than a terminator.
    return PyUnicode_FromStringAndSize(problem->data(), static_cast<Py_ssize_t>(problem->size()));
  });
}

// _verify_genomes(candidates, pairs, check_files, search_files, ...) -> (list[PrimerSpecificityResult],
// list[PcrProduct]): a design's verification pass, each genome file read once.
PyObject* verify_genomes(PyObject*, PyObject* args, PyObject* kwargs) {
  return python::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    python::VerifyCall call;
    if (!python::bind_parameters("_verify_genomes", python::kVerifyGenomesParameters, args, kwargs, call))
      return nullptr;
    // The bound fields are moved into a plain VerifyArgs, and call is not used again.
    const norvane::verify::VerifyArgs run = std::move(call).run();
    // The arguments are checked while the lock is held, so a problem becomes a ValueError before
    // any genome file is read.
    if (auto problem = norvane::verify::args_problem(run)) {
      PyErr_SetString(PyExc_ValueError, problem->c_str());
      return nullptr;
    }
    auto verification = python::without_interpreter_lock([&] { return norvane::verify::verify_genomes(run); });
    if (!verification) return python::raise_io_error(verification.error());
    // The two lists are returned as one tuple, in the order kVerifyGenomesDoc gives.
    return python::new_verification_tuple(std::move(*verification));
  });
}

constexpr const char kVerifyGenomesDoc[] =
    "A design's verification pass: every file of `check_files` and `search_files` read once, the\n"
    "candidates checked against the records of `check_files` as check_specificity checks them against\n"
    "its target files, and the pairs searched in the records of `search_files` as find_pcr_products\n"
    "searches its genome files. Returns (check results in candidate order, products in\n"
    "find_pcr_products's order over `search_files`).";

// The first three entries carry hand-written signature lines. The fourth takes keywords and gets
// its docstring from its parameter table in build_module, so its slot starts as nullptr.
PyMethodDef g_private_functions[] = {
    {"_required_holders", required_holders, METH_VARARGS,
     "_required_holders(quorum, genomes)\n--\n\n"
     "How many of `genomes` genomes hold a k-mer that the inclusion quorum keeps: ceil(quorum x genomes), "
     "taken to within a relative 1e-12, at least 1 once there is a genome."},
    {"_is_genome_name", is_genome_name, METH_O,
     "_is_genome_name(name)\n--\n\n"
     "Whether the listing of a genome folder (gzip input on) takes a file of this name (str or bytes)."},
    {"_pcr_primer_problem", pcr_primer_problem, METH_O,
     "_pcr_primer_problem(primer)\n--\n\n"
     "Why the in-silico PCR cannot search the primer, as the end of a sentence about it; None when it can."},
    {"_verify_genomes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(verify_genomes)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
};

// A class's public name and the function that gives its type object. build_module treats a nullptr
// result as a failed build.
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
    {"PcrPair", norvane::python::pcr_pair_class},
    {"PcrProduct", norvane::python::pcr_product_class},
};

// Binds the function to the module as its attribute, listed in __all__ when `listed`.
bool add_function(PyObject* module, PyMethodDef& definition, bool listed) {
  // The module is bound as self and its name as __module__, as for a module-level built-in. The
  // function keeps its own reference to the name, so the local one is released.
  PyObject* name = PyModule_GetNameObject(module);
  PyObject* function = name == nullptr ? nullptr : PyCMethod_New(&definition, module, name, nullptr);
  Py_XDECREF(name);
  const bool added =
      function != nullptr && (listed ? add_public(module, definition.ml_name, function)
                                     : PyObject_SetAttrString(module, definition.ml_name, function) == 0);
  // After a successful set, the module attribute holds the function. If adding failed, this
  // release frees it.
  Py_XDECREF(function);
  return added;
}

PyObject* build_module() {
  // On any failure below, the partly built module is released and nullptr is returned. g_module
  // then stays empty, and a later import builds again.
  PyObject* module = PyModule_Create(&g_module_def);
  if (module == nullptr) return nullptr;
  for (const ClassEntry& entry : kClasses) {
    PyTypeObject* type = entry.class_object();
    // A class that cannot be made, set or listed abandons the whole build.
    if (type == nullptr || !add_public(module, entry.name, reinterpret_cast<PyObject*>(type))) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  // Built-in functions bound to the module, in registration order; the private ones stay out of
  // __all__.
  set_function_docs();
  g_private_functions[3].ml_doc = function_doc("_verify_genomes", python::kVerifyGenomesParameters, kVerifyGenomesDoc);
  for (PyMethodDef& definition : g_functions) {
    if (!add_function(module, definition, true)) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  for (PyMethodDef& definition : g_private_functions) {
    if (!add_function(module, definition, false)) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  // Private, so not in __all__: the same classes, for the runs spread over other processes.
  PyObject* distributed = python::new_distributed_module();
  const bool added = distributed != nullptr && PyObject_SetAttrString(module, "_distributed", distributed) == 0;
  Py_XDECREF(distributed);
  if (!added) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // namespace

PyMODINIT_FUNC PyInit_kmer_extractor() {
  // Returns -1 with an exception set when the lookup fails.
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1 && PyErr_Occurred()) return nullptr;
  // The first import records its interpreter. Re-imports in that same interpreter go through, and
  // imports from others get ImportError.
  if (g_interpreter_id == kNoInterpreter) {
    g_interpreter_id = id;
  } else if (g_interpreter_id != id) {
    PyErr_SetString(PyExc_ImportError,
                    "kmer_extractor does not support sub-interpreters: it can be imported only by the "
                    "interpreter that imported it first");
    return nullptr;
  }
  // The module is built only at the first successful import. Every later import, including one
  // after removal from sys.modules, gets this same object.
  if (g_module == nullptr) {
    // Running under guarded turns a C++ exception thrown while building classes or docstrings into
    // PanicException, instead of letting it unwind into the import machinery.
    g_module = norvane::python::guarded<PyObject*>(nullptr, build_module);
    if (g_module == nullptr) return nullptr;
  }
  // The init function must return a new reference, while g_module keeps its own for the life of
  // the process.
  Py_INCREF(g_module);
  return g_module;
}
