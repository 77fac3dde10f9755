// The five classes of the module and the passage of records between them and native code.
//
// Each class object is created once per process, the first time it is needed, and kept for the life
// of the process. Each instance owns one plain record.
#pragma once

#include <Python.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "regions/records.hpp"
#include "specificity/records.hpp"

namespace norvane::python {

// Borrowed references to the class objects, or nullptr with an exception set when a class cannot be
// created.
PyTypeObject* region_class();
PyTypeObject* contig_regions_class();
PyTypeObject* primer_candidate_class();
PyTypeObject* primer_specificity_tag_class();
PyTypeObject* primer_specificity_result_class();

// A new object of the record's class that takes over `record` (its texts and lists are moved, not
// copied); nullptr with an exception set on failure, the record then released.
PyObject* wrap(regions::Region&& record);
PyObject* wrap(regions::ContigRegions&& record);
PyObject* wrap(specificity::PrimerCandidate&& record);
PyObject* wrap(specificity::PrimerSpecificityTag record);
PyObject* wrap(specificity::PrimerSpecificityResult&& record);

// A new list holding one new object per record, in order, each taking over its record. On failure
// the list and every record not yet taken over are released and nullptr is returned with the error.
template <class Record>
PyObject* new_object_list(std::vector<Record> records) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(records.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyObject* object = wrap(std::move(records[i]));
    if (object == nullptr) {
      Py_DECREF(list);  // the slots not yet filled are empty, which the list's release allows
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), object);  // steals `object`
  }
  return list;
}

}  // namespace norvane::python
