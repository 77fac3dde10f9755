// The classes of the module and the passage of records between them and native code.
//
// Each class object is created once per process, the first time it is needed, and kept for the life
// of the process. Each instance owns one plain record.
#pragma once

#include <Python.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "pcr/records.hpp"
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
PyTypeObject* pcr_pair_class();
PyTypeObject* pcr_product_class();

// A new object of the record's class that takes over `record` (its texts and lists are moved, not
// copied); nullptr with an exception set on failure, the record then released.
PyObject* wrap(regions::Region&& record);
PyObject* wrap(regions::ContigRegions&& record);
PyObject* wrap(specificity::PrimerCandidate&& record);
PyObject* wrap(specificity::PrimerSpecificityTag record);
PyObject* wrap(specificity::PrimerSpecificityResult&& record);
PyObject* wrap(pcr::PcrPair&& record);
PyObject* wrap(pcr::PcrProduct&& record);

// A new list of `count` objects made by `make(i)` in order; nullptr with the error when one fails.
template <class Make>
PyObject* new_list_of(std::size_t count, Make&& make) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* object = make(i);
    if (object == nullptr) {
      Py_DECREF(list);  // the slots not yet filled are empty, which the list's release allows
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), object);  // steals `object`
  }
  return list;
}

// A new list holding one new object per record, in order, each taking over its record. On failure
// the list and every record not yet taken over are released and nullptr is returned with the error.
template <class Record>
PyObject* new_object_list(std::vector<Record>&& records) {
  std::vector<Record> owned = std::move(records);  // released here whatever happens
  return new_list_of(owned.size(), [&](std::size_t i) { return wrap(std::move(owned[i])); });
}

// A new list holding one new object per record, each owning a copy of its record.
template <class Record>
PyObject* new_object_list(const std::vector<Record>& records) {
  return new_list_of(records.size(), [&](std::size_t i) { return wrap(Record(records[i])); });
}

}  // namespace norvane::python
