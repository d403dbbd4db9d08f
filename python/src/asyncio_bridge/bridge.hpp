// The asyncio bridge: one process-wide runtime on which every awaitable operation of the module
// runs, and the asyncio future through which each operation's outcome reaches its caller.
//
//   CompletionRequest request = args.get<CompletionRequest>(0);     // copied out first
//   return bridge::spawn_awaitable(operations::complete(client, std::move(request)),
//                                  [](CompletionResponse response) { return glue::to_python(std::move(response)); });
//
// spawn_awaitable is called with the interpreter lock held, from code that runs inside an event
// loop (a coroutine, a callback of the loop):
// - no running loop in the calling thread: asyncio's own RuntimeError, and nothing is started;
// - otherwise the task starts at once on the bridge runtime (whether or not the future is ever
//   awaited) and a new future of the caller's loop is returned.
// The task runs without the interpreter lock and must own everything it uses: no Python object.
// When it ends, its outcome goes to the inbox of the future's loop; the loop is woken once for
// all that gathered there (one loop.call_soon_threadsafe), and on the loop's thread each value
// becomes its future's result with `to_python` (a Result's error becomes the exception of its
// kind, errors.hpp; a Python error that `to_python` raises becomes the future's exception).
// Cancelling the future (task.cancel(), asyncio.wait_for's timeout) cancels the task, which aborts
// the transfer it waits on; nothing is delivered then. A fault that escapes the task (a C++
// exception, never an Error) makes the future raise the bridge's TaskPanic.
//
// Threads: a few runtime workers carry every operation in flight (no thread per call), and one
// waker thread takes the interpreter lock only to wake the loops whose inbox has just got its
// first outcome. Runtime threads never touch a Python object: their log events reach logging from
// the log's delivering thread (core/log.hpp).
//
// Lifetime: the runtime is made on first use. At interpreter exit (an atexit hook) it is shut
// down with the interpreter lock released: operations in flight are cancelled, their transfers
// aborted, the threads joined; later calls raise RuntimeError. A forked child gets a runtime of
// its own on its first call; whatever the parent had in flight stays behind.
#pragma once

#include <Python.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "errors.hpp"
#include "glue/object.hpp"
#include "runtime/runtime.hpp"

namespace vantor::py::bridge {

// The class of the exception a panicking operation delivers (borrowed, lives for the process):
// "_vantor_bridge.TaskPanic", a subclass of Exception.
PyObject* task_panic_class();

namespace detail {

// The Python side of one operation: its future, the loop the future belongs to and, once
// watch_cancellation has run, the future's done callback that cancels the task. Holds up to three
// references, given back with the interpreter lock.
class Target {
 public:
  // asyncio.get_running_loop() and loop.create_future() of the calling thread; either of them
  // raising ends the call with that error. Needs the lock.
  static Target for_running_loop();
  // The same for a loop found already (running_loop_if_any).
  static Target for_loop(glue::Ref loop);

  Target(Target&& other) noexcept;
  Target& operator=(Target&&) = delete;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  // Normally released by the delivery step; a Target dropped elsewhere (a task destroyed at
  // shutdown) takes the lock to give its references back.
  ~Target();

  PyObject* future() const noexcept { return future_; }
  PyObject* loop() const noexcept { return loop_; }
  PyObject* cancel_hook() const noexcept { return cancel_hook_; }
  // Gives the references back. Needs the lock.
  void release() noexcept;

 private:
  Target(PyObject* future, PyObject* loop) noexcept : future_(future), loop_(loop) {}
  friend SpawnHandle& watch_cancellation(Target& target, std::uint64_t generation);

  PyObject* future_ = nullptr;
  PyObject* loop_ = nullptr;
  PyObject* cancel_hook_ = nullptr;
};

// A finished operation waiting in its loop's inbox.
class Completion {
 public:
  explicit Completion(Target target) noexcept : target_(std::move(target)) {}
  virtual ~Completion() = default;

  // Under the lock: the future's result (a new reference); or throws PythonErrorSet with the
  // exception to deliver pending; or returns an empty Ref when the task was cancelled.
  virtual glue::Ref settle() = 0;

  Target& target() noexcept { return target_; }

 private:
  Target target_;
};

class Delivery;

// What a call needs of the bridge: its runtime, the queue finished operations go to, and the
// generation of both (a new one after a fork). Made on first use; needs the lock. RuntimeError
// once the interpreter's exit has shut the bridge down.
struct Current {
  Runtime* runtime;
  Delivery* delivery;
  std::uint64_t generation;
};
Current current();

// Queues a finished operation; any thread, no lock needed.
void submit(Delivery& delivery, std::unique_ptr<Completion> completion) noexcept;

// Registers with future.add_done_callback the cancellation of a task when the future is
// cancelled, and returns the slot for that task's handle, to be filled once it is started (before
// the lock is let go). Delivering the outcome takes the callback off again, so a future that
// finishes runs only its awaiter's callback. Needs the lock.
SpawnHandle& watch_cancellation(Target& target, std::uint64_t generation);

// Raises TaskPanic for a fault that escaped a task.
[[noreturn]] void raise_task_panic(const std::exception_ptr& fault);

template <class T>
struct IsResult : std::false_type {};
template <class V>
struct IsResult<vantor::Result<V>> : std::true_type {};

template <class T, class Convert>
class OutcomeCompletion final : public Completion {
 public:
  OutcomeCompletion(Target target, TaskOutcome<T> outcome, Convert& convert)
      : Completion(std::move(target)), outcome_(std::move(outcome)), convert_(std::move(convert)) {}

  glue::Ref settle() override {
    if (outcome_.exception) {
      if (outcome_.cancelled()) return {};
      raise_task_panic(outcome_.exception);
    }
    auto& value = *outcome_.value;
    if constexpr (IsResult<T>::value) {
      if (!value.ok()) raise_pending(to_python_exception(std::move(value).error()));
      return convert_(std::move(value).value());
    } else {
      return convert_(std::move(value));
    }
  }

 private:
  TaskOutcome<T> outcome_;
  Convert convert_;
};

}  // namespace detail

// An answer that is at hand needs no trip through the runtime (ready_awaitable.hpp):
//
//   bridge::require_running_loop();   // first: with no loop nothing is taken
//   if (auto value = take_if_ready()) return bridge::ready_awaitable([&] { return convert(*value); });
//
// require_running_loop raises asyncio's RuntimeError when the calling thread runs no loop. Needs
// the lock.
void require_running_loop();

namespace detail {
// The pending error as one exception object, its traceback attached (None when there is none).
glue::Ref take_pending_exception();

// The calling thread's running loop, or an empty Ref where none runs. Needs the lock.
glue::Ref running_loop_if_any();

template <class T, class Convert>
glue::Ref spawn_for(Target target, Task<T> task, Convert to_python) {
  detail::Current bridge = detail::current();
  glue::Ref future = glue::Ref::borrow(target.future());
  // Watched before the task starts, so that the callback is in place whenever its outcome comes.
  SpawnHandle& handle = detail::watch_cancellation(target, bridge.generation);
  handle = bridge.runtime->spawn(
      std::move(task), [delivery = bridge.delivery, target = std::move(target),
                        to_python = std::move(to_python)](TaskOutcome<T> outcome) mutable {
        detail::submit(*delivery, std::make_unique<detail::OutcomeCompletion<T, Convert>>(
                                      std::move(target), std::move(outcome), to_python));
      });
  return future;
}

}  // namespace detail

// Starts `task` on the bridge runtime and returns the asyncio future of its outcome (see above).
// `to_python` takes the task's value (the value inside a Result) and returns a glue::Ref; it runs
// under the interpreter lock on the loop's thread and may raise a Python error.
template <class T, class Convert>
glue::Ref spawn_awaitable(Task<T> task, Convert to_python) {
  return detail::spawn_for(detail::Target::for_running_loop(), std::move(task), std::move(to_python));
}

}  // namespace vantor::py::bridge
