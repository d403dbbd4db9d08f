// The steps every client construction shares, blocking and asynchronous alike: the builder that
// the constructor's arguments or the environment describe, the `retry_config` argument, the
// client's own runtime, and the final build of the core client.
#pragma once

#include <Python.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "client/builder.hpp"
#include "client/client.hpp"
#include "runtime/runtime.hpp"

namespace vantor::py {

// A new multi-threaded runtime; raises as raise_runtime_failure when it cannot be made.
std::shared_ptr<Runtime> make_client_runtime();

// A runtime that could not be made: NetworkError naming the shortage when the process is out of
// file descriptors (its io_context's eventfd), as a transfer's error does; otherwise RuntimeError
// with the system's text.
[[noreturn]] void raise_runtime_failure(const std::exception& failure);

// The runtime a blocking client's calls wait on. In a forked child the one inherited from the
// parent (its sockets, transfers and locks are the parent's) is let go of for a new one, so that
// a client made before a fork works in the child as the async client does. Needs the
// interpreter lock, which orders the renewal against other calls.
Runtime& client_runtime_of_this_process(std::shared_ptr<Runtime>& runtime);

// `retry_config` as the constructors take it (null: not given): None gives the production
// preset, False no retrying, a RetryConfig its values; anything else raises
// TypeError "retry_config must be RetryConfig, False, or None".
ClientBuilder apply_retry_config(ClientBuilder builder, PyObject* retry_config);

// The builder of `providers` (a dict already checked, or null when not given) walked in its own
// order, one registration per entry, then `default_provider` and the retry rule. Queued providers
// read their settings through the builder's environment, where the entries may have put theirs.
ClientBuilder builder_from_arguments(PyObject* providers, std::optional<std::string> default_provider,
                                     PyObject* retry_config);

// from_env's builder: the environment registrations in their fixed order, then the retry rule.
ClientBuilder builder_from_environment(PyObject* retry_config);

// Builds the core client on `runtime` with the interpreter lock released; a refusal (such as
// "No providers configured") raises ValueError with its display text.
SharedClient build_client(Runtime& runtime, ClientBuilder builder);

}  // namespace vantor::py
