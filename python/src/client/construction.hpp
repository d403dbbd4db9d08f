// The steps every blocking client construction shares: its own runtime, the `retry_config`
// argument, and the final build of the core client.
#pragma once

#include <Python.h>

#include <memory>

#include "client/builder.hpp"
#include "client/client.hpp"
#include "runtime/runtime.hpp"

namespace vantor::py {

// A new multi-threaded runtime; RuntimeError with the system's text when it cannot be made.
std::shared_ptr<Runtime> make_client_runtime();

// `retry_config` as the constructors take it (null: not given): None gives the production
// preset, False no retrying, a RetryConfig its values; anything else raises
// TypeError "retry_config must be RetryConfig, False, or None".
ClientBuilder apply_retry_config(ClientBuilder builder, PyObject* retry_config);

// Builds the core client on `runtime` with the interpreter lock released; a refusal (such as
// "No providers configured") raises ValueError with its display text.
SharedClient build_client(Runtime& runtime, ClientBuilder builder);

}  // namespace vantor::py
