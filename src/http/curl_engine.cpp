#include "http/curl_engine.hpp"
#include "runtime/runtime.hpp"

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantor::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// The io_context's executor as a completion handler's work guard holds it.
using TrackedIoExecutor = std::decay_t<decltype(asio::require(std::declval<asio::io_context::executor_type>(),
                                                              asio::execution::outstanding_work.tracked))>;

// How many immediate calls in a row curl may have inline before the next goes through the
// io_context, so that one busy engine does not hold its thread from other work.
constexpr int kRunNowRounds = 8;
// How many reads of a socket that stays readable are made in a row, for the same reason.
constexpr int kReadRounds = 8;
// Larger response heads than this are refused (curl limits single header lines only).
constexpr std::size_t kMaxHeadBytes = 256 * 1024;
// Room made at once for a head's lines: most replies bring less, so the buffer grows only rarely.
constexpr std::size_t kExpectedHeadBytes = 1024;

// A streamed piece starting with `length` bytes, with room for the writes that may join it, so
// that joining never copies what it holds already.
std::string new_piece(const char* data, std::size_t length, const StreamRoom& room) {
  std::string piece;
  piece.reserve(std::max(length, room.piece_bytes));
  piece.append(data, length);
  return piece;
}

// Whether `fd` is ready for `events` (POLLIN or POLLOUT) now, without waiting.
bool ready_now(curl_socket_t fd, short events) noexcept {
  pollfd probe{fd, events, 0};
  return ::poll(&probe, 1, 0) > 0;
}

std::string milliseconds_text(std::chrono::nanoseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Transfers alive in the process, and whether more were open at once than one engine takes since
// they last all ended.
std::atomic<std::size_t> open_transfers{0};
std::atomic<bool> burst_seen{false};
// The last transfer of a burst has ended; what its results still hold is freed once delivered.
std::atomic<bool> burst_results_pending{false};

// The engines registered with one io_context. Requests go to the first engine with room, so that
// calls one after another share one engine and its kept-alive connections; a new engine is made
// only when every one holds kTransfersPerEngine transfers. libcurl's work per transfer grows with
// the transfers and connections of its multi handle (it matches each new transfer against every
// connection to the host, and scans its queues on every removal), so many smaller multi handles
// keep that work flat under thousands of simultaneous calls.
class CurlEngineService : public asio::execution_context::service {
 public:
  inline static asio::execution_context::id id;

  explicit CurlEngineService(asio::io_context& io) : service(io), io_(io) {
    engines_.push_back(std::make_shared<EngineCore>(io, kMaxCachedConnections, kPooledEasyHandles));
  }

  std::shared_ptr<EngineCore> engine_with_room() {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<EngineCore>* least_loaded = &engines_.front();
    for (const auto& engine : engines_) {
      if (engine->load() < kTransfersPerEngine) {
        if (engine != engines_.front()) burst_seen.store(true, std::memory_order_relaxed);
        return engine;
      }
      if (engine->load() < (*least_loaded)->load()) least_loaded = &engine;
    }
    burst_seen.store(true, std::memory_order_relaxed);
    if (engines_.size() == kMaxEngines || shut_down_) return *least_loaded;
    // Only bursts reach these; once idle for the idle time they close all they keep and leave the set.
    auto& engine = engines_.emplace_back(std::make_shared<EngineCore>(io_, kMaxCachedConnectionsOfBurstEngine,
                                                                     kPooledEasyHandlesOfBurstEngine));
    engine->set_idle_connection_time(idle_connection_time_);
    return engine;
  }

  void set_idle_connection_time(std::chrono::milliseconds idle) {
    std::lock_guard lock(mutex_);
    idle_connection_time_ = idle;
    for (const auto& engine : engines_) engine->set_idle_connection_time(idle);
  }

  // A burst engine that has been idle leaves the set, so it no longer counts; the first engine
  // stays. Transfers that already hold it still run on it, and shutdown still reaches it.
  void retire(const EngineCore* engine) {
    std::lock_guard lock(mutex_);
    if (shut_down_ || engine == engines_.front().get()) return;
    auto found = std::find_if(engines_.begin(), engines_.end(), [engine](const auto& e) { return e.get() == engine; });
    if (found == engines_.end()) return;
    std::erase_if(retired_, [](const auto& weak) { return weak.expired(); });
    retired_.push_back(*found);
    engines_.erase(found);
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<EngineCore>> engines;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      engines = engines_;
      for (const auto& weak : retired_)
        if (auto engine = weak.lock()) engines.push_back(std::move(engine));
    }
    for (const auto& engine : engines) engine->shutdown();
  }

  asio::io_context& io_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<EngineCore>> engines_;
  std::vector<std::weak_ptr<EngineCore>> retired_;
  std::chrono::milliseconds idle_connection_time_ = std::chrono::seconds(kIdleConnectionSeconds);
  bool shut_down_ = false;
};

}  // namespace

Error refused_option(std::string_view option, CURLcode code) {
  std::string text = "libcurl refused the option " + std::string(option) + ": " + curl_easy_strerror(code);
  return code == CURLE_OUT_OF_MEMORY ? Error::network(std::move(text)) : Error::configuration(std::move(text));
}

std::optional<Error> EasyOptions::error() const {
  if (refused_ == CURLE_OK) return std::nullopt;
  const curl_easyoption* known = curl_easy_option_by_id(option_);
  return refused_option(known != nullptr ? "CURLOPT_" + std::string(known->name) : "#" + std::to_string(option_), refused_);
}

void set_idle_connection_time(asio::io_context& io, std::chrono::milliseconds idle) {
  asio::use_service<CurlEngineService>(io).set_idle_connection_time(idle);
}

bool ensure_curl_initialised() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// ---------------------------------------------------------------------------------------------
// SerialExecutor

SerialExecutor::SerialExecutor(asio::io_context& io) : io_(io.get_executor()) {
  if (!RuntimeTraits::run_by_waiting_thread(io)) strand_.emplace(asio::make_strand(io));
}

asio::any_io_executor SerialExecutor::any() const {
  if (strand_) return *strand_;
  return io_;
}

// ---------------------------------------------------------------------------------------------
// Waiter

template <class Value>
void Waiter<Value>::complete(error_code ec, Value value) {
  if (!handler_) return;
  Handler handler = std::move(*handler_);
  handler_.reset();
  asio::any_io_executor work = std::move(work_);
  work_ = asio::any_io_executor();
  // Deferred, not posted: a continuation of the engine's work, which an io_context thread runs
  // next itself instead of waking another thread for it.
  auto resume = [handler = std::move(handler), ec, value = std::move(value)]() mutable {
    std::move(handler)(ec, std::move(value));
  };
  // A coroutine running on the io_context itself (a current-thread runtime's) is resumed through
  // that executor as it is: through the type-erased one, the job would be wrapped in a block of its
  // own before the io_context makes its operation of it.
  if (const auto* io = work.target<TrackedIoExecutor>()) {
    asio::defer(*io, std::move(resume));
  } else {
    asio::defer(work, std::move(resume));
  }
}

template class Waiter<Result<HttpResponse>>;
template class Waiter<Result<ResponseHead>>;
template class Waiter<Result<std::optional<std::string>>>;

// ---------------------------------------------------------------------------------------------
// Transfer

Transfer::Transfer(std::shared_ptr<EngineCore> engine_core, bool is_streamed, Handle source)
    : engine(std::move(engine_core)), handle(engine->take_easy(source)), easy(handle.easy), streamed(is_streamed) {
  engine->load_.fetch_add(1, std::memory_order_relaxed);
  open_transfers.fetch_add(1, std::memory_order_relaxed);
}

Transfer::~Transfer() {
  engine->load_.fetch_sub(1, std::memory_order_relaxed);
  if (handle_spent)
    EngineCore::discard(handle);
  else
    engine->give_back_easy(std::exchange(handle, {}), keeps_settings);  // a reset lets go of the form below
  curl_mime_free(mime);
  // The last transfer of a burst: what its thousands of transfers freed stays with the allocator
  // (in the arenas of the threads that ran them), and a long-lived process would grow burst after
  // burst. Handing the free pages back once per burst keeps it level; no allocator setting of the
  // process is changed.
  if (open_transfers.fetch_sub(1, std::memory_order_acq_rel) == 1 && burst_seen.exchange(false)) {
    ::malloc_trim(0);
    burst_results_pending.store(true, std::memory_order_release);
  }
}

Error Transfer::network_error(std::string detail) const {
  for (const std::string& secret : target->secret_parts) {
    if (secret.empty()) continue;
    for (std::size_t at = detail.find(secret); at != std::string::npos; at = detail.find(secret, at))
      detail.replace(at, secret.size(), "...");
  }
  return Error::network("request to " + target->display_url + " failed: " + detail);
}

// ---------------------------------------------------------------------------------------------
// Sockets: curl owns every descriptor; asio only watches it. A connection's socket stays
// registered while curl keeps the connection for reuse (CURL_POLL_REMOVE then only stops the
// watch) and is let go of when curl closes it through on_socket_close. Any other socket (a
// resolver's) is let go of on CURL_POLL_REMOVE, which curl announces before it closes one.

struct EngineCore::SocketWatch {
  SocketWatch(const asio::any_io_executor& executor, curl_socket_t socket_fd) : descriptor(executor), fd(socket_fd) {}

  asio::posix::stream_descriptor descriptor;
  const curl_socket_t fd;
  int wanted = 0;  // none, CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT
  bool waiting_in = false;
  bool waiting_out = false;
  bool closes_through_engine = false;  // a connection's socket
  bool removed = false;                // no longer in sockets_
};

// One stretch of engine work on the strand. When curl asks from inside one of its calls to be
// called again at once (as for every new request), the call is made when the outermost stretch
// ends, after curl's own call has returned, rather than costing a trip through the io_context.
// Then the waiting readers get what the stretch brought them, each in one piece.
class EngineCore::StrandWork {
 public:
  explicit StrandWork(EngineCore& engine) : engine_(engine) { ++engine_.strand_work_depth_; }
  ~StrandWork() {
    if (engine_.strand_work_depth_ == 1) {
      engine_.settle();
      engine_.deliver_handovers();
    }
    --engine_.strand_work_depth_;
  }
  StrandWork(const StrandWork&) = delete;
  StrandWork& operator=(const StrandWork&) = delete;

 private:
  EngineCore& engine_;
};

EngineCore::EngineCore(asio::io_context& io, long max_cached_connections, std::size_t pooled_easy_handles)
    : multi_(nullptr),
      max_cached_connections_(max_cached_connections),
      pool_capacity_(pooled_easy_handles),
      stream_rooms_(RuntimeTraits::run_by_waiting_thread(io) ? kStreamRoomsOfBlockingReaders : kStreamRoomsOfManyReaders) {
  strand_.emplace(io);
  timer_.emplace(io);
  idle_close_timer_.emplace(io);
  multi_ = open_multi(setup_error_);
  if (multi_ == nullptr) setup_error_ = Error::network("libcurl could not create a multi handle");
}

// A multi handle with the engine's callbacks and cap, or nullptr; the first refused option is kept in `refused`.
CURLM* EngineCore::open_multi(std::optional<Error>& refused) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return nullptr;
  auto set = [multi, &refused](CURLMoption option, std::string_view name, auto value) {
    const CURLMcode code = curl_multi_setopt(multi, option, value);
    if (code != CURLM_OK && !refused) {
      std::string text = "libcurl refused the option " + std::string(name) + ": " + curl_multi_strerror(code);
      refused = code == CURLM_OUT_OF_MEMORY ? Error::network(std::move(text)) : Error::configuration(std::move(text));
    }
  };
  set(CURLMOPT_SOCKETFUNCTION, "CURLMOPT_SOCKETFUNCTION", &EngineCore::on_socket);
  set(CURLMOPT_SOCKETDATA, "CURLMOPT_SOCKETDATA", static_cast<void*>(this));
  set(CURLMOPT_TIMERFUNCTION, "CURLMOPT_TIMERFUNCTION", &EngineCore::on_timer);
  set(CURLMOPT_TIMERDATA, "CURLMOPT_TIMERDATA", static_cast<void*>(this));
  // Without a cap curl keeps four connections for every transfer it has seen at once, so a burst
  // of thousands would leave thousands of idle sockets and their buffers behind.
  set(CURLMOPT_MAXCONNECTS, "CURLMOPT_MAXCONNECTS", max_cached_connections_);
  return multi;
}

EngineCore::~EngineCore() {
  for (PooledEasy& handle : pooled_easies_) discard(handle);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

void EngineCore::discard(PooledEasy& handle) noexcept {
  curl_easy_cleanup(handle.easy);  // first: it points at the header list
  curl_slist_free_all(handle.header_list);
  handle = {};
}

PooledEasy EngineCore::take_easy(Transfer::Handle source) {
  if (source == Transfer::Handle::Pooled) {
    std::lock_guard lock(pool_mutex_);
    if (!pooled_easies_.empty()) {
      PooledEasy handle = std::move(pooled_easies_.back());
      pooled_easies_.pop_back();
      return handle;
    }
  }
  PooledEasy handle;
  handle.easy = curl_easy_init();
  return handle;
}

void EngineCore::give_back_easy(PooledEasy handle, bool keep_settings) noexcept {
  if (handle.easy == nullptr || pool_capacity_ == 0) {
    discard(handle);
    return;
  }
  if (keep_settings) {
    // The transfer's own buffers go away with it: nothing may point at them meanwhile.
    curl_easy_setopt(handle.easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_POSTFIELDS, nullptr);
  } else {
    curl_easy_reset(handle.easy);
    handle.settings.reset();
    handle.url.reset();
  }
  handle.used = true;
  {
    std::lock_guard lock(pool_mutex_);
    if (pooled_easies_.size() < pool_capacity_) {
      pooled_easies_.push_back(std::move(handle));
      return;
    }
  }
  discard(handle);
}

Result<std::shared_ptr<EngineCore>> EngineCore::of(const asio::any_io_executor& executor) {
  asio::io_context* io = nullptr;
  if (const auto* plain = executor.target<asio::io_context::executor_type>()) {
    io = &plain->context();
  } else if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    io = &strand->get_inner_executor().context();
  }
  if (io == nullptr) return Error::network("HTTP requests must run on an io_context or a strand of one (a vantor::Runtime)");
  auto core = asio::use_service<CurlEngineService>(*io).engine_with_room();
  if (core->setup_error_) return *core->setup_error_;
  return core;
}

template <class F>
void EngineCore::run_on_strand(F&& f) {
  std::lock_guard lock(lifecycle_mutex_);
  if (shut_down_) return;  // the io_context is going away; the job (and what it holds) is dropped
  strand_->post([self = shared_from_this(), f = std::forward<F>(f)]() mutable {
    StrandWork work(*self);
    f();
  });
}

// As run_on_strand, but runs the job at once when this thread runs the engine's io_context and
// the strand is free, as when a task of the same runtime starts a request.
template <class F>
void EngineCore::enter_strand(F&& f) {
  auto job = [self = shared_from_this(), f = std::forward<F>(f)]() mutable {
    StrandWork work(*self);
    f();
  };
  {
    std::lock_guard lock(lifecycle_mutex_);
    if (shut_down_) return;
    if (!strand_->io().running_in_this_thread()) {
      strand_->post(std::move(job));
      return;
    }
  }
  // This thread is inside the io_context's run, so the engine cannot shut down before this returns.
  strand_->dispatch(std::move(job));
}

void EngineCore::shutdown() {
  {
    std::lock_guard lock(lifecycle_mutex_);
    shut_down_ = true;
  }
  // The io_context's threads have stopped: nothing else runs on the strand. Parked handlers are
  // destroyed, not called, as asio does with every pending handler at shutdown.
  timer_.reset();  // curl's timer calls from here on are ignored
  idle_close_timer_.reset();
  handovers_.clear();
  auto transfers = std::move(active_);
  active_.clear();
  for (auto& transfer : transfers) {
    curl_multi_remove_handle(multi_, transfer->easy);
    transfer->active = false;
    transfer->active_slot = Transfer::kNoSlot;
    transfer->finished = true;
    transfer->handle_spent = true;
    transfer->failure = Error::network("the runtime was shut down");
    transfer->idle_timer.reset();
    transfer->on_done.reset();
    transfer->on_head.reset();
    transfer->on_piece.reset();
  }
  transfers.clear();
  for (auto& [fd, socket] : sockets_) {
    socket->removed = true;
    socket->descriptor.release();
  }
  sockets_.clear();
  if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  strand_.reset();
}

int EngineCore::on_socket(CURL*, curl_socket_t fd, int what, void* engine, void*) {
  auto* self = static_cast<EngineCore*>(engine);
  auto found = self->sockets_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (found == self->sockets_.end()) return 0;
    SocketWatch& socket = *found->second;
    if (socket.closes_through_engine) {
      socket.wanted = 0;  // kept for the connection's next request; a wait still pending ends unused
      return 0;
    }
    socket.removed = true;
    socket.descriptor.release();  // cancels its waits; the descriptor stays curl's
    self->sockets_.erase(found);
    return 0;
  }
  if (self->shut_down_) return 0;
  if (found == self->sockets_.end()) {
    auto socket = std::make_shared<SocketWatch>(self->strand_->any(), fd);
    error_code ec;
    socket->descriptor.assign(fd, ec);
    if (ec) return -1;
    socket->closes_through_engine = self->connection_sockets_.contains(fd);
    found = self->sockets_.emplace(fd, std::move(socket)).first;
  }
  found->second->wanted = what;
  self->watch(found->second);
  return 0;
}

int EngineCore::on_socket_created(void* engine, curl_socket_t fd, curlsocktype purpose) {
  auto* self = static_cast<EngineCore*>(engine);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  // A watch under this number belongs to a socket closed without our knowing; it cannot be this one.
  if (auto stale = self->sockets_.find(fd); stale != self->sockets_.end()) {
    stale->second->removed = true;
    stale->second->descriptor.release();
    self->sockets_.erase(stale);
  }
  self->connection_sockets_.insert(fd);
  return CURL_SOCKOPT_OK;
}

int EngineCore::on_socket_close(void* engine, curl_socket_t fd) {
  auto* self = static_cast<EngineCore*>(engine);
  self->connection_sockets_.erase(fd);
  auto found = self->sockets_.find(fd);
  if (found == self->sockets_.end()) return ::close(fd) == 0 ? 0 : 1;
  std::shared_ptr<SocketWatch> socket = std::move(found->second);
  self->sockets_.erase(found);
  socket->removed = true;
  error_code ec;
  socket->descriptor.close(ec);  // cancels its waits, then closes the socket
  return ec ? 1 : 0;
}

void EngineCore::watch(const std::shared_ptr<SocketWatch>& socket) {
  if (socket->removed) return;
  if ((socket->wanted & CURL_POLL_IN) != 0 && !socket->waiting_in) wait_for(socket, CURL_POLL_IN);
  if ((socket->wanted & CURL_POLL_OUT) != 0 && !socket->waiting_out) wait_for(socket, CURL_POLL_OUT);
}

void EngineCore::wait_for(const std::shared_ptr<SocketWatch>& socket, int direction) {
  const bool in = direction == CURL_POLL_IN;
  (in ? socket->waiting_in : socket->waiting_out) = true;
  auto on_ready = [self = shared_from_this(), socket, in](error_code ec) {
    (in ? socket->waiting_in : socket->waiting_out) = false;
    if (socket->removed || ec == asio::error::operation_aborted) return;
    if (in)
      self->read_while_ready(*socket);
    else if ((socket->wanted & CURL_POLL_OUT) != 0)
      self->socket_action(socket->fd, CURL_CSELECT_OUT);
    self->watch(socket);
  };
  // asio's reactor is edge-triggered: readiness that curl left unconsumed (it reads a bounded
  // amount per call) would never be reported again. Asking the descriptor first gives curl the
  // level-triggered behaviour it is written for. A ready one is deferred: the thread at hand runs
  // it next, with no other thread woken for it.
  if (ready_now(socket->fd, in ? POLLIN : POLLOUT)) {
    strand_->defer([on_ready = std::move(on_ready)]() mutable { on_ready(error_code()); });
    return;
  }
  socket->descriptor.async_wait(in ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write,
                                std::move(on_ready));
}

// curl moves its deadline on nearly every call; re-arming the asio timer each time costs a
// timerfd update per move. The timer is only brought forward, never pushed back: when it fires
// before curl's latest deadline it is set again. A deadline of "now" (every new request has one)
// is answered at the end of the engine work that curl called back from.
int EngineCore::on_timer(CURLM*, long timeout_ms, void* engine) {
  auto* self = static_cast<EngineCore*>(engine);
  if (!self->timer_) return 0;
  if (timeout_ms < 0) {
    self->timer_due_.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    self->timer_due_.reset();
    self->run_now_ = true;
    if (self->strand_work_depth_ == 0) self->post_run_now();  // curl calls back only from engine work
    return 0;
  }
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(timeout_ms);
  self->timer_due_ = due;
  if (!self->timer_armed_ || due < self->timer_armed_for_) self->arm_timer(due);
  return 0;
}

void EngineCore::arm_timer(Clock::time_point when) {
  timer_armed_ = true;
  timer_armed_for_ = when;
  timer_->expires_at(when);
  strand_->async_wait(*timer_, [self = shared_from_this()](error_code ec) {
    if (ec) return;  // replaced by an earlier deadline, whose own wait is pending
    self->timer_armed_ = false;
    if (!self->timer_due_) return;
    if (Clock::now() < *self->timer_due_) {
      self->arm_timer(*self->timer_due_);
      return;
    }
    self->timer_due_.reset();
    self->socket_action(CURL_SOCKET_TIMEOUT, 0);
  });
}

// curl reads a bounded amount per call (over TLS, one record), so a socket holding a whole reply
// would otherwise take a trip through the io_context, and a waiting reader one piece, per read.
// Reads on while the socket stays readable and curl still wants it read, in one stretch: what
// they bring a waiting reader goes to it as one piece.
void EngineCore::read_while_ready(SocketWatch& socket) {
  StrandWork work(*this);
  for (int round = 0; round < kReadRounds; ++round) {
    if (socket.removed || (socket.wanted & CURL_POLL_IN) == 0) return;
    if (round > 0 && !ready_now(socket.fd, POLLIN)) return;
    socket_action(socket.fd, CURL_CSELECT_IN);
  }
}

void EngineCore::socket_action(curl_socket_t fd, int events) {
  if (multi_ == nullptr) return;
  StrandWork work(*this);
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  drain_messages();
}

void EngineCore::settle() {
  for (int round = 0; run_now_ && multi_ != nullptr; ++round) {
    if (round == kRunNowRounds) {
      post_run_now();
      return;
    }
    run_now_ = false;
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    drain_messages();
  }
}

void EngineCore::post_run_now() {
  if (run_now_posted_) return;
  run_now_posted_ = true;
  strand_->defer([self = shared_from_this()] {
    self->run_now_posted_ = false;
    StrandWork work(*self);  // its end makes the call, unless one has been made since
  });
}

void EngineCore::drain_messages() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    char* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    const auto* done = reinterpret_cast<const Transfer*>(owner);
    if (done == nullptr || done->active_slot >= active_.size() || active_[done->active_slot].get() != done) continue;
    std::shared_ptr<Transfer> transfer = active_[done->active_slot];
    const CURLcode code = message->data.result;
    if (code == CURLE_OK) {
      finish(transfer, std::nullopt);
    } else if (transfer->write_failure) {
      finish(transfer, transfer->write_failure);
    } else {
      std::string detail = transfer->error_buffer[0] != '\0' ? std::string(transfer->error_buffer) : curl_easy_strerror(code);
      finish(transfer, transfer->network_error(std::move(detail)));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Transfers

void EngineCore::start(const std::shared_ptr<Transfer>& transfer) {
  if (transfer->finished) return;
  if (multi_ == nullptr || transfer->easy == nullptr) {
    finish(transfer, transfer->network_error("libcurl could not start the transfer"));
    return;
  }
  CURL* easy = transfer->easy;
  const CURLMcode rc = curl_multi_add_handle(multi_, easy);
  if (rc != CURLM_OK) {
    finish(transfer, transfer->network_error(curl_multi_strerror(rc)));
    return;
  }
  transfer->active = true;
  transfer->active_slot = active_.size();
  active_.push_back(transfer);
  if (transfer->streamed) note_activity(*transfer);
}

std::optional<Error> EngineCore::set_transfer_options(Transfer& transfer, bool kept) {
  EasyOptions options(transfer.easy);
  if (transfer.streamed) transfer.room = &stream_rooms_.over(transfer.target->https);
  if (!kept) {
    options.set(CURLOPT_SOCKOPTFUNCTION, &EngineCore::on_socket_created)
        .set(CURLOPT_SOCKOPTDATA, static_cast<void*>(this))
        .set(CURLOPT_CLOSESOCKETFUNCTION, &EngineCore::on_socket_close)
        .set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this))
        .set(CURLOPT_BUFFERSIZE, transfer.streamed ? transfer.room->receive_buffer : kReceiveBuffer)
        .set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds)
        .set(CURLOPT_HEADERFUNCTION, &EngineCore::on_header)
        .set(CURLOPT_WRITEFUNCTION, &EngineCore::on_write);
  }
  options.set(CURLOPT_ERRORBUFFER, transfer.error_buffer)
      .set(CURLOPT_PRIVATE, static_cast<void*>(&transfer))
      .set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer))
      .set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  return options.error();
}

void EngineCore::detach(Transfer& transfer) {
  if (transfer.active) {
    transfer.active = false;
    curl_multi_remove_handle(multi_, transfer.easy);
  }
  transfer.idle_timer.reset();
  transfer.idle_timer_armed = false;
  if (transfer.active_slot != Transfer::kNoSlot) {
    // The last one takes its slot. This may drop the engine's reference; callers hold their own.
    const std::size_t slot = std::exchange(transfer.active_slot, Transfer::kNoSlot);
    if (slot + 1 != active_.size()) {
      active_[slot] = std::move(active_.back());
      active_[slot]->active_slot = slot;
    }
    active_.pop_back();
  }
  if (active_.empty()) note_idle();
}

// ---------------------------------------------------------------------------------------------
// Idle connections: curl looks at a kept connection's age only when a new transfer starts, so an
// engine left without transfers would keep its connections open for good.

void EngineCore::note_idle() {
  idle_since_ = Clock::now();
  if (!idle_close_armed_ && idle_close_timer_)
    arm_idle_close(idle_since_ + std::chrono::milliseconds(idle_connection_ms_.load(std::memory_order_relaxed)));
}

void EngineCore::arm_idle_close(Clock::time_point when) {
  idle_close_armed_ = true;
  const asio::io_context::executor_type io = strand_->io();
  idle_close_timer_->expires_at(when);
  // This wait is no reason for the io_context to keep running (a current-thread runtime would
  // otherwise wait for it when it has nothing else left to do), so its count of outstanding work
  // is given back at once and taken again for the handler. The handler is not bound to the strand,
  // which would count as work of its own; it moves onto the strand itself.
  idle_close_timer_->async_wait([self = shared_from_this(), io](error_code ec) {
    io.on_work_started();
    if (ec) return;  // the engine shut down
    self->strand_->dispatch([self] {
      self->idle_close_armed_ = false;
      if (!self->active_.empty()) return;  // re-armed when they have all ended
      const Clock::time_point due =
          self->idle_since_ + std::chrono::milliseconds(self->idle_connection_ms_.load(std::memory_order_relaxed));
      if (Clock::now() < due) {
        self->arm_idle_close(due);
        return;
      }
      self->close_idle_connections();
    });
  });
  io.on_work_finished();
}

// libcurl 7.88 closes the connections a multi handle keeps only with the handle, so it is swapped
// for a fresh one. A burst engine, whose burst is over, also leaves the engine set.
void EngineCore::close_idle_connections() {
  std::optional<Error> refused;
  CURLM* fresh = open_multi(refused);
  if (fresh == nullptr || refused) {
    if (fresh != nullptr) curl_multi_cleanup(fresh);
    return;  // the old one stays; curl still closes its connections as they come due for reuse
  }
  StrandWork work(*this);
  curl_multi_cleanup(std::exchange(multi_, fresh));
  asio::use_service<CurlEngineService>(strand_->io().context()).retire(this);
}

void EngineCore::finish(std::shared_ptr<Transfer> transfer, std::optional<Error> failure) {
  if (transfer->finished) return;
  detach(*transfer);
  transfer->finished = true;
  hand_over(*transfer);  // what came before the end or the failure; the reader's next call gets that
  if (failure) {
    transfer->handle_spent = true;
    transfer->failure = failure;
    transfer->on_done.complete({}, *failure);
    transfer->on_head.complete({}, *failure);
    transfer->on_piece.complete({}, *failure);
    return;
  }
  if (!transfer->head_done) {
    // A reply that ended without a blank line after its head (curl accepted it): what came is it.
    transfer->head_done = true;
    long code = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    if (transfer->status == 0) transfer->status = static_cast<std::uint16_t>(code);
  }
  // The head goes to whichever waits for it (a streamed head usually went out already).
  if (transfer->on_done.armed()) transfer->on_done.complete({}, HttpResponse(transfer->take_head(), std::move(transfer->whole_body)));
  if (transfer->on_head.armed()) transfer->on_head.complete({}, transfer->take_head());
  if (transfer->unread.empty()) transfer->on_piece.complete({}, std::optional<std::string>());
}

void EngineCore::abort(const std::shared_ptr<Transfer>& transfer, Error why, bool cancelled) {
  const error_code ec = cancelled ? error_code(asio::error::operation_aborted) : error_code();
  if (!transfer->finished) {
    detach(*transfer);
    transfer->finished = true;
    transfer->handle_spent = true;
    transfer->failure = why;
    transfer->handover.clear();
    transfer->unread.clear();
    transfer->unread_bytes = 0;
  }
  transfer->on_done.complete(ec, why);
  transfer->on_head.complete(ec, why);
  transfer->on_piece.complete(ec, why);
}

void EngineCore::abandon(std::shared_ptr<Transfer> transfer) {
  run_on_strand([self = shared_from_this(), transfer = std::move(transfer)] {
    if (!transfer->finished) self->abort(transfer, transfer->network_error("the response was dropped"), false);
  });
}

void EngineCore::note_activity(Transfer& transfer) {
  if (!transfer.streamed || transfer.finished) return;
  transfer.last_activity = Clock::now();
  if (!transfer.idle_timer_armed) arm_idle_timer(transfer, transfer.last_activity + transfer.timeout);
}

void EngineCore::arm_idle_timer(Transfer& transfer, Clock::time_point deadline) {
  if (!transfer.idle_timer) transfer.idle_timer.emplace(strand_->any());
  transfer.idle_timer_armed = true;
  transfer.idle_timer->expires_at(deadline);
  transfer.idle_timer->async_wait([self = shared_from_this(), weak = transfer.weak_from_this()](error_code ec) {
    auto transfer = weak.lock();
    if (!transfer || ec) return;
    transfer->idle_timer_armed = false;
    // A paused transfer waits for its reader, not for the server; resuming restarts the clock.
    if (transfer->finished || transfer->paused) return;
    const Clock::time_point due = transfer->last_activity + transfer->timeout;
    if (Clock::now() < due) {
      self->arm_idle_timer(*transfer, due);
      return;
    }
    std::string detail = transfer->head_done ? "no data received for " + milliseconds_text(transfer->timeout)
                                             : "no response within " + milliseconds_text(transfer->timeout);
    StrandWork work(*self);
    self->abort(transfer, transfer->network_error(std::move(detail)), false);
  });
}

void EngineCore::on_head_complete(Transfer& transfer) {
  transfer.head_done = true;
  if (!transfer.streamed) return;
  transfer.on_head.complete({}, transfer.take_head());
  note_activity(transfer);
}

void EngineCore::hand_over(Transfer& transfer) {
  if (transfer.handover.empty()) return;
  transfer.on_piece.complete({}, std::optional<std::string>(std::move(transfer.handover)));
  transfer.handover.clear();
}

void EngineCore::deliver_handovers() {
  // A delivery only defers the reader's handler, so nothing joins the list meanwhile.
  for (const std::shared_ptr<Transfer>& transfer : handovers_) hand_over(*transfer);
  handovers_.clear();
}

void EngineCore::resume_if_drained(Transfer& transfer) {
  if (!transfer.paused || transfer.finished || !transfer.unread.empty()) return;
  transfer.paused = false;
  note_activity(transfer);
  // Delivers what curl held back, through on_write, before it returns.
  const CURLcode code = curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
  if (code != CURLE_OK && !transfer.finished) {
    abort(transfer.shared_from_this(), transfer.network_error(std::string("resuming failed: ") + curl_easy_strerror(code)), false);
    return;
  }
  drain_messages();
}

std::size_t EngineCore::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.head_done) return length;  // trailers: not part of the head
  transfer.head_bytes += length;
  if (transfer.head_bytes > kMaxHeadBytes) {
    transfer.write_failure = transfer.network_error("the response head is larger than " + std::to_string(kMaxHeadBytes) + " bytes");
    return 0;
  }
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A status line starts a head: "HTTP/1.1 200 OK", "HTTP/2 200 ". Informational heads and
    // any earlier head are replaced by the final one.
    transfer.header_lines.clear();
    transfer.header_lines.reserve(kExpectedHeadBytes);
    transfer.reason.clear();
    long code = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
    transfer.status = static_cast<std::uint16_t>(code);
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    rest = trim(rest);
    const std::size_t blank = rest.find(' ');
    transfer.reason = blank == std::string_view::npos ? std::string() : std::string(trim(rest.substr(blank)));
    return length;
  }
  std::string_view content = trim(line);
  if (content.empty() && (line == "\r\n" || line == "\n")) {
    if (transfer.status >= 100 && transfer.status < 200 && transfer.status != 101) return length;  // 100 Continue
    transfer.engine->on_head_complete(transfer);
    return length;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous value.
    transfer.header_lines.continue_last(content);
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return length;  // not a header line; ignored
  transfer.header_lines.add(line.substr(0, colon), trim(line.substr(colon + 1)));
  return length;
}

std::size_t EngineCore::on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.head_done) transfer.engine->on_head_complete(transfer);
  if (!transfer.streamed) {
    if (transfer.whole_body.size() + length > transfer.max_body_bytes) {
      transfer.write_failure = transfer.network_error("the response body is larger than the limit of " +
                                                      std::to_string(transfer.max_body_bytes) + " bytes");
      return 0;  // curl ends the transfer with a write error
    }
    transfer.whole_body.append(data, length);
    return length;
  }
  if (length == 0) return 0;
  EngineCore& engine = *transfer.engine;
  const StreamRoom& room = *transfer.room;
  // While the reader waits, what comes is its piece, joined up to the piece size; it gets it when
  // this stretch of engine work ends. Only what comes beyond that waits unread.
  if (transfer.on_piece.armed() && transfer.unread.empty() &&
      (transfer.handover.empty() || transfer.handover.size() + length <= room.piece_bytes)) {
    engine.note_activity(transfer);
    if (transfer.handover.empty()) {
      transfer.handover = new_piece(data, length, room);
      engine.handovers_.push_back(transfer.shared_from_this());
    } else {
      transfer.handover.append(data, length);
    }
    return length;
  }
  engine.note_activity(transfer);
  // Pieces that come while the reader is busy are joined, so that it catches up in few steps.
  if (!transfer.unread.empty() && transfer.unread.back().size() + length <= room.piece_bytes)
    transfer.unread.back().append(data, length);
  else
    transfer.unread.push_back(new_piece(data, length, room));
  transfer.unread_bytes += length;
  if (transfer.unread_bytes >= room.high_water) {
    // Taken, and receiving stops at once: bytes refused here curl would copy and keep. Both
    // directions pause (a streamed reply's request has been sent): with one still running, curl
    // would read the connection once more at once, into such a copy.
    transfer.paused = curl_easy_pause(transfer.easy, CURLPAUSE_ALL) == CURLE_OK;
  }
  return length;
}

// ---------------------------------------------------------------------------------------------
// The asynchronous operations

// Runs `step(engine, transfer, handler, work)` on the strand with the caller's completion
// handler; cancelling the caller aborts the transfer from the strand, which completes the parked
// handler with operation_aborted.
template <class Value, class Step>
Task<Value> EngineCore::on_strand(std::shared_ptr<Transfer> transfer, Step step) {
  auto initiation = [self = shared_from_this(), transfer,
                     step = std::move(step)](typename Waiter<Value>::Handler handler) mutable {
    asio::any_io_executor work(
        asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked));
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      // Only a terminal cancellation aborts: the transfer cannot be left in a state to resume.
      slot.assign([self, weak = std::weak_ptr<Transfer>(transfer)](asio::cancellation_type type) {
        if ((type & asio::cancellation_type::terminal) == asio::cancellation_type::none) return;
        if (auto cancelled = weak.lock())
          self->run_on_strand([self, cancelled] {
            self->abort(cancelled, cancelled->network_error("the request was cancelled"), true);
          });
      });
    }
    self->enter_strand([self, transfer, step = std::move(step), handler = std::move(handler), work]() mutable {
      step(*self, transfer, std::move(handler), std::move(work));
    });
  };
  // Handed back as it is, not awaited in a coroutine of its own: one coroutine frame (an
  // allocation) less on every step of every transfer.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code, Value)>(std::move(initiation),
                                                                                        asio::use_awaitable);
}

template <class Value>
static void complete_now(typename Waiter<Value>::Handler handler, asio::any_io_executor work, Value value) {
  Waiter<Value> waiter;
  waiter.arm(std::move(handler), std::move(work));
  waiter.complete({}, std::move(value));
}

Task<Result<HttpResponse>> EngineCore::perform(std::shared_ptr<Transfer> transfer) {
  return on_strand<Result<HttpResponse>>(std::move(transfer), [](EngineCore& engine, const std::shared_ptr<Transfer>& t,
                                                                 auto handler, asio::any_io_executor work) {
    t->on_done.arm(std::move(handler), std::move(work));
    engine.start(t);
  });
}

Task<Result<ResponseHead>> EngineCore::open_stream(std::shared_ptr<Transfer> transfer) {
  return on_strand<Result<ResponseHead>>(std::move(transfer), [](EngineCore& engine, const std::shared_ptr<Transfer>& t,
                                                                 auto handler, asio::any_io_executor work) {
    t->on_head.arm(std::move(handler), std::move(work));
    engine.start(t);
  });
}

Task<Result<std::optional<std::string>>> EngineCore::next_piece(std::shared_ptr<Transfer> transfer) {
  using Value = Result<std::optional<std::string>>;
  return on_strand<Value>(std::move(transfer), [](EngineCore& engine, const std::shared_ptr<Transfer>& t, auto handler,
                                                  asio::any_io_executor work) {
    if (!t->unread.empty()) {
      std::string piece = std::move(t->unread.front());
      t->unread.erase(t->unread.begin());
      t->unread_bytes -= piece.size();
      complete_now<Value>(std::move(handler), std::move(work), std::optional<std::string>(std::move(piece)));
      engine.resume_if_drained(*t);
    } else if (t->finished) {
      complete_now<Value>(std::move(handler), std::move(work),
                          t->failure ? Value(*t->failure) : Value(std::optional<std::string>()));
    } else if (t->on_piece.armed()) {
      complete_now<Value>(std::move(handler), std::move(work),
                          Value(Error::network("next_piece called while another call is waiting")));
    } else {
      t->on_piece.arm(std::move(handler), std::move(work));
      engine.resume_if_drained(*t);
    }
  });
}

}  // namespace vantor::http::detail

namespace vantor::http {

void give_back_memory_after_burst() noexcept {
  using detail::burst_results_pending;
  using detail::open_transfers;
  // A new burst under way keeps its memory in use; the trim waits for its own end.
  if (!burst_results_pending.load(std::memory_order_acquire) || open_transfers.load(std::memory_order_acquire) != 0) return;
  if (burst_results_pending.exchange(false, std::memory_order_acq_rel)) ::malloc_trim(0);
}

}  // namespace vantor::http
