#include "errors.hpp"

#include <array>
#include <cstdio>

#include "glue/core_error.hpp"
#include "glue/guard.hpp"
#include "glue/object.hpp"

namespace vantor::py {

namespace {

struct ExceptionRecord {
  const char* qualified_name;
  const char* doc;
};

constexpr std::array<ExceptionRecord, kModuleExceptionCount> kExceptions = {{
    {"vantor.VantorError", "Base exception for Vantor errors."},
    {"vantor.ProviderNotFoundError", "Provider not found or not configured."},
    {"vantor.ConfigurationError", "Provider configuration error."},
    {"vantor.AuthenticationError", "Authentication error (invalid or missing API key)."},
    {"vantor.RateLimitError", "Rate limit exceeded. Check retry_after_seconds attribute."},
    {"vantor.InvalidRequestError", "Request validation error."},
    {"vantor.ModelNotFoundError", "Model not found or not supported."},
    {"vantor.ContentFilteredError", "Content moderation triggered."},
    {"vantor.ContextLengthError", "Context length exceeded."},
    {"vantor.NetworkError", "Network/HTTP error."},
    {"vantor.StreamError", "Streaming error."},
    {"vantor.TimeoutError", "Request timed out."},
    {"vantor.ServerError", "Server error from the provider. Check status attribute."},
    {"vantor.NotSupportedError", "Feature not supported by the provider."},
}};

// The module is initialised once per process, so its classes live in process-wide cells.
std::array<PyObject*, kModuleExceptionCount> g_exception_classes{};

constexpr const char* kRetryAfterAttribute = "retry_after_seconds";
constexpr const char* kStatusAttribute = "status";

[[noreturn]] void creation_failed() {
  std::string message = "Failed to initialize new exception type.";
  if (glue::Ref error = glue::take_pending_exception()) {
    if (PyObject* text = PyObject_Str(error.get())) {
      if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, nullptr)) message += std::string(" ") + utf8;
      Py_DECREF(text);
    }
  }
  PyErr_Clear();
  throw glue::Panic(message);
}

// The attributes every instance answers: None on the root class, set per instance when known.
glue::Ref root_class_dict() {
  glue::Ref dict = glue::Ref::steal(PyDict_New());
  glue::check(PyDict_SetItemString(dict.get(), kRetryAfterAttribute, Py_None));
  glue::check(PyDict_SetItemString(dict.get(), kStatusAttribute, Py_None));
  return dict;
}

PyObject* create_exception_class(ExceptionClass exception) {
  const auto index = static_cast<std::size_t>(exception);
  glue::Ref dict;
  // RuntimeError rather than Exception: errors inside a stream were RuntimeErrors before they had
  // classes of their own, and handlers written for that keep catching them.
  glue::Ref bases;
  PyObject* base = PyExc_RuntimeError;
  if (exception == ExceptionClass::VantorError) {
    dict = root_class_dict();
  } else {
    base = exception_class(ExceptionClass::VantorError);
  }
  // A timeout is also the built-in TimeoutError, so `except TimeoutError` around asyncio code
  // catches it whether or not the name was imported from vantor.
  if (exception == ExceptionClass::TimeoutError) {
    bases = glue::Ref::steal(PyTuple_Pack(2, base, PyExc_TimeoutError));
    if (!bases) creation_failed();
    base = bases.get();
  }
  PyObject* created = PyErr_NewExceptionWithDoc(kExceptions[index].qualified_name, kExceptions[index].doc, base,
                                                dict.get());
  if (created == nullptr) creation_failed();
  return created;
}

// Whole seconds plus the nanoseconds, as the retry-after time reads in messages and attributes.
double seconds_of(Error::Duration duration) {
  const auto nanos = duration.count();
  return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

// One digit after the point, ties to even on the exact binary value ("%.1f" does exactly that).
std::string one_decimal(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

}  // namespace

PyObject* exception_class(ExceptionClass exception) {
  PyObject*& cell = g_exception_classes.at(static_cast<std::size_t>(exception));
  if (cell == nullptr) {
    PyObject* created = create_exception_class(exception);
    // Creating a class can run Python code that lets another thread in: the first one stored wins.
    if (cell == nullptr) {
      cell = created;
    } else {
      Py_DECREF(created);
    }
  }
  return cell;
}

const char* exception_name(ExceptionClass exception) {
  const char* qualified = kExceptions.at(static_cast<std::size_t>(exception)).qualified_name;
  return qualified + sizeof("vantor.") - 1;
}

PendingPythonError to_python_exception(Error error) {
  PendingPythonError pending;
  std::string payload = error.message();
  switch (error.kind()) {
    case ErrorKind::ProviderNotFound: pending.exception = ExceptionClass::ProviderNotFoundError; break;
    case ErrorKind::Configuration: pending.exception = ExceptionClass::ConfigurationError; break;
    case ErrorKind::Authentication: pending.exception = ExceptionClass::AuthenticationError; break;
    case ErrorKind::RateLimited:
      pending.exception = ExceptionClass::RateLimitError;
      if (auto retry_after = error.retry_after()) {
        pending.retry_after_seconds = seconds_of(*retry_after);
        payload += " (retry after " + one_decimal(*pending.retry_after_seconds) + "s)";
      }
      break;
    case ErrorKind::InvalidRequest: pending.exception = ExceptionClass::InvalidRequestError; break;
    case ErrorKind::ModelNotFound: pending.exception = ExceptionClass::ModelNotFoundError; break;
    case ErrorKind::ContentFiltered: pending.exception = ExceptionClass::ContentFilteredError; break;
    case ErrorKind::ContextLengthExceeded: pending.exception = ExceptionClass::ContextLengthError; break;
    case ErrorKind::Network: pending.exception = ExceptionClass::NetworkError; break;
    case ErrorKind::Json:
      // A reply that cannot be read is a failure of the call like any other, for the handlers
      // written for the library's errors.
      pending.exception = ExceptionClass::VantorError;
      payload = "JSON error: " + payload;
      break;
    case ErrorKind::Stream: pending.exception = ExceptionClass::StreamError; break;
    case ErrorKind::Timeout:
      pending.exception = ExceptionClass::TimeoutError;
      payload = "Request timed out";
      break;
    case ErrorKind::Server:
      pending.exception = ExceptionClass::ServerError;
      payload = "Server error (" + std::to_string(error.status().value_or(0)) + "): " + payload;
      break;
    case ErrorKind::NotSupported: pending.exception = ExceptionClass::NotSupportedError; break;
    case ErrorKind::Other: pending.exception = ExceptionClass::VantorError; break;
  }
  pending.status = error.status();
  if (error.kind() == ErrorKind::Server && !pending.status) pending.status = 0;
  pending.message = std::move(payload);
  return pending;
}

PendingPythonError to_python_stream_exception(Error error) {
  if (error.kind() != ErrorKind::Json) return to_python_exception(std::move(error));
  // A stream piece that does not decode is the stream's fault, and must reach handlers written
  // for the stream's errors.
  return {.exception = ExceptionClass::StreamError, .message = "JSON error: " + error.message()};
}

glue::Ref exception_instance(PendingPythonError error) {
  PyObject* type = exception_class(error.exception);
  // A payload quoted from a server may hold bytes that are not UTF-8; the error must still arrive.
  glue::Ref message = glue::Ref::steal(
      PyUnicode_DecodeUTF8(error.message.data(), static_cast<Py_ssize_t>(error.message.size()), "replace"));
  glue::Ref instance = glue::Ref::steal(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
  if (error.retry_after_seconds) {
    glue::Ref seconds = glue::Ref::steal(PyFloat_FromDouble(*error.retry_after_seconds));
    glue::check(PyObject_SetAttrString(instance.get(), kRetryAfterAttribute, seconds.get()));
  }
  if (error.status) {
    glue::Ref status = glue::Ref::steal(PyLong_FromUnsignedLong(*error.status));
    glue::check(PyObject_SetAttrString(instance.get(), kStatusAttribute, status.get()));
  }
  return instance;
}

void set_python_error(PendingPythonError error) {
  PyObject* type = exception_class(error.exception);
  glue::Ref instance = exception_instance(std::move(error));
  PyErr_SetObject(type, instance.get());
}

void raise_pending(PendingPythonError error) {
  set_python_error(std::move(error));
  throw glue::PythonErrorSet{};
}

void raise_error(const Error& error) { raise_pending(to_python_exception(error)); }

void install_glue_error_conversion() noexcept {
  glue::install_core_error_setter([](const Error& error) { set_python_error(to_python_exception(error)); });
}

}  // namespace vantor::py
