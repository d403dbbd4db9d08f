#include "asyncio_bridge/bridge.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "glue/gil.hpp"
#include "glue/guard.hpp"
#include "http/http_client.hpp"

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

// getpid() is a system call, and the check below runs for every operation: the id is kept, and
// renewed in a forked child. Used with the interpreter lock held (os.fork() holds it too).
pid_t g_self = 0;  // 0: not asked yet

void renew_self_in_child() { g_self = ::getpid(); }

pid_t self_pid() {
  if (g_self == 0) {
    g_self = ::getpid();
    ::pthread_atfork(nullptr, nullptr, &renew_self_in_child);
  }
  return g_self;
}

bool generation_live(std::uint64_t generation) {
  return generation != 0 && generation == g_generation && g_owner == self_pid();
}

// The destructor of a capsule holding a `Payload` with its bridge generation. What the payload
// refers to belongs to its runtime: once that runtime is gone (exit) or belongs to the parent of a
// forked process, the payload is left as it is.
template <class Payload>
void destroy_generation_capsule(PyObject* capsule, const char* name) {
  auto* payload = static_cast<Payload*>(PyCapsule_GetPointer(capsule, name));
  if (payload == nullptr) {
    PyErr_Clear();
    return;
  }
  if (generation_live(payload->generation)) delete payload;
}

// `method` bound to a capsule that takes over `payload` (deleted by `destroy` when the function
// goes); throws with the error pending when either cannot be made.
template <class Payload>
glue::Ref function_owning(PyMethodDef& method, Payload* payload, const char* name, PyCapsule_Destructor destroy) {
  PyObject* raw_capsule = PyCapsule_New(payload, name, destroy);
  if (raw_capsule == nullptr) {
    delete payload;
    glue::Ref::throw_pending();
  }
  glue::Ref capsule = glue::Ref::steal(raw_capsule);
  return glue::Ref::steal(PyCFunction_NewEx(&method, capsule.get(), nullptr));
}

// Two workers: every transfer's network work runs on the HTTP engine's one serial executor, so a
// second thread only decodes beside it. More threads measured no faster with 1,000 streams in
// flight, and each one's malloc arena grows the process (buffers are freed on the interpreter's
// thread).
std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 2); }

// ---- Python objects used on every call, looked up once

PyObject* drain_inbox_entry(PyObject* capsule, PyObject* /*unused*/);
PyObject* cancel_task_entry(PyObject* hook, PyObject* future);
PyObject* shutdown_entry(PyObject* /*unused*/, PyObject* /*unused*/);

PyMethodDef kDrainInbox = {"_drain_inbox", &drain_inbox_entry, METH_NOARGS,
                           "Completes the bridge futures of this loop whose operations have finished."};
PyMethodDef kCancelTask = {"_cancel_task", &cancel_task_entry, METH_O,
                           "Cancels the operation behind a future that was cancelled."};
PyMethodDef kShutdown = {"_shutdown_bridge", &shutdown_entry, METH_NOARGS,
                         "Stops the asynchronous bridge at interpreter exit."};

struct PythonNames {
  PyObject* get_running_loop;
  PyObject* base_loop_class;          // asyncio.BaseEventLoop
  PyObject* thread_id;                // its `_thread_id`
  PyObject* remembered_loop_key;      // the thread state's entry of running_loop()
  PyObject* future_class;             // asyncio.Future
  PyObject* base_create_future;       // asyncio.BaseEventLoop.create_future
  PyObject* loop_keyword;             // {"loop": None}'s key
  PyObject* create_future;
  PyObject* done;
  PyObject* set_result;
  PyObject* set_exception;
  PyObject* cancel;
  PyObject* cancelled;
  PyObject* add_done_callback;
  PyObject* remove_done_callback;
  PyObject* call_soon_threadsafe;
};

const PythonNames& python_names() {
  static PythonNames names = [] {
    glue::Ref asyncio = glue::import_module("asyncio");
    auto intern = [](const char* name) { return glue::Ref::steal(PyUnicode_InternFromString(name)).release(); };
    glue::Ref base_loop = glue::Ref::steal(PyObject_GetAttrString(asyncio.get(), "BaseEventLoop"));
    return PythonNames{
        glue::Ref::steal(PyObject_GetAttrString(asyncio.get(), "get_running_loop")).release(),
        Py_NewRef(base_loop.get()),
        intern("_thread_id"),
        intern("vantor.bridge.running_loop"),
        glue::Ref::steal(PyObject_GetAttrString(asyncio.get(), "Future")).release(),
        glue::Ref::steal(PyObject_GetAttrString(base_loop.get(), "create_future")).release(),
        intern("loop"),
        intern("create_future"),
        intern("done"),
        intern("set_result"),
        intern("set_exception"),
        intern("cancel"),
        intern("cancelled"),
        intern("add_done_callback"),
        intern("remove_done_callback"),
        intern("call_soon_threadsafe"),
    };
  }();
  return names;
}

// object.name(), object.name(argument): a new reference, or throws with the error pending.
glue::Ref call_named(PyObject* object, PyObject* name) { return glue::Ref::steal(PyObject_CallMethodObjArgs(object, name, nullptr)); }
glue::Ref call_named(PyObject* object, PyObject* name, PyObject* argument) {
  return glue::Ref::steal(PyObject_CallMethodObjArgs(object, name, argument, nullptr));
}

// future.cancelled(); an error there is reported and counts as not cancelled.
bool is_cancelled(PyObject* future) {
  PyObject* answer = PyObject_CallMethodObjArgs(future, python_names().cancelled, nullptr);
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

}  // namespace

namespace detail {

glue::Ref take_pending_exception() {
  glue::Ref exception = glue::take_pending_exception();
  return exception ? std::move(exception) : glue::Ref::none();
}

}  // namespace detail

namespace {

// Whether `loop`, an asyncio loop, is running in the calling thread: run_forever sets its
// `_thread_id` to the thread for the run and clears it when the run ends.
bool runs_in_this_thread(PyObject* loop) {
  PyObject* owner = PyObject_GetAttr(loop, python_names().thread_id);
  if (owner == nullptr) {
    PyErr_Clear();
    return false;
  }
  const bool here = PyLong_Check(owner) && PyLong_AsUnsignedLong(owner) == PyThread_get_thread_ident();
  Py_DECREF(owner);
  if (PyErr_Occurred() != nullptr) PyErr_Clear();
  return here;
}

// What a weak reference points at, as a strong reference (None when it is gone; none on an
// error, which is cleared). PyWeakref_GetObject's borrowed one could be freed under its user, and
// is deprecated from Python 3.13; PyWeakref_GetRef enters the limited API only there, so an older
// limited API calls the reference, which gives a strong one too.
glue::Ref weakly_referenced(PyObject* weak) {
#if !defined(Py_LIMITED_API) || Py_LIMITED_API >= 0x030D0000
  PyObject* object = nullptr;
  if (PyWeakref_GetRef(weak, &object) < 0) PyErr_Clear();
  return object != nullptr ? glue::Ref::steal_or_null(object) : glue::Ref::none();
#else
  PyObject* object = PyObject_CallNoArgs(weak);
  if (object == nullptr) PyErr_Clear();
  return glue::Ref::steal_or_null(object);
#endif
}

// The loop running_loop() found last in this thread, if it is still running here, in the process
// that found it (a forked child asks again); none otherwise.
glue::Ref remembered_running_loop(PyObject* thread_state) {
  PyObject* remembered = PyDict_GetItemWithError(thread_state, python_names().remembered_loop_key);
  if (remembered == nullptr || !PyTuple_Check(remembered) || PyTuple_Size(remembered) != 2) return {};
  if (PyLong_AsLong(PyTuple_GetItem(remembered, 1)) != self_pid()) return {};
  glue::Ref loop = weakly_referenced(PyTuple_GetItem(remembered, 0));
  if (!loop || loop.get() == Py_None || !runs_in_this_thread(loop.get())) return {};
  return loop;
}

// Remembers an asyncio loop that asyncio.get_running_loop() gave this thread (weakly: the thread
// does not keep a finished loop alive). Other loops are asked for every time.
void remember_running_loop(PyObject* thread_state, PyObject* loop) {
  if (PyObject_TypeCheck(loop, reinterpret_cast<PyTypeObject*>(python_names().base_loop_class)) == 0) return;
  PyObject* weak = PyWeakref_NewRef(loop, nullptr);
  PyObject* pid = weak != nullptr ? PyLong_FromLong(self_pid()) : nullptr;
  PyObject* entry = pid != nullptr ? PyTuple_Pack(2, weak, pid) : nullptr;
  if (entry == nullptr || PyDict_SetItem(thread_state, python_names().remembered_loop_key, entry) < 0) PyErr_Clear();
  Py_XDECREF(entry);
  Py_XDECREF(pid);
  Py_XDECREF(weak);
}

// The calling thread's running loop, or asyncio's RuntimeError when it runs none. Every step of a
// stream asks, and asyncio.get_running_loop() makes a system call each time (getpid, to tell a
// forked child), so the loop it gave is remembered in the thread's state and checked cheaply.
glue::Ref running_loop() {
  PyObject* thread_state = PyThreadState_GetDict();  // borrowed
  if (thread_state != nullptr) {
    if (glue::Ref loop = remembered_running_loop(thread_state)) return loop;
    if (PyErr_Occurred() != nullptr) PyErr_Clear();
  }
  glue::Ref loop = glue::Ref::steal(PyObject_CallNoArgs(python_names().get_running_loop));
  if (thread_state != nullptr) remember_running_loop(thread_state, loop.get());
  return loop;
}

}  // namespace

void require_running_loop() { running_loop(); }

namespace detail {

glue::Ref running_loop_if_any() {
  try {
    return running_loop();
  } catch (const glue::PythonErrorSet&) {
    if (PyErr_ExceptionMatches(PyExc_RuntimeError) == 0) throw;
    PyErr_Clear();  // asyncio's "no running event loop"
    return {};
  }
}

}  // namespace detail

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

namespace {

// loop.create_future(). A loop class that keeps asyncio's own method (all of asyncio's loops) gets
// the asyncio.Future that method would make, made here by a call of the class rather than through
// a Python-level method.
glue::Ref create_future(PyObject* loop) {
  const PythonNames& names = python_names();
  static PyObject* plain_loop_class = nullptr;  // the last class found to keep it (held)
  auto* loop_class = reinterpret_cast<PyObject*>(Py_TYPE(loop));
  if (loop_class != plain_loop_class) {
    glue::Ref method = glue::Ref::steal(PyObject_GetAttr(loop_class, names.create_future));
    if (method.get() != names.base_create_future) return call_named(loop, names.create_future);
    Py_XDECREF(std::exchange(plain_loop_class, Py_NewRef(loop_class)));
  }
  glue::Ref no_arguments = glue::Ref::steal(PyTuple_New(0));
  glue::Ref keywords = glue::Ref::steal(PyDict_New());
  glue::check(PyDict_SetItem(keywords.get(), names.loop_keyword, loop));
  return glue::Ref::steal(PyObject_Call(names.future_class, no_arguments.get(), keywords.get()));
}

}  // namespace

Target Target::for_running_loop() { return for_loop(running_loop()); }

Target Target::for_loop(glue::Ref loop) {
  glue::Ref future = create_future(loop.get());
  return Target(future.release(), loop.release());
}

Target::Target(Target&& other) noexcept
    : future_(std::exchange(other.future_, nullptr)),
      loop_(std::exchange(other.loop_, nullptr)),
      cancel_hook_(std::exchange(other.cancel_hook_, nullptr)) {}

Target::~Target() {
  if (future_ == nullptr || g_python_gone.load()) return;  // after exit: left to the process's end
  glue::AcquireGil locked;
  release();
}

void Target::release() noexcept {
  Py_CLEAR(future_);
  Py_CLEAR(loop_);
  Py_CLEAR(cancel_hook_);
}

// ---- delivery
//
// Every loop with outcomes waiting for it has one open inbox. The first outcome to reach an inbox
// asks the waker thread to wake the inbox's loop; later ones only join it, until the loop takes
// them all in one callback. So a loop is woken once per batch, however many operations finished
// meanwhile, and the runtime's threads never wait for the interpreter lock.

struct Inbox {
  explicit Inbox(PyObject* loop) noexcept : loop(loop) {}

  // Everything waiting, on the loop's thread; the inbox is closed from then on, and later
  // outcomes open a new one (with a wake-up of its own).
  std::vector<std::unique_ptr<Completion>> take() {
    std::lock_guard lock(mutex);
    open = false;
    return std::move(waiting);
  }

  // Compared only while the inbox is open, when a waiting completion's target holds the loop.
  PyObject* const loop;
  std::mutex mutex;
  std::vector<std::unique_ptr<Completion>> waiting;
  bool open = true;
};

namespace {

constexpr const char* kInboxName = "vantor.bridge.inbox";

// What the drain callback of one wake-up holds.
struct InboxHold {
  std::shared_ptr<Inbox> inbox;
  std::uint64_t generation;
};

void destroy_inbox_hold(PyObject* capsule) { destroy_generation_capsule<InboxHold>(capsule, kInboxName); }

// future.done(); an error there is reported and counts as done (nothing more is done with it).
bool future_done(PyObject* future) {
  PyObject* answer = PyObject_CallMethodObjArgs(future, python_names().done, nullptr);
  int done = answer == nullptr ? -1 : PyObject_IsTrue(answer);
  Py_XDECREF(answer);
  if (done < 0) {
    PyErr_WriteUnraisable(future);
    return true;
  }
  return done == 1;
}

// On the loop's thread: the outcome becomes the future's result or exception, unless the future
// is done already (cancelled while the operation finished). A task that was cancelled without its
// future (the runtime stopping) cancels the future.
void settle_on_loop(Completion& completion) {
  Target& target = completion.target();
  PyObject* future = target.future();
  if (!g_closing.load() && !future_done(future)) {
    const PythonNames& names = python_names();
    if (target.cancel_hook() != nullptr) {
      // Only a cancellation needs the hook; finishing the future without it saves the loop a
      // callback per operation.
      PyObject* removed = PyObject_CallMethodObjArgs(future, names.remove_done_callback, target.cancel_hook(), nullptr);
      if (removed == nullptr) PyErr_WriteUnraisable(future);
      Py_XDECREF(removed);
    }
    glue::Ref value = glue::Ref::steal_or_null(
        glue::call_guarded<PyObject*>(nullptr, [&] { return completion.settle().release(); }));
    PyObject* answer = nullptr;
    if (value) {
      answer = PyObject_CallMethodObjArgs(future, names.set_result, value.get(), nullptr);
    } else if (PyErr_Occurred() != nullptr) {
      glue::Ref exception = take_pending_exception();
      answer = PyObject_CallMethodObjArgs(future, names.set_exception, exception.get(), nullptr);
    } else {
      answer = PyObject_CallMethodObjArgs(future, names.cancel, nullptr);
    }
    if (answer == nullptr) PyErr_WriteUnraisable(future);
    Py_XDECREF(answer);
  }
  target.release();
}

// Asked with no error pending: a call made while one is set fails (SystemError) and says nothing.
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

// Drops what waits in `inbox` (its C++ leftovers, an unread stream, go while the lock is held).
void abandon(Inbox& inbox) {
  std::vector<std::unique_ptr<Completion>> waiting = inbox.take();
  for (auto& completion : waiting) {
    completion->target().release();
    completion.reset();
  }
}

// Under the lock, on the waker thread: loop.call_soon_threadsafe(_drain_inbox).
void wake(const std::shared_ptr<Inbox>& inbox) {
  if (g_closing.load()) {
    abandon(*inbox);
    return;
  }
  try {
    glue::Ref drain = function_owning(kDrainInbox, new InboxHold{inbox, g_generation}, kInboxName, &destroy_inbox_hold);
    call_named(inbox->loop, python_names().call_soon_threadsafe, drain.get());
  } catch (const glue::PythonErrorSet&) {
    // A loop closed with operations still in flight has abandoned them; anything else is a fault
    // worth showing, but there is nobody to raise it to. The failure waits aside while the loop
    // is asked, and is shown as it was.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (loop_closed(inbox->loop)) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
    } else {
      PyErr_Restore(type, value, traceback);
      PyErr_WriteUnraisable(inbox->loop);
    }
    abandon(*inbox);
  } catch (const std::bad_alloc&) {
    abandon(*inbox);  // the futures stay pending, as when a completion cannot be queued
  }
}

}  // namespace

class Delivery {
 public:
  Delivery() : thread_([this] { run(); }) {}
  // Wakes the loops still to be woken, then stops. Called without the interpreter lock.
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
    PyObject* loop = completion->target().loop();
    std::unique_lock lock(mutex_);
    for (auto it = open_.begin(); it != open_.end();) {
      Inbox& inbox = **it;
      std::lock_guard inbox_lock(inbox.mutex);
      if (!inbox.open) {
        it = open_.erase(it);
      } else if (inbox.loop == loop) {
        inbox.waiting.push_back(std::move(completion));
        return;
      } else {
        ++it;
      }
    }
    auto inbox = std::make_shared<Inbox>(loop);
    inbox->waiting.push_back(std::move(completion));
    open_.push_back(inbox);
    to_wake_.push_back(std::move(inbox));
    lock.unlock();
    changed_.notify_one();
  }

 private:
  void run() {
    // One thread state for the thread's whole life; the lock itself is taken per batch.
    glue::AcquireGil registration;
    std::vector<std::shared_ptr<Inbox>> batch;
    bool stopped = false;
    while (!stopped) {
      {
        glue::ReleaseGil unlocked;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !to_wake_.empty() || stopping_; });
        stopped = to_wake_.empty();
        batch.swap(to_wake_);
      }
      for (auto& inbox : batch) wake(inbox);
      batch.clear();
    }
  }

  std::mutex mutex_;  // before an inbox's own
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Inbox>> open_;     // one per loop, found by the loop
  std::vector<std::shared_ptr<Inbox>> to_wake_;  // newly opened, their loops not woken yet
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

void destroy_cancel_hook(PyObject* capsule) { destroy_generation_capsule<CancelHook>(capsule, kCancelHookName); }

}  // namespace

SpawnHandle& watch_cancellation(Target& target, std::uint64_t generation) {
  auto* hook = new CancelHook{SpawnHandle(), generation};
  glue::Ref callback = function_owning(kCancelTask, hook, kCancelHookName, &destroy_cancel_hook);
  call_named(target.future(), python_names().add_done_callback, callback.get());
  target.cancel_hook_ = callback.release();
  return hook->handle;  // the capsule lives while the future holds its callback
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
  const pid_t self = self_pid();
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
      // The workers' log events go to logging from the log's delivering thread: a handler that
      // awaits an asynchronous call (or waits for logging's lock, held by a thread that does) must
      // not stop the worker that carries that call.
      auto runtime = std::make_unique<Runtime>(
          RuntimeOptions{.mode = RuntimeOptions::Mode::MultiThread,
                         .worker_threads = worker_count(),
                         .shutdown_grace = kShutdownGrace,
                         .worker_events = RuntimeOptions::WorkerEvents::ToDeliveringThread});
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

// _drain_inbox(), on the loop's thread: settles every future whose outcome waits in the inbox.
PyObject* drain_inbox_entry(PyObject* capsule, PyObject* /*unused*/) {
  auto* hold = static_cast<detail::InboxHold*>(PyCapsule_GetPointer(capsule, detail::kInboxName));
  if (hold == nullptr) return nullptr;
  if (!generation_live(hold->generation)) Py_RETURN_NONE;  // the parent's, in a forked child
  return glue::call_guarded<PyObject*>(nullptr, [&] {
    std::vector<std::unique_ptr<detail::Completion>> waiting = hold->inbox->take();
    for (auto& completion : waiting) {
      detail::settle_on_loop(*completion);
      completion.reset();  // C++ leftovers (an unread stream) go while the lock is still held
    }
    // The results of a burst are out: what they held is given back now rather than kept by the
    // allocator for the life of the process.
    http::give_back_memory_after_burst();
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
  if (runtime && g_owner == self_pid()) {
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
