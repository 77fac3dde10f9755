// The Python layer seen from the native side, with an embedded interpreter: the guard that turns C++
// exceptions into PanicException, the conversions that only the entry functions use, and the
// passage of records into new objects without copying.
#include <gtest/gtest.h>

#include <Python.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "common/fatal_error.hpp"
#include "python/class_builder.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/guard.hpp"
#include "python/owned_ref.hpp"

namespace norvane::python {
namespace {

using regions::ContigRegions;
using regions::Region;
using specificity::PrimerCandidate;
using specificity::PrimerSpecificityResult;
using specificity::PrimerSpecificityTag;

using Ref = OwnedRef;

// Returns `str()` of an object through the layer's own `convert`, so the helper also exercises
// that conversion. A failed `str()` gives a placeholder, so a failure message can still be built.
// A failed conversion is reported as a test failure rather than a crash.
std::string text_of(PyObject* object) {
  Ref text(PyObject_Str(object));
  if (!text) return "<str() failed>";
  std::string out;
  EXPECT_TRUE(convert(text.get(), out));
  return out;
}

// Fixture for all tests here: one interpreter for the whole suite and a fresh globals dict for
// each test. That dict holds the builtins and the five classes. `run` and `eval` both execute in
// it, and `TearDown` checks that nothing left an exception pending.
class PythonLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_ADDRESS__)
    // The interpreter keeps its memory until the process ends, in ways the leak checker cannot
    // follow. Leaks of the Python layer are caught by the Python tests, which watch the memory.
    __lsan_disable();
#endif
    // The check keeps a second suite from initializing again. The argument 0 skips installing the
    // interpreter's signal handlers, so gtest's own handling stays in place.
    if (!Py_IsInitialized()) Py_InitializeEx(0);
  }

  void SetUp() override {
    names_ = PyDict_New();
    ASSERT_NE(names_, nullptr);
    // Lets code compiled by `run` and `eval` reach built-in names such as `range`, `repr` and
    // `assert` messages.
    PyDict_SetItemString(names_, "__builtins__", PyEval_GetBuiltins());
    // Each entry pairs the Python name with the accessor that returns the class. A null class
    // stops the test, since every later statement may use these names.
    const std::pair<const char*, PyTypeObject* (*)()> classes[] = {
        {"Region", region_class},
        {"ContigRegions", contig_regions_class},
        {"PrimerCandidate", primer_candidate_class},
        {"PrimerSpecificityTag", primer_specificity_tag_class},
        {"PrimerSpecificityResult", primer_specificity_result_class},
    };
    for (const auto& [name, class_object] : classes) {
      PyTypeObject* type = class_object();
      ASSERT_NE(type, nullptr) << name;
      // `PyDict_SetItemString` takes its own reference, so the type object is not handed over to
      // the dict.
      PyDict_SetItemString(names_, name, reinterpret_cast<PyObject*>(type));
    }
  }

  void TearDown() override {
    // A test that leaves an exception set fails here. Clearing it afterwards keeps the next test
    // from inheriting it.
    EXPECT_EQ(PyErr_Occurred(), nullptr) << "an exception was left set";
    PyErr_Clear();
    // Releases the reference from `PyDict_New`, and with it the objects that only this test's
    // namespace held.
    Py_DECREF(names_);
  }

  // Runs Python statements in this test's namespace.
  void run(const char* statements) {
    // `Py_file_input` accepts several statements. Because `ASSERT` inside a helper only returns
    // from `run`, callers go on after a failure.
    Ref code(Py_CompileString(statements, "<test>", Py_file_input));
    ASSERT_TRUE(code) << fetch_error_text();
    // Globals and locals are the same dict, so names bound by one `run` are visible to later `run`
    // and `eval` calls.
    Ref result(PyEval_EvalCode(code.get(), names_, names_));
    ASSERT_TRUE(result) << fetch_error_text();
  }

  // New reference to the value of a Python expression evaluated in this test's namespace.
  PyObject* eval(const char* expression) {
    // `Py_eval_input` takes one expression. On a compile or evaluation failure, null comes back
    // with the exception still pending, for the caller's `fetch_error_text`.
    Ref code(Py_CompileString(expression, "<test>", Py_eval_input));
    if (!code) return nullptr;
    return PyEval_EvalCode(code.get(), names_, names_);
  }

  // The class and text of the pending exception, which is cleared.
  std::string fetch_error_text() {
    // Fetching removes the pending exception. Normalizing turns a lazily stored value into an
    // instance, so its `str()` is the message. For example, a `ValueError` set with "plain Python
    // error" yields "ValueError: plain Python error".
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text = "no exception";
    if (type != nullptr) {
      Ref name(PyObject_GetAttrString(type, "__name__"));
      text = (name ? text_of(name.get()) : "?") + ": " + (value == nullptr ? "" : text_of(value));
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return text;
  }

  // Expects an exception of exactly `type` with message `text`, and clears it.
  void expect_error(PyObject* type, const std::string& text) {
    // The class is compared by identity, so a subclass of `type` counts as a mismatch.
    PyObject* raised = PyErr_Occurred();
    ASSERT_NE(raised, nullptr) << "no exception was raised";
    EXPECT_EQ(raised, type) << fetch_error_text();
    PyObject *raised_type, *value, *traceback;
    PyErr_Fetch(&raised_type, &value, &traceback);
    PyErr_NormalizeException(&raised_type, &value, &traceback);
    // The message compared is `str()` of the normalized exception instance.
    EXPECT_EQ(text_of(value), text);
    Py_XDECREF(raised_type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  }

  // Owned reference to the per-test globals dict, created in `SetUp` and released in `TearDown`.
  PyObject* names_ = nullptr;
};

// ---- The boundary guard

struct ThrowCase {
  // Used as the suffix of the generated test name.
  const char* name;
  void (*body)();
  // The text the test expects as the single argument of the resulting `PanicException`.
  std::string message;
};

class GuardCases : public PythonLayer, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(GuardCases, TurnsAnEscapingExceptionIntoPanicException) {
  // `guarded<R>(fallback, body)` returns what `body` returns. When a C++ exception escapes, it
  // returns `fallback` with a Python exception set. The captureless lambda can call `GetParam`
  // because gtest makes it static.
  PyObject* result = guarded<PyObject*>(nullptr, [] {
    GetParam().body();
    // This return only gives the lambda its `PyObject*` result type.
    return Py_None;
  });
  EXPECT_EQ(result, nullptr);
  PyObject* panic = panic_exception_class();
  ASSERT_NE(panic, nullptr);
  // `PyErr_ExceptionMatches` also accepts subclasses. The exact class and its base are checked in
  // a separate test.
  ASSERT_TRUE(PyErr_ExceptionMatches(panic));
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref args(PyObject_GetAttrString(value, "args"));
  ASSERT_TRUE(args);
  ASSERT_EQ(PyTuple_Size(args.get()), 1) << "the message is the single argument";
  EXPECT_EQ(text_of(PyTuple_GetItem(args.get(), 0)), GetParam().message);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
}

// Covered cases: a fatal error and another standard exception pass their message through. A throw
// of a non-standard type gets a fixed text. A message whose bytes are not valid UTF-8 still
// becomes a string, with only the bad byte changed.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, GuardCases,
    ::testing::Values(ThrowCase{"FatalError", [] { fatal("k-mer size 32 is above 31"); }, "k-mer size 32 is above 31"},
                      ThrowCase{"OtherStandardException", [] { throw std::out_of_range("index 9 of 3"); },
                                "index 9 of 3"},
                      ThrowCase{"NotAStandardException", [] { throw 42; }, "internal error of unknown kind"},
                      ThrowCase{"InvalidUtf8InTheMessage", [] { fatal("bad \xff byte"); }, "bad \xef\xbf\xbd byte"}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

// Memory running out is no broken invariant: it becomes the interpreter's MemoryError, and the
// interpreter goes on as usual.
TEST_F(PythonLayer, GuardTurnsMemoryExhaustionIntoMemoryError) {
  // The explicit return type is needed because a lambda that only throws has no return statement
  // to deduce it from.
  EXPECT_EQ(guarded<PyObject*>(nullptr, []() -> PyObject* { throw std::bad_alloc(); }), nullptr);
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_MemoryError));
  PyErr_Clear();
  // A normal call right after the MemoryError shows the guard and interpreter keep working.
  EXPECT_EQ(guarded<int>(-1, [] { return 7; }), 7);
}

TEST_F(PythonLayer, GuardPassesValuesAndPythonErrorsThrough) {
  EXPECT_EQ(guarded<int>(-1, [] { return 7; }), 7);
  // The body sets a Python error and returns its own failure value. The guard hands back -1 and
  // leaves the ValueError pending instead of replacing it with `PanicException`.
  EXPECT_EQ(guarded<int>(-1,
                         [] {
                           PyErr_SetString(PyExc_ValueError, "plain Python error");
                           return -1;
                         }),
            -1);
  expect_error(PyExc_ValueError, "plain Python error");
}

// Deriving straight from `BaseException` means a Python `except Exception` does not catch it. A
// second call must return the same class object.
TEST_F(PythonLayer, PanicExceptionDerivesDirectlyFromBaseExceptionAndIsCreatedOnce) {
  PyObject* panic = panic_exception_class();
  ASSERT_NE(panic, nullptr);
  EXPECT_EQ(panic_exception_class(), panic);
  Ref bases(PyObject_GetAttrString(panic, "__bases__"));
  ASSERT_TRUE(bases);
  ASSERT_EQ(PyTuple_Size(bases.get()), 1);
  EXPECT_EQ(PyTuple_GetItem(bases.get(), 0), PyExc_BaseException);
  // The temporary `Ref` lives to the end of the full expression, so the pointer from `get()` stays
  // valid inside `text_of`.
  EXPECT_EQ(text_of(Ref(PyObject_GetAttrString(panic, "__name__")).get()), "PanicException");
}

// ---- Conversions used only by the entry functions

struct U32Case {
  const char* expression;
  std::uint32_t expected;  // when `error` is null
  PyObject* error;
  std::string message;
};

// The rule accepts `int`, `bool` and objects with `__index__`, within 0 to 4294967295. Values
// outside that range, large or negative, give OverflowError with a fixed text. Anything else,
// `float` included, gives TypeError prefixed with the argument name.
TEST_F(PythonLayer, UnsignedThirtyTwoBitRule) {
  run("class Index:\n"
      "    def __index__(self):\n"
      "        return 77\n");
  const std::string out_of_range = "out of range integral type conversion attempted";
  const U32Case cases[] = {
      {"0", 0, nullptr, ""},
      {"4294967295", 4294967295u, nullptr, ""},
      {"True", 1, nullptr, ""},
      {"Index()", 77, nullptr, ""},
      {"4294967296", 0, PyExc_OverflowError, out_of_range},
      {"-1", 0, PyExc_OverflowError, out_of_range},
      {"2**70", 0, PyExc_OverflowError, out_of_range},
      {"-2**70", 0, PyExc_OverflowError, out_of_range},
      {"31.0", 0, PyExc_TypeError, "argument 'max_abundance': 'float' object cannot be interpreted as an integer"},
      {"'12'", 0, PyExc_TypeError, "argument 'max_abundance': 'str' object cannot be interpreted as an integer"},
  };
  for (const U32Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Ref value(eval(c.expression));
    ASSERT_TRUE(value) << fetch_error_text();
    // `out` starts at 123, so each success case proves the conversion wrote it. For example, "0"
    // must leave 0.
    std::uint32_t out = 123;
    bool converted = convert_named(value.get(), "max_abundance", out);
    EXPECT_EQ(converted, c.error == nullptr);
    if (c.error == nullptr) {
      EXPECT_EQ(out, c.expected);
    } else {
      expect_error(c.error, c.message);
    }
  }
}

struct DoubleListCase {
  const char* expression;
  std::vector<double> expected;  // when `message` is empty
  std::string message;           // of the TypeError
};

// Tuples, lists and ranges convert element by element, and ints and bools become doubles (True
// becomes 1.0). `str` is refused even though it is a sequence, and sets, dicts and generators are
// not sequences. One non-number element fails the whole argument.
TEST_F(PythonLayer, ListOfDoublesRule) {
  const DoubleListCase cases[] = {
      {"(1, 2, 3, 4, 5, 6)", {1, 2, 3, 4, 5, 6}, ""},
      {"[0.5, True, -2.25]", {0.5, 1.0, -2.25}, ""},
      {"[]", {}, ""},
      {"range(3)", {0, 1, 2}, ""},
      {"'123456'", {}, "argument 'penalty_array': Can't extract `str` to `Vec`"},
      {"{1.0, 2.0}", {}, "argument 'penalty_array': 'set' object cannot be converted to 'Sequence'"},
      {"{1: 1.0}", {}, "argument 'penalty_array': 'dict' object cannot be converted to 'Sequence'"},
      {"(x for x in [1.0])", {}, "argument 'penalty_array': 'generator' object cannot be converted to 'Sequence'"},
      {"[1.0, 'x']", {}, "argument 'penalty_array': must be real number, not str"},
  };
  for (const DoubleListCase& c : cases) {
    SCOPED_TRACE(c.expression);
    Ref value(eval(c.expression));
    ASSERT_TRUE(value) << fetch_error_text();
    std::vector<double> out;
    bool converted = convert_named(value.get(), "penalty_array", out);
    EXPECT_EQ(converted, c.message.empty());
    if (c.message.empty()) {
      EXPECT_EQ(out, c.expected);
    } else {
      expect_error(PyExc_TypeError, c.message);
    }
  }
}

// The constructor order is header, region, start, end, left, right, left offset, right offset. The
// record's aggregate order puts the three sequences before the positions. So
// `'c1','ACGTACGT',10,18,'AC','GT',0,7` compares equal to `{"c1","ACGTACGT","AC","GT",10,18,0,7}`.
TEST_F(PythonLayer, CandidatesAreCopiedOutOfTheirObjectsInOrder) {
  run("first = PrimerCandidate('c1', 'ACGTACGT', 10, 18, 'AC', 'GT', 0, 7)\n"
      "second = PrimerCandidate(header='c2', region_sequence='', start=0, end=0, left_primer_seq='',\n"
      "                         right_primer_seq='', left_primer_offset=99, right_primer_offset=100)\n"
      "candidates = [first, second]\n");
  Ref candidates(eval("candidates"));
  std::vector<PrimerCandidate> records;
  ASSERT_TRUE(convert_named(candidates.get(), "candidates", records)) << fetch_error_text();
  const std::vector<PrimerCandidate> expected = {
      {"c1", "ACGTACGT", "AC", "GT", 10, 18, 0, 7},
      {"c2", "", "", "", 0, 0, 99, 100},
  };
  EXPECT_EQ(records, expected);

  // The records are copies: changing the objects afterwards leaves them alone.
  run("first.region_sequence = 'TTTT'\nfirst.start = 5\n");
  EXPECT_EQ(records, expected);

  // An empty tuple succeeds and replaces the two earlier records, leaving `records` empty.
  Ref empty(eval("()"));
  EXPECT_TRUE(convert_named(empty.get(), "candidates", records));
  EXPECT_TRUE(records.empty());
}

// One wrong element fails the whole list, even after a valid candidate. A `str` is refused before
// any element is looked at.
TEST_F(PythonLayer, CandidatesOfAnotherClassAreRefusedAsAWhole) {
  const std::pair<const char*, std::string> cases[] = {
      {"[PrimerCandidate('c1', 'A', 0, 1, '', '', 0, 0), 1]",
       "argument 'candidates': 'int' object cannot be converted to 'PrimerCandidate'"},
      {"[Region(0, 1, 'A')]", "argument 'candidates': 'Region' object cannot be converted to 'PrimerCandidate'"},
      {"'ACGT'", "argument 'candidates': Can't extract `str` to `Vec`"},
  };
  for (const auto& [expression, message] : cases) {
    SCOPED_TRACE(expression);
    Ref value(eval(expression));
    ASSERT_TRUE(value) << fetch_error_text();
    // Prefilled with one record, so the check below can see whether a failed conversion touched
    // the output.
    std::vector<PrimerCandidate> records = {{"kept", "", "", "", 0, 0, 0, 0}};
    EXPECT_FALSE(convert_named(value.get(), "candidates", records));
    expect_error(PyExc_TypeError, message);
    EXPECT_EQ(records.size(), 1u) << "a failed conversion leaves the output alone";
  }
}

// ---- Records into new objects

TEST_F(PythonLayer, ResultListsTakeTheRecordsOverWithoutCopying) {
  // 200 characters exceed the small-string buffer, so a move hands over the heap buffer and
  // `data()` keeps its address. A short header would be copied into the new string's own buffer
  // even when moved.
  const std::string long_header(200, 'h');  // beyond the small-string buffer, so moves keep the storage
  std::vector<PrimerSpecificityResult> results = {
      {long_header, "t7", 10, 250, 87.456, 3.25, -1.0, PrimerSpecificityTag::Specific_PositionalMismatches},
      {"r2", "", 0, 5, 12.0, -1.0, -1.0, PrimerSpecificityTag::Specific_LowGlobalSim},
  };
  // The address is taken before the move and compared afterwards. An equal address proves the
  // object took the record over instead of copying it.
  const char* header_storage = results[0].region_header.data();

  Ref list(new_object_list(std::move(results)));
  ASSERT_TRUE(list) << fetch_error_text();
  ASSERT_EQ(PyList_Size(list.get()), 2);
  PyObject* first = PyList_GetItem(list.get(), 0);
  // `record_of` exposes the record stored inside the object, so its header's `data()` can be
  // compared directly.
  EXPECT_EQ(record_of<PrimerSpecificityResult>(first).region_header.data(), header_storage);
  // The repr prints `max_sim` 12.0 as "12.00%" and the penalties with one decimal. It lists the
  // target after `max_sim`, in a different order from the record's fields.
  EXPECT_EQ(text_of(PyList_GetItem(list.get(), 1)),
            "PrimerSpecificityResult(region='r2', start=0, end=5, tag=Specific_LowGlobalSim, max_sim=12.00%, "
            "target='', L_penalty=-1.0, R_penalty=-1.0)");
  // The element's type must be exactly the result class, compared as object pointers.
  EXPECT_EQ(reinterpret_cast<PyObject*>(Py_TYPE(first)),
            reinterpret_cast<PyObject*>(primer_specificity_result_class()));
}

TEST_F(PythonLayer, ContigListsTakeTheRegionListsOver) {
  std::vector<ContigRegions> contigs(2);
  contigs[0] = {"chr1", {{"ACGT", 0, 4}, {"GG", 10, 12}}, 100};
  contigs[1] = {"chr2", {}, 0};
  // The vector's buffer travels with a move, so the same address inside the object shows the
  // region list was not copied.
  const Region* regions_storage = contigs[0].regions.data();

  Ref list(new_object_list(std::move(contigs)));
  ASSERT_TRUE(list) << fetch_error_text();
  ASSERT_EQ(PyList_Size(list.get()), 2);
  EXPECT_EQ(record_of<ContigRegions>(PyList_GetItem(list.get(), 0)).regions.data(), regions_storage);
  // The dict takes its own reference. The list stays owned by `list` and is released with it.
  PyDict_SetItemString(names_, "contigs", list.get());
  // A contig's repr gives the region count, not the regions. A region's repr leaves out its
  // sequence and shows `len` as end minus start, so 10 to 12 gives 2.
  run("assert [repr(c) for c in contigs] == [\n"
      "    \"ContigRegions(header='chr1', num_regions=2, seq_len=100)\",\n"
      "    \"ContigRegions(header='chr2', num_regions=0, seq_len=0)\"]\n"
      "assert [repr(r) for r in contigs[0].regions] == [\n"
      "    'Region(start=0, end=4, len=4)', 'Region(start=10, end=12, len=2)']\n");

  // An empty input yields an empty list, not null.
  Ref empty(new_object_list(std::vector<ContigRegions>{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(PyList_Size(empty.get()), 0);
}

}  // namespace
}  // namespace norvane::python
