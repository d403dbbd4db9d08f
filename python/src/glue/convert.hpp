// Conversions between Python objects and C++ values: `from_python<T>(object)` and
// `to_python(value)`. Each C++ type has one `Converter<T>`; a failed conversion throws
// PythonErrorSet with the interpreter error set (TypeError for the wrong kind of object, so that
// argument binding can put "argument 'name': " in front of it).
//
//   std::string           <- str (or subclass), UTF-8         -> str
//   bool                  <- bool (and NumPy's bool scalar)   -> bool
//   integers              <- int or anything with __index__;  -> int
//                            OverflowError outside the type's range, but ValueError for a
//                            negative value of an unsigned type
//   float, double         <- the interpreter's float conversion -> float
//   std::optional<T>      <- None or T                        -> None or T
//   std::vector<T>        <- list, tuple or other sequence (never a str) -> list
//   std::vector<uint8_t>  <- bytes, bytearray or a sequence of ints 0..255 -> bytes
//   std::map<string, V>   <- dict (or subclass) with str keys -> dict
//   nlohmann::json        <- None/bool/int/float/str/list/tuple/dict, else ValueError -> the same
//   JsonDict              <- as nlohmann::json, but the object must be a dict (TypeError otherwise)
//   std::tuple/std::pair  ->  tuple (to Python only)
//   Ref                   ->  itself (to Python only)
//   a bound class T       <- an object of its class: a copy of the held value -> a new object
//                            (see class.hpp)
//
// To convert a type of your own, specialise Converter<T> with static `from_python(PyObject*)`
// and/or `to_python(value)`.
#pragma once

#include <Python.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "glue/object.hpp"

namespace vantor::py::glue {

// Defined for bound classes in class.hpp; specialised below for everything else.
template <class T>
struct Converter;

template <class T>
using Plain = std::decay_t<T>;

template <class T>
Plain<T> from_python(PyObject* object) {
  return Converter<Plain<T>>::from_python(object);
}

template <class T>
Ref to_python(T&& value) {
  return Converter<Plain<T>>::to_python(std::forward<T>(value));
}

// The texts the interpreter's users know from other bindings.
inline constexpr std::string_view kOutOfRange = "out of range integral type conversion attempted";
inline constexpr std::string_view kNegative = "must not be negative";
// NaN, an infinity, or a number beyond the range of the type it is sent as: JSON has no form for it.
inline constexpr std::string_view kNotAJsonNumber = "must be a finite number that JSON can carry";
inline constexpr std::string_view kStrIsNotAList = "Can't extract `str` to `Vec`";

// ---- text ---------------------------------------------------------------------------------------

template <>
struct Converter<std::string> {
  static std::string from_python(PyObject* object) {
    if (!PyUnicode_Check(object)) raise_cast_error(object, "str");
    return std::string(utf8_view(object));
  }
  static Ref to_python(std::string_view text) {
    return Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  }
};
template <>
struct Converter<std::string_view> {
  static Ref to_python(std::string_view text) { return Converter<std::string>::to_python(text); }
};
template <>
struct Converter<const char*> {
  static Ref to_python(const char* text) { return Converter<std::string>::to_python(text); }
};

// ---- bool ---------------------------------------------------------------------------------------

template <>
struct Converter<bool> {
  static bool from_python(PyObject* object);
  static Ref to_python(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
};

// ---- integers -----------------------------------------------------------------------------------

namespace detail {
long long to_long_long(PyObject* object);                    // int or __index__, interpreter errors
unsigned long long to_unsigned_long_long(PyObject* object);  // the same; negative -> ValueError
}  // namespace detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Converter<T> {
  static T from_python(PyObject* object) {
    if constexpr (std::is_unsigned_v<T>) {
      unsigned long long value = detail::to_unsigned_long_long(object);
      if (value > std::numeric_limits<T>::max()) raise(PyExc_OverflowError, kOutOfRange);
      return static_cast<T>(value);
    } else {
      long long value = detail::to_long_long(object);
      if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
        raise(PyExc_OverflowError, kOutOfRange);
      }
      return static_cast<T>(value);
    }
  }
  static Ref to_python(T value) {
    if constexpr (std::is_unsigned_v<T>) {
      return Ref::steal(PyLong_FromUnsignedLongLong(value));
    } else {
      return Ref::steal(PyLong_FromLongLong(value));
    }
  }
};

// ---- floating point -----------------------------------------------------------------------------

template <class T>
  requires std::is_floating_point_v<T>
struct Converter<T> {
  static T from_python(PyObject* object) {
    double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    return static_cast<T>(value);  // nearest 32-bit float for `float`; no range check
  }
  static Ref to_python(T value) { return Ref::steal(PyFloat_FromDouble(static_cast<double>(value))); }
};

// ---- optional -----------------------------------------------------------------------------------

template <class T>
struct Converter<std::optional<T>> {
  static std::optional<T> from_python(PyObject* object) {
    if (object == Py_None) return std::nullopt;
    return Converter<T>::from_python(object);
  }
  template <class U>
  static Ref to_python(U&& value) {
    if (!value) return Ref::none();
    return Converter<T>::to_python(*std::forward<U>(value));
  }
};

// ---- sequences ----------------------------------------------------------------------------------

namespace detail {
// The checks every list argument passes first: a str is refused, then anything that is not a
// sequence. Returns the length to reserve (0 when the object cannot tell).
std::size_t check_sequence(PyObject* object);
Ref iterate(PyObject* object);
// The next item, or an empty Ref at the end; an iteration error throws.
Ref next_item(PyObject* iterator);
}  // namespace detail

template <class T>
struct Converter<std::vector<T>> {
  static std::vector<T> from_python(PyObject* object) {
    std::vector<T> items;
    items.reserve(detail::check_sequence(object));
    Ref iterator = detail::iterate(object);
    while (Ref item = detail::next_item(iterator.get())) {
      items.push_back(Converter<T>::from_python(item.get()));
    }
    return items;
  }
  template <class U>
  static Ref to_python(U&& items) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t index = 0;
    for (auto&& item : items) {
      Ref element = [&] {
        if constexpr (std::is_rvalue_reference_v<U&&>) {
          return Converter<T>::to_python(std::move(item));
        } else {
          return Converter<T>::to_python(item);
        }
      }();
      PyList_SetItem(list.get(), index++, element.release());  // steals; cannot fail here
    }
    return list;
  }
};

// Bytes: a byte buffer, a bytearray, or a sequence of integers in 0..255.
template <>
struct Converter<std::vector<std::uint8_t>> {
  static std::vector<std::uint8_t> from_python(PyObject* object);
  static Ref to_python(const std::vector<std::uint8_t>& bytes) {
    return Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<Py_ssize_t>(bytes.size())));
  }
};

// ---- dictionaries -------------------------------------------------------------------------------

// Calls `visit(key, value)` (borrowed objects kept alive for the visit) for every entry in the
// dictionary's order. A dict changed by a visit ends the iteration with RuntimeError.
template <class Visit>
void for_each_item(PyObject* dict, Visit&& visit);

// Throws the wrong-class TypeError unless `object` is a dict or an instance of a dict subclass.
void check_dict(PyObject* object);

template <class V>
struct Converter<std::map<std::string, V>> {
  static std::map<std::string, V> from_python(PyObject* object) {
    check_dict(object);
    std::map<std::string, V> result;
    for_each_item(object, [&](PyObject* key, PyObject* value) {
      result.insert_or_assign(Converter<std::string>::from_python(key), Converter<V>::from_python(value));
    });
    return result;
  }
  static Ref to_python(const std::map<std::string, V>& map) {
    Ref dict = Ref::steal(PyDict_New());
    for (const auto& [key, value] : map) {
      Ref python_key = Converter<std::string>::to_python(key);
      Ref python_value = Converter<V>::to_python(value);
      check(PyDict_SetItem(dict.get(), python_key.get(), python_value.get()));
    }
    return dict;
  }
};

// ---- JSON values --------------------------------------------------------------------------------

// Free JSON values (tool inputs, schemas, extra fields). Objects come back to Python with their
// keys in ascending byte order, as nlohmann::json keeps them. Values without a JSON form, keys
// that are not str and integers beyond 64 bits raise ValueError.
nlohmann::json json_from_python(PyObject* object);
Ref json_to_python(const nlohmann::json& value);

template <>
struct Converter<nlohmann::json> {
  static nlohmann::json from_python(PyObject* object) { return json_from_python(object); }
  static Ref to_python(const nlohmann::json& value) { return json_to_python(value); }
};

// A JSON object given as a Python dict: the dict test comes first (a TypeError, so the argument is
// named), then the conversion (ValueError).
struct JsonDict {
  nlohmann::json value;
};

template <>
struct Converter<JsonDict> {
  static JsonDict from_python(PyObject* object) {
    check_dict(object);
    return JsonDict{json_from_python(object)};
  }
};

// ---- to Python only -----------------------------------------------------------------------------

template <>
struct Converter<Ref> {
  static Ref to_python(Ref value) { return value; }
};

template <class... Ts>
struct Converter<std::tuple<Ts...>> {
  template <class U>
  static Ref to_python(U&& values) {
    Ref tuple = Ref::steal(PyTuple_New(sizeof...(Ts)));
    std::apply(
        [&](auto&&... items) {
          Py_ssize_t index = 0;
          (PyTuple_SetItem(tuple.get(), index++, glue::to_python(std::forward<decltype(items)>(items)).release()),
           ...);
        },
        std::forward<U>(values));
    return tuple;
  }
};

template <class A, class B>
struct Converter<std::pair<A, B>> {
  template <class U>
  static Ref to_python(U&& pair) {
    return Converter<std::tuple<A, B>>::to_python(std::tuple<A, B>(std::forward<U>(pair)));
  }
};

// ---- template definitions -----------------------------------------------------------------------

template <class Visit>
void for_each_item(PyObject* dict, Visit&& visit) {
  const Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t position = 0;
  Py_ssize_t seen = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    if (++seen > size) raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
    Ref held_key = Ref::borrow(key);
    Ref held_value = Ref::borrow(value);
    visit(held_key.get(), held_value.get());
    if (PyDict_Size(dict) != size) raise(PyExc_RuntimeError, "dictionary changed size during iteration");
  }
}

}  // namespace vantor::py::glue
