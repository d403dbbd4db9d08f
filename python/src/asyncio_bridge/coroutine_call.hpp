// What an operation of the asynchronous client returns: a coroutine to asyncio, as the stub's
// `async def` promises (create_task, TaskGroup, ensure_future and asyncio.run take it), whose
// outcome is the operation's bridge future (bridge.hpp); `await` goes straight to that future, as
// fast as awaiting the future itself.
//
//   CompletionRequest request = args.get<CompletionRequest>(0);     // copied out first
//   return bridge::spawn_coroutine(operations::complete(client, std::move(request)), convert);
//
// Called inside a running loop, the operation starts at once, whether or not the coroutine is ever
// awaited or stepped. Called where no loop runs (`asyncio.run(client.complete(request))` makes the
// call before its loop), it starts when it is first awaited or stepped, on the loop that does so.
// The coroutine has `send`, `throw` and `close` (so collections.abc.Coroutine counts it as one) and
// steps the future's own iterator: a task that drives it waits on the future itself. `throw` and
// `close` give the operation up, as leaving a coroutine would: the future is cancelled (which
// cancels the operation and its transfer) unless it is done, and an operation not started yet is
// dropped. Needs the lock.
#pragma once

#include <Python.h>

#include <memory>
#include <utility>

#include "asyncio_bridge/bridge.hpp"
#include "glue/object.hpp"

namespace vantor::py::bridge {

namespace detail {

// An operation waiting for a loop to start on.
class StartLater {
 public:
  virtual ~StartLater() = default;
  // Starts it on the calling thread's running loop and returns its future.
  virtual glue::Ref start() = 0;
};

template <class T, class Convert>
class StartTaskLater final : public StartLater {
 public:
  StartTaskLater(Task<T> task, Convert to_python) : task_(std::move(task)), to_python_(std::move(to_python)) {}
  glue::Ref start() override {
    Target target = Target::for_running_loop();  // first: without a loop the task stays here
    return spawn_for(std::move(target), std::move(task_), std::move(to_python_));
  }

 private:
  Task<T> task_;
  Convert to_python_;
};

glue::Ref started_coroutine(glue::Ref future);
glue::Ref coroutine_to_start(std::unique_ptr<StartLater> start);

}  // namespace detail

template <class T, class Convert>
glue::Ref spawn_coroutine(Task<T> task, Convert to_python) {
  if (glue::Ref loop = detail::running_loop_if_any()) {
    return detail::started_coroutine(
        detail::spawn_for(detail::Target::for_loop(std::move(loop)), std::move(task), std::move(to_python)));
  }
  return detail::coroutine_to_start(
      std::make_unique<detail::StartTaskLater<T, Convert>>(std::move(task), std::move(to_python)));
}

}  // namespace vantor::py::bridge
