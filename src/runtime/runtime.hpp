// The asynchronous runtime: one io_context and the threads that run it.
//
//   vantor::Runtime runtime;                                  // multi-threaded, one worker per core
//   Result<CompletionResponse> r = runtime.block_on(provider->complete(request));   // sync caller
//
//   auto handle = runtime.spawn(provider->complete(request),  // async caller
//       [](vantor::TaskOutcome<Result<CompletionResponse>> outcome) { ... });   // on a runtime thread
//   handle.cancel();   // aborts the task, and an HTTP transfer it is waiting on
//
//   co_await vantor::sleep(std::chrono::milliseconds(250));  // inside any Task
//
// Rules:
// - block_on may not be called from a thread that runs a vantor runtime (a worker, or a thread
//   inside a current-thread block_on): it throws std::logic_error instead of deadlocking.
// - A current-thread runtime has no threads of its own; its work, spawned tasks included, only
//   advances while some caller drives it: block_on, wait_until or run_ready. Several threads may
//   wait on it at once; they take turns, one runs handlers (for everyone's tasks) while the others
//   sleep until their own task ends or the turn comes free. A blocking caller therefore does its
//   own I/O, with no hand-over to another thread. The log events of a task reach the sink on the
//   thread that began it, from its wait, whoever ran the handler that emitted them.
// - Destroying a runtime cancels every task still in flight, gives them `shutdown_grace` to
//   unwind (their callbacks see the cancellation), then stops and joins its threads. Tasks that
//   did not finish by then are destroyed without their callbacks being called.
// - fork: a runtime belongs to the process that created it. In a forked child, block_on and
//   spawn on an inherited runtime throw std::logic_error, and destroying it only releases it
//   (its threads do not exist there); create a new Runtime in the child instead.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/task.hpp"

namespace vantor {

namespace log {
class Origin;
}  // namespace log

struct RuntimeOptions {
  enum class Mode { MultiThread, CurrentThread };
  Mode mode = Mode::MultiThread;
  // Worker threads of a multi-threaded runtime; 0 means one per hardware thread.
  std::size_t worker_threads = 0;
  // How long destruction waits for cancelled tasks to unwind.
  std::chrono::milliseconds shutdown_grace{2000};
  // Where the log events of a multi-threaded runtime's workers go: to the sink at once, or to the
  // log's delivering thread (core/log.hpp), for a sink that may wait for the runtime's own work.
  enum class WorkerEvents { ToSink, ToDeliveringThread };
  WorkerEvents worker_events = WorkerEvents::ToSink;
};

// A task's value type, with void carried as std::monostate.
template <class T>
using TaskValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// How a task ended: with its value, or with the exception that escaped it. Cancellation is the
// asio operation_aborted exception; cancelled() tells it from any other.
template <class T>
struct TaskOutcome {
  std::optional<TaskValue<T>> value;
  std::exception_ptr exception;

  bool cancelled() const;
};

// Whether `error` is the asio operation_aborted system_error that cancellation raises.
bool is_cancellation(const std::exception_ptr& error) noexcept;

// This process's id, kept current across fork: glibc no longer caches getpid, and a system call
// on every blocking call is a noticeable part of its cost.
pid_t current_process() noexcept;

namespace detail {

// One task in flight: the executor its coroutine runs on and the signal that cancels it. That
// executor is a strand of its own: on a multi-threaded runtime so that two workers never run its
// steps at once; on a current-thread runtime, whose driver runs one handler at a time for every
// waiting caller, so that the driver can tell whose task a handler is (`runs_here`) and send the
// log events it emits back to the thread that waits for it (`origin`, core/log.hpp).
// A runtime keeps a few ended ones and gives them to its next tasks: the state, its strand and the
// memory its signal keeps for the cancellation handler are then made once, not for every task.
// Each use has a generation of its own, so a handle kept from an earlier use cancels nothing.
class TaskState : public std::enable_shared_from_this<TaskState> {
 public:
  explicit TaskState(boost::asio::io_context& context)
      : strand_(boost::asio::make_strand(context)), executor_(strand_) {}

  const boost::asio::any_io_executor& executor() const noexcept { return executor_; }
  boost::asio::cancellation_slot slot() noexcept { return signal_.slot(); }
  std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }
  // Thread-safe: the signal is emitted on the task's executor, if the task of `generation` still runs.
  void request_cancel(std::uint64_t generation);
  // Whether the calling thread runs one of the task's handlers now.
  bool runs_here() const noexcept { return strand_.running_in_this_thread(); }
  // The thread that began the task, which waits for it; set as it begins.
  log::Origin* origin() const noexcept { return origin_; }

 private:
  friend class RuntimeCore;

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::any_io_executor executor_;
  boost::asio::cancellation_signal signal_;
  std::atomic<std::uint64_t> generation_{0};  // odd while a task uses the state
  std::size_t live_slot_ = 0;                  // its place among the runtime's live tasks
  log::Origin* origin_ = nullptr;
};

// Where block_on finds its task's outcome. Shared with the task's completion, which may outlive a
// block_on call that gave up (a current-thread runtime out of work).
template <class T>
struct BlockResult {
  TaskOutcome<T> outcome;
  std::atomic<bool> ready{false};  // set once `outcome` is written
};

// Runs `task` and hands how it ended to `deliver`, inside the task's own coroutine: the value moves
// straight to its receiver, not on through the spawn's completion handler as well. The value is
// one local, taken from the task's own result; an outcome made up front and filled from the await
// would keep the value's room twice in this frame, which every task in flight keeps.
template <class T, class Deliver>
Task<void> run_and_deliver(Task<T> task, Deliver deliver) {
  bool delivering = false;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      delivering = true;
      deliver(TaskOutcome<T>{std::monostate{}, nullptr});
    } else {
      T value = co_await std::move(task);
      delivering = true;
      deliver(TaskOutcome<T>{std::move(value), nullptr});
    }
  } catch (...) {
    if (delivering) throw;  // the receiver's own fault, not the task's: it is not delivered again
    deliver(TaskOutcome<T>{std::nullopt, std::current_exception()});
  }
}

class RuntimeCore;

// A spawn callback or another handler run by a runtime threw: there is no caller to hand the
// exception to, so it goes to the log (target "vantor::runtime", level Error) with its text.
void report_escaped_exception(std::string_view where, const std::exception_ptr& error) noexcept;

}  // namespace detail

// What the io_context's services (the HTTP engine among them) may know of the runtime running it.
// A current-thread runtime is run by the thread that waits on it: it serves a few blocking callers,
// each reading as fast as it can, rather than many tasks that each may fall behind; and it runs
// one handler at a time (its callers take turns), so its handlers need no strand to keep apart.
class RuntimeTraits : public boost::asio::execution_context::service {
 public:
  inline static boost::asio::execution_context::id id;

  // An io_context that no Runtime runs has the traits of a multi-threaded one.
  explicit RuntimeTraits(boost::asio::execution_context& context, bool run_by_waiting_thread = false)
      : service(context), run_by_waiting_thread_(run_by_waiting_thread) {}

  bool run_by_waiting_thread() const noexcept { return run_by_waiting_thread_; }

  static bool run_by_waiting_thread(boost::asio::execution_context& context) {
    return boost::asio::use_service<RuntimeTraits>(context).run_by_waiting_thread();
  }

 private:
  void shutdown() override {}

  const bool run_by_waiting_thread_;
};

class SpawnHandle {
 public:
  SpawnHandle() = default;
  explicit SpawnHandle(std::shared_ptr<detail::TaskState> state)
      : generation_(state->generation()), state_(std::move(state)) {}

  // Emits a cancellation signal into the task: the operation it awaits (an HTTP transfer, a
  // timer) is aborted and the task ends with the cancellation. Thread-safe, idempotent; does
  // nothing once the task has finished.
  void cancel() const {
    if (state_) state_->request_cancel(generation_);
  }

 private:
  std::uint64_t generation_ = 0;
  std::shared_ptr<detail::TaskState> state_;
};

class Runtime {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  executor_type get_executor() noexcept;
  boost::asio::io_context& context() noexcept;
  const RuntimeOptions& options() const noexcept;

  // Whether the calling thread runs a vantor runtime (any, not only this one).
  static bool on_runtime_thread() noexcept;
  // False in a forked child for a runtime its parent created (see fork above).
  bool belongs_to_this_process() const noexcept;

  // Runs `task` to its end and returns its value; an exception it raised is rethrown here.
  template <class T>
  T block_on(Task<T> task);

  // Starts `task` and returns at once; `on_done(TaskOutcome<T>)` is called on a runtime thread
  // when it ends (on a current-thread runtime: on whichever caller is driving it then).
  template <class T, class Callback>
  SpawnHandle spawn(Task<T> task, Callback on_done);

  // Waits until `done()` holds (true) or `deadline` passes (false). `done` must become true
  // through the end of a task of this runtime (its spawn callback or block_on), which is when
  // waiters look again. On a current-thread runtime the caller drives the runtime meanwhile,
  // taking turns with other waiting callers; the same rule as block_on's applies to the thread.
  bool wait_until(const std::function<bool()>& done,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // On a current-thread runtime nobody drives: runs the handlers that are ready now (a dropped
  // transfer's clean-up, say) unless another caller is driving it already, and returns at once.
  // Does nothing on a multi-threaded runtime or on a runtime thread.
  void run_ready();

 private:
  std::shared_ptr<detail::TaskState> begin_task();  // throws when the runtime is unusable here
  void end_task(const std::shared_ptr<detail::TaskState>& state) noexcept;
  void check_may_block() const;

  std::unique_ptr<detail::RuntimeCore> core_;
};

// Waits `duration` on the calling coroutine's executor; cancellable.
Task<void> sleep(std::chrono::nanoseconds duration);

// ---------------------------------------------------------------------------------------------

template <class T>
bool TaskOutcome<T>::cancelled() const {
  return is_cancellation(exception);
}

template <class T>
T Runtime::block_on(Task<T> task) {
  check_may_block();
  auto state = begin_task();
  auto result = std::make_shared<detail::BlockResult<T>>();
  auto keep = [result](TaskOutcome<T> outcome) {
    result->outcome = std::move(outcome);
    result->ready.store(true, std::memory_order_release);
  };
  boost::asio::co_spawn(state->executor(), detail::run_and_deliver(std::move(task), std::move(keep)),
                        boost::asio::bind_cancellation_slot(state->slot(), [this, state](std::exception_ptr) {
                          end_task(state);  // wakes the waiter
                        }));
  if (!wait_until([&result] { return result->ready.load(std::memory_order_acquire); }))
    throw std::logic_error("vantor: block_on task can never finish: the runtime ran out of work");
  if (result->outcome.exception) std::rethrow_exception(result->outcome.exception);
  if constexpr (!std::is_void_v<T>) return std::move(*result->outcome.value);
}

template <class T, class Callback>
SpawnHandle Runtime::spawn(Task<T> task, Callback on_done) {
  auto state = begin_task();
  auto deliver = [on_done = std::move(on_done)](TaskOutcome<T> outcome) mutable {
    try {
      on_done(std::move(outcome));
    } catch (...) {
      detail::report_escaped_exception("a spawned task's callback", std::current_exception());
    }
  };
  // Ended after the callback, so that waiters woken by the end see what it did; also when it threw
  // (a bug of its own, reported to the log), which must not leave the task registered and hold up
  // shutdown.
  boost::asio::co_spawn(state->executor(), detail::run_and_deliver(std::move(task), std::move(deliver)),
                        boost::asio::bind_cancellation_slot(state->slot(),
                                                            [this, state](std::exception_ptr) { end_task(state); }));
  return SpawnHandle(std::move(state));
}

}  // namespace vantor
