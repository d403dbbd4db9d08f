#include "async_client/bridge.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glue/gil.hpp"
#include "glue/guard.hpp"

namespace vantor::py::bridge {

namespace {

// ---- process-wide state
//
// Changed only by threads that hold the interpreter lock; that also keeps it consistent across
// fork(), which happens on such a thread. `g_closing` is read by the delivery thread too. The
// runtime and the delivery thread are ended by the exit hook, never by static destructors (which
// would run after the interpreter, or in a forked child that does not own them).

Runtime* g_runtime = nullptr;
detail::Delivery* g_delivery = nullptr;
pid_t g_owner = 0;                       // the process that made g_runtime
std::uint64_t g_generation = 0;          // of g_runtime; 0 when there is none
std::uint64_t g_generations_made = 0;
bool g_exit_hook_registered = false;
std::atomic<bool> g_closing{false};      // the interpreter is exiting: deliver nothing more
std::atomic<bool> g_python_gone{false};  // past the exit hook: never take the lock again

PyObject* g_task_panic = nullptr;

constexpr std::chrono::milliseconds kShutdownGrace{1000};
// Finished operations delivered per hold of the interpreter lock before other threads get a turn.
constexpr std::size_t kDeliveriesPerHold = 256;

bool generation_live(std::uint64_t generation) {
  return generation != 0 && generation == g_generation && g_owner == ::getpid();
}

// Two workers: every transfer's network work runs on the HTTP engine's one strand, so a second
// thread only decodes beside it. More threads measured no faster with 1,000 streams in flight, and
// each one's malloc arena grows the process (buffers are freed on the interpreter's thread).
std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 2); }

// ---- Python objects used on every call, looked up once

enum class Settle : long { Result = 0, Exception = 1, Cancel = 2 };

PyObject* settle_future_entry(PyObject* /*unused*/, PyObject* const* args, Py_ssize_t count);
PyObject* cancel_task_entry(PyObject* hook, PyObject* future);
PyObject* shutdown_entry(PyObject* /*unused*/, PyObject* /*unused*/);

PyMethodDef kSettleFuture = {"_settle_future", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&settle_future_entry)),
                             METH_FASTCALL, "Completes a bridge future on its loop unless it is already done."};
PyMethodDef kCancelTask = {"_cancel_task", &cancel_task_entry, METH_O,
                           "Cancels the operation behind a future that was cancelled."};
PyMethodDef kShutdown = {"_shutdown_bridge", &shutdown_entry, METH_NOARGS,
                         "Stops the asynchronous bridge at interpreter exit."};

struct PythonNames {
  PyObject* get_running_loop;
  PyObject* copy_context;
  PyObject* settle_future;
  PyObject* context_keyword;
};

const PythonNames& python_names() {
  static PythonNames names = [] {
    glue::Ref asyncio = glue::import_module("asyncio");
    glue::Ref contextvars = glue::import_module("contextvars");
    return PythonNames{
        glue::Ref::steal(PyObject_GetAttrString(asyncio.get(), "get_running_loop")).release(),
        glue::Ref::steal(PyObject_GetAttrString(contextvars.get(), "copy_context")).release(),
        glue::Ref::steal(PyCFunction_NewEx(&kSettleFuture, nullptr, nullptr)).release(),
        glue::Ref::steal(PyUnicode_FromString("context")).release(),
    };
  }();
  return names;
}

// future.cancelled(); an error there is reported and counts as not cancelled.
bool is_cancelled(PyObject* future) {
  PyObject* answer = PyObject_CallMethod(future, "cancelled", nullptr);
  if (answer == nullptr) {
    PyErr_WriteUnraisable(future);
    return false;
  }
  int cancelled = PyObject_IsTrue(answer);
  Py_DECREF(answer);
  if (cancelled < 0) {
    PyErr_WriteUnraisable(future);
    return false;
  }
  return cancelled == 1;
}

// The pending error as one exception object, its traceback attached.
glue::Ref take_pending_exception() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  if (value == nullptr) return glue::Ref::none();
  return glue::Ref::steal(value);
}

}  // namespace

glue::Ref running_loop_future() {
  glue::Ref loop = glue::Ref::steal(PyObject_CallNoArgs(python_names().get_running_loop));
  return glue::call_method(loop.get(), "create_future");
}

PyObject* task_panic_class() {
  if (g_task_panic == nullptr) {
    g_task_panic = PyErr_NewExceptionWithDoc(
        "_vantor_bridge.TaskPanic",
        "An asynchronous operation failed inside the native code (a fault, not a provider error).",
        PyExc_Exception, nullptr);
    if (g_task_panic == nullptr) glue::Ref::throw_pending();
  }
  return g_task_panic;
}

namespace detail {

// ---- Target

Target Target::for_running_loop() {
  const PythonNames& names = python_names();
  glue::Ref loop = glue::Ref::steal(PyObject_CallNoArgs(names.get_running_loop));
  glue::Ref context = glue::Ref::steal(PyObject_CallNoArgs(names.copy_context));
  glue::Ref future = glue::call_method(loop.get(), "create_future");
  return Target(future.release(), loop.release(), context.release());
}

Target::Target(Target&& other) noexcept
    : future_(std::exchange(other.future_, nullptr)),
      loop_(std::exchange(other.loop_, nullptr)),
      context_(std::exchange(other.context_, nullptr)) {}

Target::~Target() {
  if (future_ == nullptr || g_python_gone.load()) return;  // after exit: left to the process's end
  glue::AcquireGil locked;
  release();
}

void Target::release() noexcept {
  Py_CLEAR(future_);
  Py_CLEAR(loop_);
  Py_CLEAR(context_);
}

void finish_future(PyObject* future, glue::Ref value) {
  if (value) {
    glue::call_method(future, "set_result", {value.get()});
    return;
  }
  glue::Ref exception = take_pending_exception();
  glue::call_method(future, "set_exception", {exception.get()});
}

// ---- delivery

namespace {

// loop.call_soon_threadsafe(_settle_future, future, how, value, context=<the call's context>).
void schedule(Target& target, Settle how, PyObject* value) {
  const PythonNames& names = python_names();
  glue::Ref method = glue::Ref::steal(PyObject_GetAttrString(target.loop(), "call_soon_threadsafe"));
  glue::Ref how_number = glue::Ref::steal(PyLong_FromLong(static_cast<long>(how)));
  glue::Ref arguments =
      glue::Ref::steal(PyTuple_Pack(4, names.settle_future, target.future(), how_number.get(), value));
  glue::Ref keywords = glue::Ref::steal(PyDict_New());
  glue::check(PyDict_SetItem(keywords.get(), names.context_keyword, target.context()));
  glue::Ref handle = glue::Ref::steal(PyObject_Call(method.get(), arguments.get(), keywords.get()));
}

bool loop_closed(PyObject* loop) {
  PyObject* answer = PyObject_CallMethod(loop, "is_closed", nullptr);
  if (answer == nullptr) {
    PyErr_Clear();
    return false;
  }
  bool closed = PyObject_IsTrue(answer) == 1;
  Py_DECREF(answer);
  return closed;
}

// Under the lock, on the delivery thread.
void deliver(Completion& completion) {
  Target& target = completion.target();
  if (g_closing.load() || is_cancelled(target.future())) {
    target.release();
    return;
  }
  PyObject* result = glue::call_guarded<PyObject*>(nullptr, [&] { return completion.settle().release(); });
  glue::Ref value = glue::Ref::steal_or_null(result);
  Settle how = Settle::Result;
  if (!value) {
    if (PyErr_Occurred() != nullptr) {
      how = Settle::Exception;
      value = take_pending_exception();
    } else {
      how = Settle::Cancel;
      value = glue::Ref::none();
    }
  }
  try {
    schedule(target, how, value.get());
  } catch (const glue::PythonErrorSet&) {
    // A loop closed with operations still in flight has abandoned them; anything else is a fault
    // worth showing, but there is nobody to raise it to.
    if (loop_closed(target.loop())) {
      PyErr_Clear();
    } else {
      PyErr_WriteUnraisable(target.loop());
    }
  }
  value = glue::Ref();
  target.release();
}

}  // namespace

class Delivery {
 public:
  Delivery() : thread_([this] { run(); }) {}
  // Delivers what is queued, then stops. Called without the interpreter lock.
  ~Delivery() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  void submit(std::unique_ptr<Completion> completion) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(completion));
    }
    changed_.notify_one();
  }

 private:
  void run() {
    // One thread state for the thread's whole life; the lock itself is taken per batch.
    glue::AcquireGil registration;
    std::vector<std::unique_ptr<Completion>> batch;
    bool stopped = false;
    while (!stopped) {
      {
        glue::ReleaseGil unlocked;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        stopped = queue_.empty();
        batch.swap(queue_);
      }
      std::size_t held_for = 0;
      for (auto& completion : batch) {
        deliver(*completion);
        completion.reset();  // C++ leftovers (an unread stream) go while the lock is still held
        if (++held_for == kDeliveriesPerHold) {
          held_for = 0;
          glue::ReleaseGil let_others_run;
        }
      }
      batch.clear();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Completion>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

void submit(Delivery& delivery, std::unique_ptr<Completion> completion) noexcept {
  try {
    delivery.submit(std::move(completion));
  } catch (...) {
    // Out of memory: the future stays pending, and the completion's references are given back
    // by its destructor.
  }
}

// ---- cancellation

namespace {

constexpr const char* kCancelHookName = "vantor.bridge.cancel_hook";

struct CancelHook {
  SpawnHandle handle;
  std::uint64_t generation;
};

void destroy_cancel_hook(PyObject* capsule) {
  auto* hook = static_cast<CancelHook*>(PyCapsule_GetPointer(capsule, kCancelHookName));
  if (hook == nullptr) {
    PyErr_Clear();
    return;
  }
  // The handle refers into its runtime: once that runtime is gone (exit) or belongs to the parent
  // of a forked process, the hook is left as it is.
  if (generation_live(hook->generation)) delete hook;
}

}  // namespace

void cancel_with_future(PyObject* future, SpawnHandle handle, std::uint64_t generation) {
  auto* hook = new CancelHook{handle, generation};
  PyObject* raw_capsule = PyCapsule_New(hook, kCancelHookName, &destroy_cancel_hook);
  if (raw_capsule == nullptr) {
    delete hook;
    handle.cancel();
    glue::Ref::throw_pending();
  }
  glue::Ref capsule = glue::Ref::steal(raw_capsule);
  try {
    glue::Ref callback = glue::Ref::steal(PyCFunction_NewEx(&kCancelTask, capsule.get(), nullptr));
    glue::call_method(future, "add_done_callback", {callback.get()});
  } catch (...) {
    handle.cancel();  // nobody could ever cancel it, nor await it
    throw;
  }
}

// ---- faults

[[noreturn]] void raise_task_panic(const std::exception_ptr& fault) {
  std::string message = "asynchronous operation failed: ";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    message += error.what()[0] != '\0' ? error.what() : "unknown error";
  } catch (...) {
    message += "unknown error";
  }
  glue::raise(task_panic_class(), message);
}

// ---- the runtime

Current current() {
  if (g_closing.load()) {
    glue::raise(PyExc_RuntimeError, "the interpreter is shutting down: no asynchronous operation can start");
  }
  const pid_t self = ::getpid();
  if (g_runtime != nullptr && g_owner != self) {
    // A forked child: the parent's threads do not exist here, and what they may have been holding
    // (locks included) is left untouched rather than destroyed.
    g_runtime = nullptr;
    g_delivery = nullptr;
    g_generation = 0;
  }
  if (g_runtime == nullptr) {
    if (!g_exit_hook_registered) {
      glue::Ref hook = glue::Ref::steal(PyCFunction_NewEx(&kShutdown, nullptr, nullptr));
      glue::Ref atexit = glue::import_module("atexit");
      glue::call_method(atexit.get(), "register", {hook.get()});
      g_exit_hook_registered = true;
    }
    try {
      // The runtime first: a delivery thread, once started, could only be joined after this
      // thread lets go of the interpreter lock.
      auto runtime = std::make_unique<Runtime>(RuntimeOptions{
          .mode = RuntimeOptions::Mode::MultiThread, .worker_threads = worker_count(), .shutdown_grace = kShutdownGrace});
      g_delivery = new Delivery();
      g_runtime = runtime.release();
    } catch (const std::exception& failure) {
      glue::raise(PyExc_RuntimeError, std::string("the asynchronous runtime could not start: ") + failure.what());
    }
    g_owner = self;
    g_generation = ++g_generations_made;
  }
  return Current{g_runtime, g_delivery, g_generation};
}

}  // namespace detail

namespace {

// ---- entries called by the interpreter

// _settle_future(future, how, value), on the loop's thread.
PyObject* settle_future_entry(PyObject* /*unused*/, PyObject* const* args, Py_ssize_t count) {
  return glue::call_guarded<PyObject*>(nullptr, [&] {
    if (count != 3) glue::raise_type_error("_settle_future() takes 3 arguments");
    PyObject* future = args[0];
    glue::Ref done = glue::call_method(future, "done");
    int is_done = PyObject_IsTrue(done.get());
    if (is_done < 0) glue::Ref::throw_pending();
    if (is_done == 0) {
      switch (static_cast<Settle>(PyLong_AsLong(args[1]))) {
        case Settle::Result: glue::call_method(future, "set_result", {args[2]}); break;
        case Settle::Exception: glue::call_method(future, "set_exception", {args[2]}); break;
        case Settle::Cancel: glue::call_method(future, "cancel"); break;
      }
    }
    return glue::Ref::none().release();
  });
}

// The done callback of every bridge future.
PyObject* cancel_task_entry(PyObject* capsule, PyObject* future) {
  auto* hook = static_cast<detail::CancelHook*>(PyCapsule_GetPointer(capsule, detail::kCancelHookName));
  if (hook == nullptr) return nullptr;
  if (is_cancelled(future) && generation_live(hook->generation)) hook->handle.cancel();
  Py_RETURN_NONE;
}

// At interpreter exit, while the interpreter still works: cancel what is in flight, let the tasks
// unwind (their callbacks may need the lock, so it is released meanwhile) and join every thread
// of the bridge. Nothing is delivered any more.
PyObject* shutdown_entry(PyObject* /*unused*/, PyObject* /*unused*/) {
  g_closing.store(true);
  std::unique_ptr<Runtime> runtime(std::exchange(g_runtime, nullptr));
  std::unique_ptr<detail::Delivery> delivery(std::exchange(g_delivery, nullptr));
  g_generation = 0;
  if (runtime && g_owner == ::getpid()) {
    glue::ReleaseGil unlocked;
    runtime.reset();   // cancels what is in flight; the tasks' completions reach `delivery`
    delivery.reset();  // hands the last of them back, then joins
  } else {
    // Inherited from the parent of a forked process: not ours to stop.
    (void)runtime.release();
    (void)delivery.release();
  }
  g_python_gone.store(true);
  Py_RETURN_NONE;
}

}  // namespace

}  // namespace vantor::py::bridge
