// Transfers: one request's easy handle and options, its reply taken in through curl's header and
// write callbacks (a streamed one held for its reader by its ReceiveRoom, which says when receiving
// pauses and resumes),
// its time limits, its end, and the asynchronous steps callers await (perform, open_stream,
// next_piece), entered on the engine's serial executor and answered through Waiters. Also the
// memory a burst of transfers leaves, handed back once they have all ended.
#include <algorithm>
#include <atomic>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/curl_engine.hpp"
#include "http/curl_engine_parts.hpp"
#include "http/free_memory.hpp"

namespace vantor::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// The io_context's executor as a completion handler's work guard holds it.
using TrackedIoExecutor = std::decay_t<decltype(asio::require(std::declval<asio::io_context::executor_type>(),
                                                              asio::execution::outstanding_work.tracked))>;

// Larger response heads than this are refused (curl limits single header lines only).
constexpr std::size_t kMaxHeadBytes = 256 * 1024;
// Room made at once for a head's lines: most replies bring less, so the buffer grows only rarely.
constexpr std::size_t kExpectedHeadBytes = 1024;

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

}  // namespace

void note_burst() noexcept { burst_seen.store(true, std::memory_order_relaxed); }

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
template class Waiter<Result<HttpStream>>;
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
  // burst. Handing the free pages back once per burst keeps it level.
  if (open_transfers.fetch_sub(1, std::memory_order_acq_rel) == 1 && burst_seen.exchange(false)) {
    give_back_free_memory();
    burst_results_pending.store(true, std::memory_order_release);
  }
}

std::string Transfer::failure_text(std::string detail) const {
  for (const std::string& secret : target->secret_parts) {
    if (secret.empty()) continue;
    for (std::size_t at = detail.find(secret); at != std::string::npos; at = detail.find(secret, at))
      detail.replace(at, secret.size(), "...");
  }
  return "request to " + target->display_url + " failed: " + detail;
}

// ---------------------------------------------------------------------------------------------
// Onto the engine's executor

template <class F>
void EngineCore::run_on_executor(F&& f) {
  std::lock_guard lock(lifecycle_mutex_);
  if (shut_down_) return;  // the io_context is going away; the job (and what it holds) is dropped
  executor_->post([self = shared_from_this(), f = std::forward<F>(f)]() mutable {
    SerialWork work(*self);
    f();
  });
}

// As run_on_executor, but runs the job at once when this thread runs the engine's io_context and
// the executor is free, as when a task of the same runtime starts a request.
template <class F>
void EngineCore::enter_executor(F&& f) {
  auto job = [self = shared_from_this(), f = std::forward<F>(f)]() mutable {
    SerialWork work(*self);
    f();
  };
  {
    std::lock_guard lock(lifecycle_mutex_);
    if (shut_down_) return;
    if (!executor_->io().running_in_this_thread()) {
      executor_->post(std::move(job));
      return;
    }
  }
  // This thread is inside the io_context's run, so the engine cannot shut down before this returns.
  executor_->dispatch(std::move(job));
}

// ---------------------------------------------------------------------------------------------
// Starting a transfer, its options, its reply as it arrives, and its end

// A call to an HTTPS host whose connection another call is still making waits for it first
// (curl_connection_wait.cpp).
void EngineCore::start(const std::shared_ptr<Transfer>& transfer) {
  if (transfer->finished || park_behind_connecting(transfer)) return;
  add_to_multi(transfer);
}

void EngineCore::add_to_multi(const std::shared_ptr<Transfer>& transfer) {
  if (multi_ == nullptr || transfer->easy == nullptr) {
    finish(transfer, transfer->network_error("libcurl could not start the transfer"));
    return;
  }
  CURL* easy = transfer->easy;
  note_connecting(*transfer);  // before curl has the handle: it sets the handle's progress options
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
  if (transfer.streamed) transfer.received.set_room(stream_room_);
  if (!kept) {
    options.set(CURLOPT_OPENSOCKETFUNCTION, &EngineCore::on_open_socket)
        .set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(this))
        .set(CURLOPT_SOCKOPTFUNCTION, &EngineCore::on_socket_created)
        .set(CURLOPT_SOCKOPTDATA, static_cast<void*>(this))
        .set(CURLOPT_CLOSESOCKETFUNCTION, &EngineCore::on_socket_close)
        .set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this))
        .set(CURLOPT_BUFFERSIZE, transfer.streamed ? stream_room_.receive_buffer : kReceiveBuffer)
        .set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds)
        .set(CURLOPT_HEADERFUNCTION, &EngineCore::on_header)
        .set(CURLOPT_WRITEFUNCTION, &EngineCore::on_write)
        .set(CURLOPT_PREREQFUNCTION, &EngineCore::on_prereq)
        .set(CURLOPT_XFERINFOFUNCTION, &EngineCore::on_progress);
  }
  options.set(CURLOPT_ERRORBUFFER, transfer.error_buffer)
      .set(CURLOPT_PRIVATE, static_cast<void*>(&transfer))
      .set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer))
      .set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer))
      .set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
  return options.error();
}

void EngineCore::detach(Transfer& transfer) {
  leave_connection_wait(transfer);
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
  if (transfer->on_head.armed()) transfer->on_head.complete({}, HttpStream(transfer->take_head(), transfer));
  if (!transfer->received.has_unread()) transfer->on_piece.complete({}, std::optional<std::string>());
}

void EngineCore::abort(const std::shared_ptr<Transfer>& transfer, Error why, bool cancelled) {
  const error_code ec = cancelled ? error_code(asio::error::operation_aborted) : error_code();
  if (!transfer->finished) {
    detach(*transfer);
    transfer->finished = true;
    transfer->handle_spent = true;
    transfer->failure = why;
    transfer->received.clear();
  }
  transfer->on_done.complete(ec, why);
  transfer->on_head.complete(ec, why);
  transfer->on_piece.complete(ec, why);
}

void EngineCore::abandon(std::shared_ptr<Transfer> transfer) {
  run_on_executor([self = shared_from_this(), transfer = std::move(transfer)] {
    if (!transfer->finished) self->abort(transfer, transfer->network_error("the response was dropped"), false);
  });
}

void EngineCore::note_activity(Transfer& transfer) {
  if (!transfer.streamed || transfer.finished) return;
  transfer.last_activity = Clock::now();
  if (!transfer.idle_timer_armed) arm_idle_timer(transfer, transfer.last_activity + transfer.timeout);
}

void EngineCore::arm_idle_timer(Transfer& transfer, Clock::time_point deadline) {
  if (!transfer.idle_timer) transfer.idle_timer.emplace(executor_->any());
  transfer.idle_timer_armed = true;
  transfer.idle_timer->expires_at(deadline);
  transfer.idle_timer->async_wait([self = shared_from_this(), weak = transfer.weak_from_this()](error_code ec) {
    auto transfer = weak.lock();
    if (!transfer || ec) return;
    transfer->idle_timer_armed = false;
    // A paused transfer waits for its reader, not for the server; resuming restarts the clock.
    if (transfer->finished || transfer->received.paused()) return;
    const Clock::time_point due = transfer->last_activity + transfer->timeout;
    if (Clock::now() < due) {
      self->arm_idle_timer(*transfer, due);
      return;
    }
    std::string detail = transfer->head_done ? "no data received for " + milliseconds_text(transfer->timeout)
                                             : "no response within " + milliseconds_text(transfer->timeout);
    SerialWork work(*self);
    self->abort(transfer, transfer->network_error(std::move(detail)), false);
  });
}

void EngineCore::on_head_complete(Transfer& transfer) {
  transfer.head_done = true;
  if (!transfer.streamed) return;
  // A stream's head is kept as long as the stream: without the room made for a large one.
  transfer.header_lines.shrink_to_fit();
  transfer.on_head.complete({}, HttpStream(transfer.take_head(), transfer.shared_from_this()));
  note_activity(transfer);
}

void EngineCore::hand_over(Transfer& transfer) {
  if (!transfer.received.has_handover()) return;
  transfer.on_piece.complete({}, std::optional<std::string>(transfer.received.take_handover()));
}

void EngineCore::deliver_handovers() {
  // A delivery only defers the reader's handler, so nothing joins the list meanwhile.
  for (const std::shared_ptr<Transfer>& transfer : handovers_) hand_over(*transfer);
  handovers_.clear();
}

void EngineCore::resume_if_drained(Transfer& transfer) {
  if (transfer.finished || !transfer.received.resume_on_ask()) return;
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
    transfer.write_failure = transfer.reply_too_large("the response head is larger than " + std::to_string(kMaxHeadBytes) + " bytes");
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
  transfer.body_bytes += length;
  if (!transfer.streamed) {
    if (transfer.whole_body.size() + length > transfer.max_body_bytes) {
      transfer.write_failure = transfer.reply_too_large("the response body is larger than the limit of " +
                                                        std::to_string(transfer.max_body_bytes) + " bytes");
      return 0;  // curl ends the transfer with a write error
    }
    transfer.whole_body.append(data, length);
    return length;
  }
  if (length == 0) return 0;
  EngineCore& engine = *transfer.engine;
  const ReceiveRoom::Arrival arrival = transfer.received.arrive({data, length}, transfer.on_piece.armed());
  engine.note_activity(transfer);
  if (arrival.new_handover) engine.handovers_.push_back(transfer.shared_from_this());
  if (arrival.pause) pause_receiving(transfer);
  return length;
}

void EngineCore::pause_receiving(Transfer& transfer) {
  // From inside the write callback, once its bytes are taken: bytes refused instead curl would
  // copy and keep. Both directions pause (a streamed reply's request has been sent): with one
  // still running, curl would read the connection once more at once, into such a copy.
  transfer.received.set_paused(curl_easy_pause(transfer.easy, CURLPAUSE_ALL) == CURLE_OK);
}

// ---------------------------------------------------------------------------------------------
// The asynchronous operations

// Runs `step(engine, transfer, handler, work)` on the engine's executor with the caller's
// completion handler; cancelling the caller aborts the transfer from the executor, which completes
// the parked handler with operation_aborted.
template <class Value, class Step>
Task<Value> EngineCore::on_executor(std::shared_ptr<Transfer> transfer, Step step) {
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
          self->run_on_executor([self, cancelled] {
            self->abort(cancelled, cancelled->network_error("the request was cancelled"), true);
          });
      });
    }
    self->enter_executor([self, transfer, step = std::move(step), handler = std::move(handler), work]() mutable {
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
  return on_executor<Result<HttpResponse>>(std::move(transfer), [](EngineCore& engine, const std::shared_ptr<Transfer>& t,
                                                                 auto handler, asio::any_io_executor work) {
    t->on_done.arm(std::move(handler), std::move(work));
    engine.start(t);
  });
}

Task<Result<HttpStream>> EngineCore::open_stream(std::shared_ptr<Transfer> transfer) {
  return on_executor<Result<HttpStream>>(std::move(transfer), [](EngineCore& engine, const std::shared_ptr<Transfer>& t,
                                                                 auto handler, asio::any_io_executor work) {
    t->on_head.arm(std::move(handler), std::move(work));
    engine.start(t);
  });
}

Task<Result<std::optional<std::string>>> EngineCore::next_piece(std::shared_ptr<Transfer> transfer) {
  using Value = Result<std::optional<std::string>>;
  return on_executor<Value>(std::move(transfer), [](EngineCore& engine, const std::shared_ptr<Transfer>& t, auto handler,
                                                  asio::any_io_executor work) {
    if (std::optional<std::string> piece = t->received.take_unread()) {
      complete_now<Value>(std::move(handler), std::move(work), std::move(piece));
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
  if (burst_results_pending.exchange(false, std::memory_order_acq_rel)) give_back_free_memory();
}

}  // namespace vantor::http
