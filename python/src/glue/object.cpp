#include "glue/object.hpp"

#include "glue/gil.hpp"

namespace vantor::py::glue {

void Ref::throw_pending() {
  if (PyErr_Occurred() == nullptr) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  throw PythonErrorSet{};
}

Ref take_pending_exception() noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref::steal_or_null(value);
}

void restore_exception(Ref exception) noexcept {
  if (!exception) return;
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception.get()));
  Py_INCREF(type);
  PyObject* traceback = PyException_GetTraceback(exception.get());  // new reference or null
  PyErr_Restore(type, exception.release(), traceback);
}

void raise(PyObject* exception_type, std::string_view message) {
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (text != nullptr) {
    PyErr_SetObject(exception_type, text);
    Py_DECREF(text);
  }
  throw PythonErrorSet{};
}

std::string type_qualname(PyObject* object) {
  PyObject* name = PyType_GetQualName(Py_TYPE(object));
  if (name == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name, &size);
  std::string result = data != nullptr ? std::string(data, static_cast<std::size_t>(size))
                                       : std::string("<failed to extract type name>");
  if (data == nullptr) PyErr_Clear();
  Py_DECREF(name);
  return result;
}

void raise_cast_error(PyObject* object, std::string_view expected) {
  std::string message(1, '\'');
  message += type_qualname(object);
  message += "' object cannot be cast as '";
  message += expected;
  message += "'";
  raise_type_error(message);
}

std::string_view utf8_view(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) Ref::throw_pending();
  return {data, static_cast<std::size_t>(size)};
}

std::string str_of(PyObject* object) {
  Ref text = Ref::steal(PyObject_Str(object));
  return std::string(utf8_view(text.get()));
}

Ref call_method(PyObject* object, const char* name, std::initializer_list<PyObject*> arguments) {
  Ref method = Ref::steal(PyObject_GetAttrString(object, name));
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(arguments.size())));
  Py_ssize_t index = 0;
  for (PyObject* argument : arguments) {
    Py_INCREF(argument);
    PyTuple_SetItem(tuple.get(), index++, argument);
  }
  return Ref::steal(detail::parking_ended_thread([&] { return PyObject_Call(method.get(), tuple.get(), nullptr); }));
}

Ref import_module(const char* name) {
  return Ref::steal(detail::parking_ended_thread([name] { return PyImport_ImportModule(name); }));
}

}  // namespace vantor::py::glue
