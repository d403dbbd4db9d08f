#include "glue/convert.hpp"

#include <cstring>

namespace vantor::py::glue {

namespace {

// NumPy's boolean scalar is not a bool subclass; it is accepted through its truth value.
bool is_numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  PyObject* module = PyObject_GetAttrString(type, "__module__");
  if (module == nullptr) {
    PyErr_Clear();
    return false;
  }
  bool numpy = PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "numpy") == 0;
  Py_DECREF(module);
  if (!numpy) return false;
  std::string name = type_qualname(object);
  return name == "bool_" || name == "bool";
}

Ref as_index(PyObject* object) {
  if (PyLong_Check(object)) return Ref::borrow(object);
  return Ref::steal(PyNumber_Index(object));
}

}  // namespace

bool Converter<bool>::from_python(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  if (is_numpy_bool(object)) {
    int truth = PyObject_IsTrue(object);
    check(truth);
    return truth == 1;
  }
  raise_cast_error(object, "bool");
}

namespace detail {

long long to_long_long(PyObject* object) {
  Ref index = as_index(object);
  long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
  return value;
}

unsigned long long to_unsigned_long_long(PyObject* object) {
  Ref index = as_index(object);
  // A negative count or size is a wrong value, not an arithmetic overflow.
  static PyObject* const zero = PyLong_FromLong(0);
  if (zero == nullptr) throw PythonErrorSet{};
  const int negative = PyObject_RichCompareBool(index.get(), zero, Py_LT);
  if (negative < 0) throw PythonErrorSet{};
  if (negative == 1) raise(PyExc_ValueError, std::string(kNegative) + ", got " + str_of(index.get()));
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
  return value;
}

std::size_t check_sequence(PyObject* object) {
  if (PyUnicode_Check(object)) raise_type_error(kStrIsNotAList);
  if (!PySequence_Check(object)) raise_cast_error(object, "Sequence");
  Py_ssize_t size = PyObject_Size(object);
  if (size < 0) {
    PyErr_Clear();
    return 0;
  }
  // A reported length is a hint; an absurd one must not become an allocation.
  constexpr Py_ssize_t kMaxReserve = Py_ssize_t{1} << 20;
  return static_cast<std::size_t>(size < kMaxReserve ? size : kMaxReserve);
}

Ref iterate(PyObject* object) { return Ref::steal(PyObject_GetIter(object)); }

Ref next_item(PyObject* iterator) {
  Ref item = Ref::steal_or_null(PyIter_Next(iterator));
  if (!item && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
  return item;
}

}  // namespace detail

std::vector<std::uint8_t> Converter<std::vector<std::uint8_t>>::from_python(PyObject* object) {
  if (PyBytes_Check(object)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    check(PyBytes_AsStringAndSize(object, &data, &size));
    return {reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + size};
  }
  if (PyByteArray_Check(object)) {
    const char* data = PyByteArray_AsString(object);
    Py_ssize_t size = PyByteArray_Size(object);
    return {reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + size};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(detail::check_sequence(object));
  Ref iterator = detail::iterate(object);
  while (Ref item = detail::next_item(iterator.get())) {
    Ref index = as_index(item.get());
    long value = PyLong_AsLong(index.get());
    if (value == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    if (value < 0 || value > 255) raise(PyExc_OverflowError, kOutOfRange);
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

void check_dict(PyObject* object) {
  if (!PyDict_Check(object)) raise_cast_error(object, "dict");
}

}  // namespace vantor::py::glue
