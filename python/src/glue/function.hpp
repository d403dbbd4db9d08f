// Module-level functions: built-in function objects bound to the module, declared as records.
//
//   Ref get_model_info(const glue::Args& args) { ... args.get<std::string>(0) ... }
//   Ref get_all_models() { ... }
//
//   const glue::FunctionDef kGetModelInfo = glue::function<&get_model_info>(
//       "get_model_info", "get_model_info(model_id)\n--\n\nGet model info by ID, alias, or raw ID. ...");
//
// A body without `const Args&` takes no arguments (the interpreter rejects any). The parameters
// of one with `const Args&` come from the text signature that begins its docstring. The body
// returns what a method returns (class.hpp).
#pragma once

#include <Python.h>

#include "glue/class.hpp"

namespace vantor::py::glue {

struct FunctionDef {
  const char* name;
  PyCFunction no_arguments = nullptr;
  FastCall with_arguments = nullptr;
  const char* doc = nullptr;
  Signature* signature = nullptr;
};

template <auto Fn>
constexpr FunctionDef function(const char* name, const char* doc) {
  using Entry = detail::MethodEntry<Fn>;
  static_assert(!Entry::kHasReceiver, "a module function has no receiver");
  if constexpr (Entry::kTakesArgs) {
    return FunctionDef{name, nullptr, &Entry::with_arguments, doc, &Entry::signature};
  } else {
    return FunctionDef{name, &Entry::no_arguments, nullptr, doc, nullptr};
  }
}

// A new function object bound to `module`, whose __module__ is the module's __name__.
Ref make_function(const FunctionDef& function, PyObject* module);

}  // namespace vantor::py::glue
