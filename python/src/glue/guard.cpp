#include "glue/guard.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace vantor::py::glue {

namespace {

// Held for the life of the process, like every class the module creates.
PyObject* g_panic_exception = nullptr;

constexpr const char* kGenericPanic = "a panic occurred in native code";

[[noreturn]] void abort_at_boundary() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

void set_panic(const char* message) noexcept {
  PyObject* panic_class = panic_exception_class();
  if (panic_class == nullptr) {
    // Creating the class failed; its error is pending and is what the caller sees.
    if (PyErr_Occurred() == nullptr) abort_at_boundary();
    return;
  }
  PyErr_SetString(panic_class, message);
}

}  // namespace

PyObject* panic_exception_class() noexcept {
  if (g_panic_exception == nullptr) {
    PyObject* created = PyErr_NewExceptionWithDoc(
        "_vantor_glue.PanicException",
        "A fault inside the native code that abandoned the call. Derives from BaseException, "
        "so `except Exception` does not catch it.",
        PyExc_BaseException, nullptr);
    if (created == nullptr) return nullptr;
    // Creating a class can run Python code; another thread may have stored one meanwhile.
    if (g_panic_exception == nullptr) {
      g_panic_exception = created;
    } else {
      Py_DECREF(created);
    }
  }
  return g_panic_exception;
}

namespace detail {

void restore_current_exception() noexcept {
  try {
    try {
      throw;
    } catch (const PythonErrorSet&) {
      if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      }
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::exception& fault) {
      set_panic(fault.what()[0] != '\0' ? fault.what() : kGenericPanic);
    } catch (...) {
      set_panic(kGenericPanic);
    }
  } catch (...) {
    abort_at_boundary();
  }
}

}  // namespace detail

}  // namespace vantor::py::glue
