// The machinery shared by the classes: instance layout, attribute access, construction from
// call arguments, reprs and the creation of a class object from its description.
//
// A class is described by a struct with
//   using Record = ...;                          the record each instance owns
//   static constexpr const char* qualified_name; "builtins.<Name>"
//   static constexpr const char* doc;            class documentation (text signature first)
//   static constexpr auto attributes;            a tuple of Attribute, in attribute order
// and optionally
//   static constexpr const char* constructor;    "<Name>.__new__": the class can be called, with
//                                                 the attributes as parameters in the same order
//   static std::string repr(const Record&);      repr (and str) of an instance
//   static long to_int(const Record&);           `int(instance)`
//   static bool finish(PyObject* type);          further set-up of the new class object
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/arguments.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/guard.hpp"

namespace norvane::python {

// The memory of an instance: the object header, then the record it owns.
template <class Record>
struct Instance {
  PyObject_HEAD Record record;
};

template <class Record>
Record& record_of(PyObject* self) {
  return reinterpret_cast<Instance<Record>*>(self)->record;
}

// A new instance of `type`, allocated through the class's allocation slot, taking over `record`.
template <class Record>
requires(!std::is_reference_v<Record>)  // takes rvalues only: the record is moved from
    PyObject* new_instance(PyTypeObject* type, Record&& record) {
  auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = allocate(type, 0);
  if (self == nullptr) return nullptr;
  ::new (static_cast<void*>(&record_of<Record>(self))) Record(std::move(record));
  return self;
}

template <class Record>
void release_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&record_of<Record>(self));
  auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_memory(self);
  Py_DECREF(type);  // instances of heap types hold a reference to their class
}

// One attribute: its name (also its constructor parameter's), the record field it shows, its
// docstring, and whether Python code may assign it.
template <class Record, class Field>
struct Attribute {
  const char* name;
  Field Record::*member;
  const char* doc = nullptr;
  bool writable = true;
};

// Reading a field builds a new object every time.
inline PyObject* to_python(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
inline PyObject* to_python(std::uint64_t number) { return PyLong_FromUnsignedLongLong(number); }
inline PyObject* to_python(double number) { return PyFloat_FromDouble(number); }
inline PyObject* to_python(specificity::PrimerSpecificityTag tag) { return wrap(tag); }
inline PyObject* to_python(pcr::PrimerRole role) { return PyUnicode_FromString(pcr::role_name(role)); }
// A tuple: the numbers are a snapshot that cannot be changed in place.
inline PyObject* to_python(const std::vector<std::uint32_t>& numbers) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(numbers.size()));
  if (tuple == nullptr) return nullptr;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    PyObject* number = PyLong_FromUnsignedLong(numbers[i]);
    if (number == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), number);  // steals `number`
  }
  return tuple;
}
inline PyObject* to_python(const std::vector<regions::Region>& regions) {
  return new_object_list(regions);  // objects owning copies of the records
}

template <class Description>
constexpr std::size_t attribute_count = std::tuple_size_v<std::remove_const_t<decltype(Description::attributes)>>;

template <class Description, std::size_t I>
PyObject* get_attribute(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [self] {
    constexpr auto attribute = std::get<I>(Description::attributes);
    return to_python(record_of<typename Description::Record>(self).*attribute.member);
  });
}

template <class Description, std::size_t I>
int set_attribute(PyObject* self, PyObject* value, void*) {
  return guarded<int>(-1, [self, value] {
    constexpr auto attribute = std::get<I>(Description::attributes);
    if (value == nullptr) {
      PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
      return -1;
    }
    auto& field = record_of<typename Description::Record>(self).*attribute.member;
    std::remove_reference_t<decltype(field)> converted{};
    if (!convert_named(value, attribute.name, converted)) return -1;  // the record stays as it was
    field = std::move(converted);
    return 0;
  });
}

template <class Description, std::size_t... I>
std::array<PyGetSetDef, sizeof...(I) + 1> make_getset_table(std::index_sequence<I...>) {
  return {{{std::get<I>(Description::attributes).name, &get_attribute<Description, I>,
            std::get<I>(Description::attributes).writable ? &set_attribute<Description, I> : nullptr,
            std::get<I>(Description::attributes).doc, nullptr}...,
           {nullptr, nullptr, nullptr, nullptr, nullptr}}};
}

// The class's attribute table; the interpreter keeps pointing into it, so it lives for the process.
template <class Description>
inline std::array getset_table =
    make_getset_table<Description>(std::make_index_sequence<attribute_count<Description>>{});

template <class Description, std::size_t... I>
constexpr std::array<const char*, sizeof...(I)> parameter_names(std::index_sequence<I...>) {
  return {std::get<I>(Description::attributes).name...};
}

// The constructor: binds the arguments, converts all of them in parameter order, and only then
// allocates the instance.
template <class Description>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [=]() -> PyObject* {
    using Indices = std::make_index_sequence<attribute_count<Description>>;
    static constexpr auto names = parameter_names<Description>(Indices{});
    std::array<PyObject*, names.size()> arguments;
    if (!bind_arguments(Description::constructor, names, args, kwargs, arguments)) return nullptr;
    typename Description::Record record;
    bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (convert_named(arguments[I], names[I], record.*std::get<I>(Description::attributes).member) && ...);
    }
    (Indices{});
    if (!converted) return nullptr;
    return new_instance(type, std::move(record));
  });
}

template <class Description>
PyObject* repr_slot(PyObject* self) {
  return guarded<PyObject*>(
      nullptr, [self] { return to_python(Description::repr(record_of<typename Description::Record>(self))); });
}

template <class Description>
PyObject* int_slot(PyObject* self) {
  return guarded<PyObject*>(
      nullptr, [self] { return PyLong_FromLong(Description::to_int(record_of<typename Description::Record>(self))); });
}

template <class Description>
PyObject* create_class() {
  using Record = typename Description::Record;
  std::vector<PyType_Slot> slots = {
      {Py_tp_doc, const_cast<char*>(Description::doc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&release_instance<Record>)},
      {Py_tp_getset, getset_table<Description>.data()},
  };
  // Without a constructor, calling the class raises the interpreter's TypeError.
  unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
  if constexpr (requires { Description::constructor; }) {
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(&construct<Description>)});
    flags &= ~Py_TPFLAGS_DISALLOW_INSTANTIATION;
  }
  if constexpr (requires(const Record& record) { Description::repr(record); }) {
    slots.push_back({Py_tp_repr, reinterpret_cast<void*>(&repr_slot<Description>)});
  }
  if constexpr (requires(const Record& record) { Description::to_int(record); }) {
    slots.push_back({Py_nb_int, reinterpret_cast<void*>(&int_slot<Description>)});
  }
  slots.push_back({0, nullptr});
  // No base-type flag (no subclassing), no dict or weak-reference slots, no comparison or hash slots
  // (identity equality and hashing).
  PyType_Spec definition = {Description::qualified_name, static_cast<int>(sizeof(Instance<Record>)), 0, flags,
                            slots.data()};
  return PyType_FromSpec(&definition);
}

// The class object of `Description`, created on first need and kept for the life of the process.
template <class Description>
PyTypeObject* class_object() {
  static PyObject* created = nullptr;
  if (created == nullptr) {
    PyObject* type = create_class<Description>();
    if (type == nullptr) return nullptr;
    if constexpr (requires { Description::finish(type); }) {
      if (!Description::finish(type)) {
        Py_DECREF(type);
        return nullptr;
      }
    }
    // Creating a class can run Python code and so let another thread in; the first one kept wins.
    if (created == nullptr) {
      created = type;
    } else {
      Py_DECREF(type);
    }
  }
  return reinterpret_cast<PyTypeObject*>(created);
}

// Copies the record of an instance of `Description`'s class; TypeError naming the class otherwise.
template <class Description>
bool copy_record_of(PyObject* value, const char* class_name, typename Description::Record& out) {
  PyTypeObject* type = class_object<Description>();
  if (type == nullptr) return false;
  if (!PyObject_TypeCheck(value, type)) {
    raise_cannot_convert(value, class_name);
    return false;
  }
  out = record_of<typename Description::Record>(value);
  return true;
}

template <class Description>
PyObject* wrap_record(typename Description::Record&& record) {
  PyTypeObject* type = class_object<Description>();
  if (type == nullptr) return nullptr;
  return new_instance(type, std::move(record));
}

}  // namespace norvane::python
