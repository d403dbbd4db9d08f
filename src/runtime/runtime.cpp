#include "runtime/runtime.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/log.hpp"

namespace vantor {
namespace {

// Ended task states a runtime keeps for its next tasks: enough for the few tasks a blocking caller
// has at once, not a burst's worth of memory kept for good.
constexpr std::size_t kSpareTasks = 8;

// How many runtimes the calling thread is running right now (workers: 1; a thread inside a
// current-thread block_on: 1 for the call's duration).
thread_local int tls_runtime_depth = 0;

// This process's id, kept current across fork (see current_process()).
std::atomic<pid_t> this_process{0};

struct RuntimeThreadMark {
  RuntimeThreadMark() noexcept { ++tls_runtime_depth; }
  ~RuntimeThreadMark() { --tls_runtime_depth; }
  RuntimeThreadMark(const RuntimeThreadMark&) = delete;
  RuntimeThreadMark& operator=(const RuntimeThreadMark&) = delete;
};

}  // namespace

pid_t current_process() noexcept {
  static const bool registered = [] {
    this_process.store(::getpid());
    ::pthread_atfork(nullptr, nullptr, [] { this_process.store(::getpid()); });
    return true;
  }();
  (void)registered;
  return this_process.load(std::memory_order_relaxed);
}

bool is_cancellation(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

namespace detail {

void report_escaped_exception(std::string_view where, const std::exception_ptr& error) noexcept {
  if (!log::enabled()) return;
  try {
    std::string what = "an exception that is not a std::exception";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::emit(log::Level::Error, "vantor::runtime",
              {{"message", std::string(where) + " raised an exception, which was dropped"}, {"error", std::move(what)}});
  } catch (...) {
    // Out of memory while reporting: nothing more can be done.
  }
}

void TaskState::request_cancel(std::uint64_t generation) {
  boost::asio::post(executor_, [self = shared_from_this(), generation] {
    if (self->generation() == generation) self->signal_.emit(boost::asio::cancellation_type::terminal);
  });
}

class RuntimeCore {
 public:
  // A current-thread runtime is run by one thread at a time (the one holding the turn), which
  // asio is told: handlers that thread posts then stay in its own queue, with no lock taken and
  // no wake-up of the reactor. Other threads still post through the shared, locked queue.
  explicit RuntimeCore(RuntimeOptions opts)
      : options(opts), io(opts.mode == RuntimeOptions::Mode::CurrentThread ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT),
        owner(current_process()), find_origin([this] { return origin_of_running_handler(); }) {
    boost::asio::make_service<RuntimeTraits>(io, current_thread());
    // The reactor's own descriptors (its epoll instance, the eventfd that wakes it, its timerfd)
    // are made now, with the runtime, as the first timer makes them: a process that later runs
    // out of descriptors still gets its calls' errors, instead of the reactor failing to start
    // inside the first call.
    boost::asio::steady_timer makes_the_reactor(io);
  }

  RuntimeOptions options;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running;
  std::vector<std::thread> workers;
  const pid_t owner;

  std::mutex mutex;
  // Signalled when a task ends and when the turn to drive a current-thread runtime comes free.
  std::condition_variable progress;
  // The tasks begun and not yet ended, each at its `live_slot_`, and ended ones kept for the next tasks.
  std::vector<std::shared_ptr<TaskState>> live_tasks;
  std::vector<std::shared_ptr<TaskState>> spare_tasks;
  bool driving = false;     // a caller runs the current-thread runtime's handlers
  // What the driving caller waits for, while it runs handlers (only that thread reads it).
  const std::function<bool()>* driver_waits_for = nullptr;
  std::uint64_t epoch = 0;  // counts tasks ended and turns given back

  // Which live task's handler the driver runs now: the origin of its log events (core/log.hpp).
  const std::function<log::Origin*()> find_origin;

  log::Origin* origin_of_running_handler() {
    std::lock_guard lock(mutex);
    for (const auto& task : live_tasks) {
      if (task->runs_here()) return task->origin();
    }
    return nullptr;
  }

  bool current_thread() const noexcept { return options.mode == RuntimeOptions::Mode::CurrentThread; }
  bool owned_by_this_process() const noexcept { return current_process() == owner; }

  bool is_worker(std::thread::id id) const {
    return std::any_of(workers.begin(), workers.end(), [id](const std::thread& t) { return t.get_id() == id; });
  }

  void run_worker() {
    RuntimeThreadMark mark;
    if (options.worker_events == RuntimeOptions::WorkerEvents::ToDeliveringThread) {
      log::HandOffEvents handed_off;
      run_until_stopped();
    } else {
      run_until_stopped();
    }
  }

  void run_until_stopped() {
    // A handler that throws (only a caller's own can) must not take a worker down with it.
    while (true) {
      try {
        io.run();
        return;
      } catch (...) {
        report_escaped_exception("a handler on a runtime worker", std::current_exception());
      }
    }
  }

  // How a turn of driving ended.
  enum class Driven { Finished, OutOfWork, EventsHeld };

  // Runs handlers on the calling thread until `done()` holds or `deadline` passes (Finished), the
  // runtime runs out of work first (OutOfWork), or the handlers made log events, which `held`
  // keeps until the caller has given back the turn (EventsHeld). The caller holds the turn.
  Driven run_handlers_until(const std::function<bool()>& done, std::optional<std::chrono::steady_clock::time_point> deadline,
                            const log::HoldEvents& held) {
    RuntimeThreadMark mark;
    log::FindOrigin events_of_other_callers(find_origin);
    WaitedFor waited{*this, done};
    while (!done()) {
      if (io.stopped()) io.restart();
      // What is ready runs in one go. poll ends with a look at the sockets that found nothing more
      // to run, so the thread then blocks without a second look (each look is a system call).
      // Asio's recycled memory is the thread's own for its life (asio_impl.cpp), not the run's.
      io.poll();
      if (held.holds_any()) return Driven::EventsHeld;
      if (done()) break;
      if (io.stopped()) io.restart();
      if (deadline) {
        auto now = std::chrono::steady_clock::now();
        if (now >= *deadline) return Driven::Finished;
        if (io.run_one_for(*deadline - now) == 0 && std::chrono::steady_clock::now() < *deadline && !done())
          return Driven::OutOfWork;
      } else if (io.run_one() == 0 && !done()) {
        return Driven::OutOfWork;  // nothing can ever finish the task
      }
      if (held.holds_any()) return Driven::EventsHeld;
    }
    return Driven::Finished;
  }

  // Waits for `done()` (true) or `deadline` (false). `done` is looked at without the mutex; the
  // epoch tells whether something happened since the last look, so no wake-up is lost. On a
  // current-thread runtime, whoever finds the turn free drives, for all waiters' tasks; the others
  // sleep until a task ends or the turn comes free.
  bool wait_until(const std::function<bool()>& done, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex);
    for (;;) {
      const std::uint64_t seen = epoch;
      lock.unlock();
      // Looked at before the events that other callers' turns sent back here are delivered: a task
      // sends its events back before it ends, so none of a finished task's is left behind.
      const bool finished = done();
      log::deliver_returned();
      if (finished) return true;
      lock.lock();
      if (current_thread() && !driving) {
        driving = true;
        lock.unlock();
        // The log events of the handlers run reach the log once the turn is given back: a log
        // handler that blocks, or that calls a client, then holds up no other caller.
        log::HoldEvents held;
        Driven driven;
        {
          GiveBackTurn turn{*this};
          driven = run_handlers_until(done, deadline, held);
        }
        held.deliver();
        if (driven != Driven::EventsHeld) {
          const bool finished = driven == Driven::Finished && done();
          log::deliver_returned();
          return finished;
        }
        lock.lock();
        continue;
      }
      auto changed = [&] { return epoch != seen; };
      if (!deadline) {
        progress.wait(lock, changed);
      } else if (!progress.wait_until(lock, *deadline, changed)) {
        lock.unlock();
        const bool finished = done();
        log::deliver_returned();
        return finished;
      }
    }
  }

  // A task begins or ends on `state`; both need the mutex.
  void add_live(std::shared_ptr<TaskState> state) {
    state->generation_.fetch_add(1, std::memory_order_acq_rel);
    // Only a current-thread runtime's driver runs other threads' tasks and sends their events back.
    state->origin_ = current_thread() ? log::this_thread_origin() : nullptr;
    state->live_slot_ = live_tasks.size();
    live_tasks.push_back(std::move(state));
  }

  void remove_live(const std::shared_ptr<TaskState>& state) noexcept {
    state->generation_.fetch_add(1, std::memory_order_acq_rel);
    const std::size_t slot = state->live_slot_;
    std::shared_ptr<TaskState> ended = std::move(live_tasks[slot]);
    if (slot + 1 != live_tasks.size()) {
      live_tasks[slot] = std::move(live_tasks.back());
      live_tasks[slot]->live_slot_ = slot;
    }
    live_tasks.pop_back();
    // The spares' room is made when the first is kept: pushing then never allocates.
    if (spare_tasks.size() < kSpareTasks && spare_tasks.capacity() >= kSpareTasks) spare_tasks.push_back(std::move(ended));
  }

  // Something a waiter may be waiting for happened. Needs the mutex.
  void note_progress() {
    ++epoch;
    progress.notify_all();
  }

  // A task's end that gives the driver what it waits for stops the io_context: the run in progress
  // returns after that handler instead of first looking at the sockets once more (a system call a
  // call). The next run restarts it.
  void stop_if_driver_is_done() {
    if (driver_waits_for != nullptr && (*driver_waits_for)()) io.stop();
  }

  struct WaitedFor {
    RuntimeCore& core;
    WaitedFor(RuntimeCore& c, const std::function<bool()>& done) : core(c) { core.driver_waits_for = &done; }
    ~WaitedFor() { core.driver_waits_for = nullptr; }
    WaitedFor(const WaitedFor&) = delete;
    WaitedFor& operator=(const WaitedFor&) = delete;
  };

  struct GiveBackTurn {
    RuntimeCore& core;
    ~GiveBackTurn() {
      std::lock_guard relock(core.mutex);
      core.driving = false;
      core.note_progress();
    }
  };

  // Runs what is ready now if nobody else drives.
  void run_ready() {
    {
      std::lock_guard lock(mutex);
      if (driving) return;
      driving = true;
    }
    log::HoldEvents held;  // delivered after the turn is given back, as in wait_until
    GiveBackTurn turn{*this};
    RuntimeThreadMark mark;
    log::FindOrigin events_of_other_callers(find_origin);
    try {
      if (io.stopped()) io.restart();
      io.poll();
    } catch (...) {
      // Only a caller's own handler can throw; there is no caller to give it to here.
      report_escaped_exception("a handler run by run_ready", std::current_exception());
    }
  }
};

}  // namespace detail

Runtime::Runtime(RuntimeOptions options) : core_(std::make_unique<detail::RuntimeCore>(options)) {
  if (core_->current_thread()) return;
  std::size_t threads = options.worker_threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  core_->keep_running.emplace(core_->io.get_executor());
  core_->workers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) core_->workers.emplace_back([core = core_.get()] { core->run_worker(); });
}

Runtime::~Runtime() {
  detail::RuntimeCore& core = *core_;
  if (!core.owned_by_this_process()) {
    // A forked child: the threads and their state belong to the parent. Joining or destroying
    // anything here could hang on locks held at fork time, so the runtime is let go instead.
    (void)core_.release();
    return;
  }
  if (core.is_worker(std::this_thread::get_id())) {
    std::fputs("vantor: a Runtime was destroyed from one of its own threads\n", stderr);
    std::abort();
  }

  std::vector<std::shared_ptr<detail::TaskState>> live;
  {
    std::lock_guard lock(core.mutex);
    live = core.live_tasks;
  }
  for (auto& task : live) task->request_cancel(task->generation());
  live.clear();

  auto deadline = std::chrono::steady_clock::now() + core.options.shutdown_grace;
  auto all_done = [&core] {
    std::lock_guard lock(core.mutex);
    return core.live_tasks.empty();
  };
  core.wait_until(all_done, deadline);

  core.keep_running.reset();
  core.io.stop();
  for (auto& worker : core.workers) worker.join();
  // Destroying the io_context shuts its services down (the HTTP engine among them) and destroys
  // the frames of tasks that did not finish in time.
  core_.reset();
}

Runtime::executor_type Runtime::get_executor() noexcept { return core_->io.get_executor(); }
boost::asio::io_context& Runtime::context() noexcept { return core_->io; }
const RuntimeOptions& Runtime::options() const noexcept { return core_->options; }

bool Runtime::on_runtime_thread() noexcept { return tls_runtime_depth > 0; }
bool Runtime::belongs_to_this_process() const noexcept { return core_->owned_by_this_process(); }

std::shared_ptr<detail::TaskState> Runtime::begin_task() {
  if (!core_->owned_by_this_process())
    throw std::logic_error("vantor: this Runtime was created by the parent of a forked process; create a new Runtime in the child");
  std::shared_ptr<detail::TaskState> state;
  std::unique_lock lock(core_->mutex);
  if (!core_->spare_tasks.empty()) {
    state = std::move(core_->spare_tasks.back());
    core_->spare_tasks.pop_back();
  } else {
    lock.unlock();
    state = std::make_shared<detail::TaskState>(core_->io);
    lock.lock();
    if (core_->spare_tasks.capacity() < kSpareTasks) core_->spare_tasks.reserve(kSpareTasks);
  }
  core_->add_live(state);
  return state;
}

void Runtime::end_task(const std::shared_ptr<detail::TaskState>& state) noexcept {
  {
    std::lock_guard lock(core_->mutex);
    core_->remove_live(state);
    core_->note_progress();
  }
  // Without the mutex: a waiter's condition may take it.
  if (core_->current_thread()) core_->stop_if_driver_is_done();
}

void Runtime::check_may_block() const {
  if (on_runtime_thread())
    throw std::logic_error(
        "vantor: block_on called from a runtime thread; it would wait for work that only this thread can run "
        "(co_await the task instead)");
}

bool Runtime::wait_until(const std::function<bool()>& done, std::optional<std::chrono::steady_clock::time_point> deadline) {
  check_may_block();
  return core_->wait_until(done, deadline);
}

void Runtime::run_ready() {
  if (!core_->current_thread() || on_runtime_thread() || !core_->owned_by_this_process()) return;
  core_->run_ready();
}

Task<void> sleep(std::chrono::nanoseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace vantor
