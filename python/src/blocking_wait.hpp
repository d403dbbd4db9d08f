// The wait of every blocking method: run a task on a runtime to its end while the interpreter
// lock is released, yet let Ctrl-C through.
//
//   CompletionRequest request = args.get<CompletionRequest>(0);        // copied out first
//   Result<CompletionResponse> answer =
//       wait_interruptibly(*runtime, operations::complete(client, std::move(request)));
//
// Called with the interpreter lock held; returns with it held. On the main thread the wait is cut
// into short slices, and between them the lock is taken back to run pending signal handlers: when
// one raises (KeyboardInterrupt), the task is cancelled, which aborts the transfer it waits on,
// and the handler's exception ends the call (PythonErrorSet). Other threads receive no signals and
// simply wait. Nothing Python-owned may be touched by the task.
//
// The clients' runtimes are current-thread ones: the waiting thread runs the call's I/O itself
// (threads waiting at once take turns), so a call pays no hand-over to another thread.
#pragma once

#include <Python.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "errors.hpp"
#include "glue/gil.hpp"
#include "glue/object.hpp"
#include "runtime/runtime.hpp"

namespace vantor::py {

// How often a waiting main thread looks for pending signals.
inline constexpr std::chrono::milliseconds kSignalCheckInterval{50};

// Whether the calling thread is the interpreter's main thread, the one that runs signal handlers.
// Needs the interpreter lock.
bool on_main_thread();

// How long a cancelled call waits for its task to unwind (on a current-thread runtime the call
// itself runs that unwinding, which aborts the transfer).
inline constexpr std::chrono::milliseconds kCancelUnwindLimit{1000};

namespace detail {

template <class T>
struct WaitState {
  std::optional<TaskOutcome<T>> outcome;
  std::atomic<bool> finished{false};  // set once `outcome` is written
};

// A wait's state, shared with its task's callback, which may outlive a wait given up on. A
// thread's waits one after another use one state: once the task that shared it has ended and let
// go of its callback, nothing else refers to it. (What the last wait moved out of it stays until
// the next one.)
template <class T>
std::shared_ptr<WaitState<T>> fresh_wait_state() {
  thread_local std::shared_ptr<WaitState<T>> kept;
  if (kept && kept.use_count() == 1) {
    kept->outcome.reset();
    kept->finished.store(false, std::memory_order_relaxed);
  } else {
    kept = std::make_shared<WaitState<T>>();
  }
  return kept;
}

}  // namespace detail

template <class T>
T wait_interruptibly(Runtime& runtime, Task<T> task) {
  // A runtime thread waiting for its own runtime could starve it; refuse as block_on does, as a
  // library error. (Log handlers never run there: their records come on the caller's thread or on
  // the log's delivering thread.)
  if (Runtime::on_runtime_thread())
    raise_error(Error::other("A blocking call cannot be made on a thread that runs vantor's own work: make it from "
                             "another thread"));
  // What a forked child inherited runs on the parent's sockets and threads (a stream opened
  // before the fork, say): nothing of it can go on here.
  if (!runtime.belongs_to_this_process())
    raise_error(Error::other("This object was made before the process forked and cannot be used in the child: "
                             "create it after forking"));
  std::shared_ptr<detail::WaitState<T>> state = detail::fresh_wait_state<T>();
  SpawnHandle handle = runtime.spawn(std::move(task), [state](TaskOutcome<T> outcome) {
    state->outcome.emplace(std::move(outcome));
    state->finished.store(true, std::memory_order_release);
  });
  auto finished = [&state] { return state->finished.load(std::memory_order_acquire); };
  const bool watch_signals = on_main_thread();
  for (;;) {
    bool done = false;
    {
      glue::ReleaseGil unlocked;
      if (watch_signals) {
        done = runtime.wait_until(finished, std::chrono::steady_clock::now() + kSignalCheckInterval);
      } else {
        done = runtime.wait_until(finished);
      }
    }
    if (done) break;
    if (PyErr_CheckSignals() != 0) {
      // The task owns everything it uses. Cancelled, it aborts its transfer as it unwinds.
      handle.cancel();
      {
        glue::ReleaseGil unlocked;
        runtime.wait_until(finished, std::chrono::steady_clock::now() + kCancelUnwindLimit);
      }
      throw glue::PythonErrorSet{};
    }
  }
  TaskOutcome<T>& outcome = *state->outcome;
  if (outcome.exception) std::rethrow_exception(outcome.exception);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace vantor::py
