// The parameters of an entry function as one table: each entry names a parameter and the field of
// the run's argument struct its value is converted into. The table gives the binding, the
// conversions (in table order) and the text signature, so a new keyword is one line.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <forward_list>
#include <string>

#include "python/arguments.hpp"
#include "python/convert.hpp"

namespace norvane::python {

template <class Args>
struct EntryParameter {
  const char* name;
  bool (*convert)(PyObject* value, const char* name, Args& args);
  // Keyword-only parameters may be left out: the field keeps its initial value, which must be the
  // default written here as Python source for the signature. Nullptr for a required parameter.
  const char* keyword_default = nullptr;
};

namespace detail {

template <class Member>
struct MemberOf;
template <class Owner, class Field>
struct MemberOf<Field Owner::*> {
  using owner = Owner;
};
template <auto Field>
using OwnerOf = typename MemberOf<decltype(Field)>::owner;

template <auto Field, class Args>
bool convert_field(PyObject* value, const char* name, Args& args) {
  return convert_named(value, name, args.*Field);
}

template <auto Field, class Args>
bool convert_path_field(PyObject* value, const char* name, Args& args) {
  if (convert_path(value, args.*Field)) return true;
  name_type_error(name);
  return false;
}

}  // namespace detail

// Each factory binds a field of `Args`: by default the struct that declares the field, or a struct
// derived from it that adds fields of the binding's own.

// A required parameter, by position or keyword, converted by its field's type.
template <auto Field, class Args = detail::OwnerOf<Field>>
constexpr EntryParameter<Args> parameter(const char* name) {
  return {name, &detail::convert_field<Field, Args>};
}

// A required parameter naming a file or folder (or a sequence of them): a NUL inside a path is refused
// (see convert_path).
template <auto Field, class Args = detail::OwnerOf<Field>>
constexpr EntryParameter<Args> path_parameter(const char* name) {
  return {name, &detail::convert_path_field<Field, Args>};
}

// A keyword-only parameter with a default; the field's initial value is that default.
template <auto Field, class Args = detail::OwnerOf<Field>>
constexpr EntryParameter<Args> keyword_only(const char* name, const char* default_source) {
  return {name, &detail::convert_field<Field, Args>, default_source};
}

// A keyword-only parameter naming files or folders (a text or a sequence of texts, see convert_path).
template <auto Field, class Args = detail::OwnerOf<Field>>
constexpr EntryParameter<Args> keyword_only_path(const char* name, const char* default_source) {
  return {name, &detail::convert_path_field<Field, Args>, default_source};
}

// "(a, b, *, c=False)": the signature line the interpreter reads __text_signature__ from, after the
// function's name. A function that takes a callable before the parameters (the distributed runs'
// native side) names it as `leading`: "(leading, a, b, *, c=False)".
template <class Args, std::size_t N>
std::string text_signature(const std::array<EntryParameter<Args>, N>& parameters, const char* leading = nullptr) {
  std::string text = "(";
  if (leading != nullptr) text += leading;
  bool keywords_started = false;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0 || leading != nullptr) text += ", ";
    if (parameters[i].keyword_default != nullptr && !keywords_started) {
      text += "*, ";
      keywords_started = true;
    }
    text += parameters[i].name;
    if (parameters[i].keyword_default != nullptr) {
      text += '=';
      text += parameters[i].keyword_default;
    }
  }
  return text + ")";
}

// A function's whole docstring: its name and the signature line made from its parameter table (with
// the leading callable, see text_signature), "--", then the text. Kept for the life of the process,
// as the method tables that point at it are.
template <class Args, std::size_t N>
const char* function_doc(const char* name, const std::array<EntryParameter<Args>, N>& parameters, const char* text,
                         const char* leading = nullptr) {
  static std::forward_list<std::string> docs;  // one list per table's type; nodes never move
  docs.push_front(std::string(name) + text_signature(parameters, leading) + "\n--\n\n" + text);
  return docs.front().c_str();
}

// Binds the call's arguments to the table and converts them, in table order, into `out`. False with
// the exception of the first failure set; `out` is then partly filled.
template <class Args, std::size_t N>
bool bind_parameters(const char* function, const std::array<EntryParameter<Args>, N>& parameters, PyObject* args,
                     PyObject* kwargs, Args& out) {
  std::array<const char*, N> names;
  std::size_t required = 0;
  for (std::size_t i = 0; i < N; ++i) {
    names[i] = parameters[i].name;
    if (parameters[i].keyword_default == nullptr) required = i + 1;
  }
  std::array<PyObject*, N> bound;
  if (!bind_arguments(function, names, required, args, kwargs, bound)) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (bound[i] != nullptr && !parameters[i].convert(bound[i], parameters[i].name, out)) return false;
  return true;
}

}  // namespace norvane::python
