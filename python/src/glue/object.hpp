// Owned Python references and the one way a failed interpreter call leaves C++ code.
//
// Inside a guarded call (see guard.hpp) code never returns error sentinels by hand: a failed
// interpreter call is turned into `throw PythonErrorSet{}` while the error stays pending in the
// interpreter, and the guard hands it back to Python. `Ref` owns one reference and gives it back
// on every path, so a throw never leaks.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vantor::py::glue {

// Thrown when the interpreter's error indicator is set and the current call must end with it.
// Deliberately not a std::exception: the guard tells it apart from a C++ fault.
struct PythonErrorSet {};

// One owned (strong) reference, or none.
class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  // Takes over a new reference; a null result of an interpreter call throws PythonErrorSet.
  static Ref steal(PyObject* object) {
    if (object == nullptr) throw_pending();
    return Ref(object);
  }
  // Takes over a new reference that may be null without an error (e.g. PyIter_Next at the end).
  static Ref steal_or_null(PyObject* object) noexcept { return Ref(object); }
  // Adds a reference to a borrowed object.
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }
  static Ref none() noexcept { return borrow(Py_None); }

  PyObject* get() const noexcept { return object_; }
  // Hands the reference to the caller (for returning to the interpreter).
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Ends the current call with the pending interpreter error; when an interpreter call failed
  // without setting one, with SystemError, as the interpreter itself would.
  [[noreturn]] static void throw_pending();

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

// Takes the pending error out of the interpreter as one exception object, its traceback
// attached; none when no error is pending. Leaves no error pending.
Ref take_pending_exception() noexcept;

// Makes a taken exception (see take_pending_exception) the pending error again.
void restore_exception(Ref exception) noexcept;

// Checks the result of an interpreter call that returns -1 on failure.
inline void check(int status) {
  if (status == -1) Ref::throw_pending();
}

// Sets `exception_type(message)` as the pending error and ends the current call.
[[noreturn]] void raise(PyObject* exception_type, std::string_view message);
[[noreturn]] inline void raise_type_error(std::string_view message) { raise(PyExc_TypeError, message); }

// The wrong-class TypeError: "'<type of object>' object cannot be cast as '<expected>'".
[[noreturn]] void raise_cast_error(PyObject* object, std::string_view expected);

// The `__qualname__` of the object's type, or "<failed to extract type name>".
std::string type_qualname(PyObject* object);

// UTF-8 text of a `str` (or subclass) object; an unencodable string throws the interpreter's error.
std::string_view utf8_view(PyObject* text);

// str(object) as UTF-8; any failure throws.
std::string str_of(PyObject* object);

// object.<name>(*arguments) with no keywords (arguments are borrowed).
Ref call_method(PyObject* object, const char* name, std::initializer_list<PyObject*> arguments = {});

// import <name>
Ref import_module(const char* name);

}  // namespace vantor::py::glue
