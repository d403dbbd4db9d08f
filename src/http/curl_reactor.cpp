// The reactor: each engine's curl multi handle driven from asio through curl's socket and timer
// callbacks, all on the engine's serial executor (no polling thread, no thread per request):
// sockets watched level-triggered, curl's timer, its immediate calls answered at the end of
// each stretch of engine work, finished transfers collected, and the engine's shutdown.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "http/curl_engine.hpp"
#include "http/curl_engine_parts.hpp"
#include "http/descriptor_limit.hpp"
#include "runtime/runtime.hpp"

namespace vantor::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// How many immediate calls in a row curl may have inline before the next goes through the
// io_context, so that one busy engine does not hold its thread from other work.
constexpr int kRunNowRounds = 8;
// How many reads of a socket that stays readable are made in a row, for the same reason.
constexpr int kReadRounds = 8;

// Whether `fd` is ready for `events` (POLLIN or POLLOUT) now, without waiting.
bool ready_now(curl_socket_t fd, short events) noexcept {
  pollfd probe{fd, events, 0};
  return ::poll(&probe, 1, 0) > 0;
}

// libcurl refuses a head line longer than it takes as out of memory, with no text of its own;
// from 8.6 on, with CURLE_TOO_LARGE (100, a code older headers do not name).
bool refuses_a_head_line(CURLcode code) noexcept {
  constexpr int kTooLarge = 100;
  return code == CURLE_OUT_OF_MEMORY || static_cast<int>(code) == kTooLarge;
}

// An HTTP/2 server may answer a request from its headers alone and then reset the stream with
// NO_ERROR to stop the body (nginx does for a 413 or a static reply); the answer stands, and a
// client must not discard it (RFC 9113, 8.1). libcurl 7.88 fails such a request when it next
// writes the body: CURLE_HTTP2_STREAM with no text of its own, before the body is all out. When
// it had handed the whole answer over first, what came is the reply.
bool stopped_sending_its_body(const Transfer& transfer, CURLcode code) {
  if (code != CURLE_HTTP2_STREAM || transfer.error_buffer[0] != '\0') return false;
  curl_off_t body = -1;
  curl_off_t sent = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &body);
  curl_easy_getinfo(transfer.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  return body < 0 || sent < body;
}

bool whole_answer_came(const Transfer& transfer) {
  if (!transfer.head_done) return false;
  curl_off_t announced = -1;
  curl_off_t received = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  curl_easy_getinfo(transfer.easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  return announced < 0 || received == announced;
}

// Otherwise libcurl dropped the answer it held. The body is not sent again blindly: the server
// stopped reading it, and would stop again.
Error answer_lost_with_the_body(const Transfer& transfer) {
  return Error::other(transfer.failure_text(
      "the service answered before the request's body was sent and closed the stream (HTTP/2 NO_ERROR), "
      "and this libcurl (" + std::string(curl_version_info(CURLVERSION_NOW)->version) + ") lost the answer"));
}

// libcurl sends a request again of its own when a reused connection or an HTTP/2 stream closes
// before a reply has reached the transfer (REFUSED_STREAM, a reply cut by a reset among them),
// up to five times at once. Each send may be one more billed generation, so the second is refused
// in the prerequest function (curl_connection_wait.cpp), and the first send's end is the call's:
// whether to send again is the client's retry policy's to decide.
bool resent_beneath(const Transfer& transfer) { return transfer.sends > 1; }

// What had come of a reply that was cut: its status, and its head or how much of its body.
std::string cut_reply(const Transfer& transfer) {
  const std::string cut = transfer.body_bytes == 0 ? "its head" : std::to_string(transfer.body_bytes) + " bytes of its body";
  return "the reply (status " + std::to_string(transfer.status) + ") was cut after " + cut;
}

Error first_send_failed(const Transfer& transfer) {
  if (transfer.status == 0)
    return transfer.network_error("the connection or its stream closed before any reply came (it may have been refused unprocessed)");
  return transfer.network_error(cut_reply(transfer));
}

}  // namespace

SerialExecutor::SerialExecutor(asio::io_context& io) : io_(io.get_executor()) {
  if (!RuntimeTraits::run_by_waiting_thread(io)) strand_.emplace(asio::make_strand(io));
}

asio::any_io_executor SerialExecutor::any() const {
  if (strand_) return *strand_;
  return io_;
}

EngineCore::EngineCore(asio::io_context& io, long max_cached_connections, std::size_t pooled_easy_handles)
    : multi_(nullptr),
      max_cached_connections_(max_cached_connections),
      pool_capacity_(pooled_easy_handles),
      stream_room_(RuntimeTraits::run_by_waiting_thread(io) ? kStreamRoomOfBlockingReaders : kStreamRoomOfManyReaders) {
  executor_.emplace(io);
  timer_.emplace(io);
  idle_close_timer_.emplace(io);
  park_timer_.emplace(io);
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
    auto socket = std::make_shared<SocketWatch>(self->executor_->any(), fd);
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

// As libcurl makes a connection's socket itself (it makes the socket non-blocking afterwards).
curl_socket_t EngineCore::on_open_socket(void* engine, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  static_cast<EngineCore*>(engine)->socket_open_error_ = fd == CURL_SOCKET_BAD ? errno : 0;
  return fd;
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
    executor_->defer([on_ready = std::move(on_ready)]() mutable { on_ready(error_code()); });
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
    // No deadline left (its transfers have ended): a wait still armed is cancelled, not left to
    // run out, as it would keep a runtime with nothing else to do running until then (libcurl
    // 8.14 arms 30 s while a request is sent and withdraws it at the end).
    self->timer_due_.reset();
    if (self->timer_armed_) {
      self->timer_armed_ = false;
      self->timer_->cancel();
    }
    return 0;
  }
  if (timeout_ms == 0) {
    self->timer_due_.reset();
    self->run_now_ = true;
    if (self->serial_work_depth_ == 0) self->post_run_now();  // curl calls back only from engine work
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
  executor_->async_wait(*timer_, [self = shared_from_this()](error_code ec) {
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
  SerialWork work(*this);
  for (int round = 0; round < kReadRounds; ++round) {
    if (socket.removed || (socket.wanted & CURL_POLL_IN) == 0) return;
    if (round > 0 && !ready_now(socket.fd, POLLIN)) return;
    socket_action(socket.fd, CURL_CSELECT_IN);
  }
}

void EngineCore::socket_action(curl_socket_t fd, int events) {
  if (multi_ == nullptr) return;
  SerialWork work(*this);
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  drain_messages();
}

void EngineCore::settle() {
  start_released();  // each start asks curl to be called at once
  for (int round = 0; run_now_ && multi_ != nullptr; ++round) {
    if (round == kRunNowRounds) {
      post_run_now();
      return;
    }
    run_now_ = false;
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    drain_messages();
    start_released();
  }
}

void EngineCore::post_run_now() {
  if (run_now_posted_) return;
  run_now_posted_ = true;
  executor_->defer([self = shared_from_this()] {
    self->run_now_posted_ = false;
    SerialWork work(*self);  // its end makes the call, unless one has been made since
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
    } else if (resent_beneath(*transfer)) {
      finish(transfer, first_send_failed(*transfer));
    } else if (stopped_sending_its_body(*transfer, code)) {
      if (whole_answer_came(*transfer))
        finish(transfer, std::nullopt);
      else
        finish(transfer, answer_lost_with_the_body(*transfer));
    } else if (refuses_a_head_line(code) && transfer->status != 0 && !transfer->head_done) {
      // Between a status line and the head's end, either code means a head line was too long.
      finish(transfer, transfer->reply_too_large("a line of the response head is longer than " +
                                                std::to_string(CURL_MAX_HTTP_HEADER) + " bytes"));
    } else {
      std::string detail = transfer->error_buffer[0] != '\0' ? std::string(transfer->error_buffer) : curl_easy_strerror(code);
      long os_error = 0;
      curl_easy_getinfo(message->easy_handle, CURLINFO_OS_ERRNO, &os_error);
      if (os_error == 0 && code == CURLE_COULDNT_CONNECT) os_error = socket_open_error_;
      if (std::optional<std::string> shortage = descriptor_shortage(os_error))
        detail = *shortage + " (" + detail + ")";
      else if (transfer->head_done)
        detail = cut_reply(*transfer) + " (" + detail + ")";
      finish(transfer, transfer->network_error(std::move(detail)));
    }
  }
}

void EngineCore::shutdown() {
  {
    std::lock_guard lock(lifecycle_mutex_);
    shut_down_ = true;
  }
  // The io_context's threads have stopped: nothing else runs on the engine's executor. Parked
  // handlers are destroyed, not called, as asio does with every pending handler at shutdown.
  timer_.reset();  // curl's timer calls from here on are ignored
  idle_close_timer_.reset();
  park_timer_.reset();
  handovers_.clear();
  auto transfers = std::move(active_);
  active_.clear();
  connecting_.clear();
  for (auto* waiting : {&parked_, &released_}) {
    for (auto& transfer : *waiting)
      if (!transfer->finished) transfers.push_back(std::move(transfer));
    waiting->clear();
  }
  for (auto& transfer : transfers) {
    if (transfer->active) curl_multi_remove_handle(multi_, transfer->easy);
    transfer->connection_wait = Transfer::ConnectionWait::None;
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
  executor_.reset();
}

}  // namespace vantor::http::detail
