// Binding of positional and keyword arguments to a call's parameters, with the interpreter's own
// wording for every mistake, and naming of an argument's conversion error.
//
// A parameter list comes from the text signature that begins the docstring,
// "name(a, b=None)\n--\n\n...": parameters without "=" are required, "$self" is skipped. Every
// parameter may be given by position or by keyword. Bodies receive the bound values as `Args`:
//
//   std::string model = args.get<std::string>(0);                  // required parameter 0
//   bool stream = args.get_or<bool>(8, false);                      // default when not given
//   std::optional<std::uint32_t> max = args.get_optional<std::uint32_t>(3);  // not given or None
//
// Conversion failures are re-worded "argument 'model': ..." when they are TypeErrors.
#pragma once

#include <Python.h>

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glue/convert.hpp"
#include "glue/guard.hpp"
#include "glue/object.hpp"

namespace vantor::py::glue {

inline constexpr std::size_t kMaxParameters = 16;

// What a call is bound against. Filled once, when its class or function is built.
struct Signature {
  std::string full_name;          // "VantorClient.complete()", "CompletionRequest.__new__()", "f()"
  std::vector<std::string> names;  // parameters, in order
  std::size_t required = 0;       // the first `required` parameters have no default
  bool prepared = false;
};

// Fills `signature` from the text signature at the start of `doc` ("f(a, b=None)\n--\n\n"; for
// the constructor "__new__" the class name stands first). `owner` is the class name, empty for a
// module function. Throws Panic when the docstring does not begin with that signature or holds a
// parameter form it does not know (*args, keyword-only, positional-only).
void prepare_signature(Signature& signature, std::string_view owner, std::string_view function, const char* doc);

// Runs `convert()`; a TypeError it raises becomes "argument '<name>': <message>" (same cause).
// Other errors pass unchanged.
template <class Convert>
decltype(auto) with_argument_name(std::string_view name, Convert&& convert);

// Re-words the pending error if it is exactly a TypeError, then throws PythonErrorSet.
[[noreturn]] void throw_named_argument_error(std::string_view name);

// Converts one argument; TypeErrors are named after the parameter.
template <class T>
Plain<T> extract_argument(PyObject* object, std::string_view name) {
  return with_argument_name(name, [&] { return from_python<T>(object); });
}

// `value` as a T when it is finite in T; otherwise a ValueError naming the argument.
[[noreturn]] void refuse_unwritable_number(std::string_view name, double value);
template <std::floating_point T>
T checked_finite(double value, std::string_view name) {
  if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<T>::max()))
    refuse_unwritable_number(name, value);
  return static_cast<T>(value);
}

class Args {
 public:
  explicit Args(const Signature& signature) noexcept : signature_(&signature) {}

  // The argument object (borrowed), or nullptr when it was not given.
  PyObject* object(std::size_t index) const { return values_.at(index); }
  bool given(std::size_t index) const { return object(index) != nullptr; }
  std::string_view name(std::size_t index) const { return signature_->names.at(index); }

  template <class T>
  Plain<T> get(std::size_t index) const {
    PyObject* value = object(index);
    if (value == nullptr) throw Panic("parameter '" + std::string(name(index)) + "' has no default");
    return extract_argument<T>(value, name(index));
  }
  template <class T>
  Plain<T> get_or(std::size_t index, T fallback) const {
    PyObject* value = object(index);
    if (value == nullptr) return fallback;
    return extract_argument<T>(value, name(index));
  }
  // Absent when not given or given as None.
  template <class T>
  std::optional<Plain<T>> get_optional(std::size_t index) const {
    PyObject* value = object(index);
    if (value == nullptr || value == Py_None) return std::nullopt;
    return extract_argument<T>(value, name(index));
  }
  // A floating-point number that JSON can carry: NaN, an infinity, or a value beyond T's range
  // (which would become one) is a ValueError naming the argument, not a null on the wire.
  template <std::floating_point T>
  T get_finite(std::size_t index) const {
    return checked_finite<T>(get<double>(index), name(index));
  }
  template <std::floating_point T>
  std::optional<T> get_optional_finite(std::size_t index) const {
    std::optional<double> value = get_optional<double>(index);
    if (!value) return std::nullopt;
    return checked_finite<T>(*value, name(index));
  }
  // Runs a custom conversion of one argument under its name.
  template <class Convert>
  decltype(auto) convert(std::size_t index, Convert&& conversion) const {
    return with_argument_name(name(index), [&] { return conversion(object(index)); });
  }

  const Signature& signature() const noexcept { return *signature_; }

 private:
  friend void bind_vector(const Signature&, PyObject* const*, Py_ssize_t, PyObject*, Args&);
  friend void bind_tuple(const Signature&, PyObject*, PyObject*, Args&);
  const Signature* signature_;
  std::array<PyObject*, kMaxParameters> values_{};
};

// Binds a vectorcall-style call (positional array, tuple of keyword names, their values after the
// positional ones). Throws PythonErrorSet with the TypeError of the first mistake.
void bind_vector(const Signature& signature, PyObject* const* arguments, Py_ssize_t positional_count,
                 PyObject* keyword_names, Args& out);
// Binds a tuple-and-dict call (constructors).
void bind_tuple(const Signature& signature, PyObject* positional, PyObject* keywords, Args& out);

template <class Convert>
decltype(auto) with_argument_name(std::string_view name, Convert&& convert) {
  try {
    return convert();
  } catch (const PythonErrorSet&) {
    throw_named_argument_error(name);
  }
}

}  // namespace vantor::py::glue
