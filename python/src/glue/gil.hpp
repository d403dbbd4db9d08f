// Scoped release and acquisition of the interpreter lock.
//
// Release it around every blocking wait, after all Python arguments are copied into C++ values,
// and touch no Python object until the guard is gone:
//
//   CompletionRequest request = args.get<CompletionRequest>(0);   // copied out first
//   Result<CompletionResponse> result = [&] {
//     glue::ReleaseGil unlocked;
//     return runtime.block_on(client.complete(std::move(request)));
//   }();
//
// Threads the interpreter did not start (runtime workers) take the lock with AcquireGil.
//
// At exit the interpreter ends a thread that asks for the lock once it is finalizing (a daemon
// thread back from a blocking call): up to 3.13 with pthread_exit, whose unwinding would run the
// C++ frames above without the lock, through noexcept ones that end the process. Such a thread
// is parked for good instead, holding nothing, as CPython 3.14 itself does; the process exits
// with its own status.
#pragma once

#include <Python.h>

namespace vantor::py::glue {

namespace detail {
// PyEval_RestoreThread and PyGILState_Ensure, parking a thread the interpreter ends meanwhile.
void take_back(PyThreadState* state) noexcept;
PyGILState_STATE ensure_taken() noexcept;
// Waits until the process ends. For a thread that the interpreter ended.
[[noreturn]] void park_ended_thread() noexcept;
// Inside a catch-all: whether what is caught is the interpreter's ending of the thread, where
// the C++ runtime has no type to catch it by.
bool unwinding_ended_thread() noexcept;
// Makes an interpreter call that runs Python code, which may give up the lock and be ended on
// taking it back: the thread is parked right there, before the C++ frames above it would unwind
// (and drop their references) without the lock.
template <class Call>
PyObject* parking_ended_thread(Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    park_ended_thread();  // only the forced unwind leaves the interpreter's C functions
  }
}
}  // namespace detail

class ReleaseGil {
 public:
  ReleaseGil() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() { detail::take_back(state_); }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

class AcquireGil {
 public:
  AcquireGil() noexcept : state_(detail::ensure_taken()) {}
  ~AcquireGil() { PyGILState_Release(state_); }
  AcquireGil(const AcquireGil&) = delete;
  AcquireGil& operator=(const AcquireGil&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace vantor::py::glue
