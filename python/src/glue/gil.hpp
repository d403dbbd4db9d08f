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
#pragma once

#include <Python.h>

namespace vantor::py::glue {

class ReleaseGil {
 public:
  ReleaseGil() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() { PyEval_RestoreThread(state_); }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

class AcquireGil {
 public:
  AcquireGil() noexcept : state_(PyGILState_Ensure()) {}
  ~AcquireGil() { PyGILState_Release(state_); }
  AcquireGil(const AcquireGil&) = delete;
  AcquireGil& operator=(const AcquireGil&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace vantor::py::glue
