// How the framework raises the error of a body's failed vantor::Result. The framework knows no
// exception classes of its own: the module installs its conversion of core errors once, before
// any bound call can run, and every failed Result goes through it.
//
//   glue::install_core_error_setter(&set_module_error);   // at module initialisation
#pragma once

#include "core/error.hpp"

namespace vantor::py::glue {

// Makes the Python exception for `error` the pending interpreter error. Whatever it throws
// (failing to build the exception) ends the call instead.
using CoreErrorSetter = void (*)(const vantor::Error& error);

void install_core_error_setter(CoreErrorSetter setter) noexcept;

// Sets the pending error for `error` and ends the current guarded call (throws PythonErrorSet).
// Without an installed setter, a Panic: the module was not initialised properly.
[[noreturn]] void raise_core_error(const vantor::Error& error);

}  // namespace vantor::py::glue
