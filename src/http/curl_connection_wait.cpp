// The connection wait: libcurl shares a connection only once it knows that it multiplexes, so a
// burst of calls to one HTTPS host started before its first connection is made would open a
// connection per call. A call that starts while another call to its origin is still making its
// connection is parked here instead of going into the multi handle. Once that connection is made
// (libcurl calls the prerequest function after the TLS handshake, when ALPN has said whether it
// is HTTP/2, just before the request goes out) and carries the first call's small body (below),
// or the call making it ends without one, every call parked for the origin goes in at once: over
// HTTP/2 they share the new connection; over HTTP/1.1 they find it busy and each opens its own at
// once, so no call waits for another's upload or reply (as libcurl 8.14's CURLOPT_PIPEWAIT does,
// behind a busy HTTP/1.1 connection). A parked call waits at most kConnectionWaitBound: a first
// connection whose handshake stalls lets the others open their own. Streams never wait: they keep
// HTTP/1.1 connections of their own. Plain http never multiplexes. A parked call's timeout runs
// while it waits.
//
// Why a small body too: libcurl sends an HTTP/2 request's body after its headers, on the
// connection's next writable event. A server may answer from the headers alone and reset the
// stream with NO_ERROR to stop the body (nginx does for a static reply). If the calls let in
// meanwhile read that answer off the shared connection first, libcurl 7.88 then fails the first
// call's body write on the closed stream and drops the answer it holds. A body within the
// stream's first flow-control window leaves at that next writable event whatever the server
// reads, so the others wait for it only a moment; a larger one may be held back by the server for
// as long as it likes, so the others go in at once beside it (see answer_lost_with_the_body in
// curl_reactor.cpp for what is left of the fault then).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "http/curl_engine.hpp"
#include "http/curl_engine_parts.hpp"

namespace vantor::http::detail {

using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Wait = Transfer::ConnectionWait;

namespace {

// About the longest a TLS handshake takes across a continent and back: beyond it the first
// connection is taken to be stalled.
constexpr std::chrono::milliseconds kConnectionWaitBound{1000};

bool may_share_a_connection(const Transfer& transfer) {
  return !transfer.streamed && !transfer.target->origin.empty();
}

// HTTP/2's first stream window (RFC 9113, 6.9.2): a body within it goes out whole at once.
constexpr std::size_t kBodyOfTheFirstWindow = 65535;

bool body_leaves_at_once(const Transfer& transfer) {
  return !transfer.body.empty() && transfer.body.size() <= kBodyOfTheFirstWindow;
}

bool same_origin(const Transfer& a, const Transfer& b) {
  return a.target == b.target || a.target->origin == b.target->origin;
}

Clock::time_point deadline_after(Clock::time_point now, std::chrono::nanoseconds timeout) {
  return timeout >= Clock::time_point::max() - now ? Clock::time_point::max() : now + timeout;
}

// As libcurl words its own timeout: a parked call that runs out fails as it would have inside.
Error timed_out(const Transfer& transfer) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(transfer.timeout).count();
  return transfer.network_error("Operation timed out after " + std::to_string(ms) + " milliseconds with 0 bytes received");
}

}  // namespace

bool EngineCore::park_behind_connecting(const std::shared_ptr<Transfer>& transfer) {
  if (connecting_.empty() || !may_share_a_connection(*transfer)) return false;
  if (std::none_of(connecting_.begin(), connecting_.end(),
                   [&](const Transfer* connecting) { return same_origin(*connecting, *transfer); }))
    return false;
  transfer->connection_wait = Wait::Parked;
  const Clock::time_point now = Clock::now();
  transfer->deadline = deadline_after(now, transfer->timeout);
  transfer->parked_until = std::min(transfer->deadline, now + kConnectionWaitBound);
  parked_.push_back(transfer);
  watch_parked_deadlines();
  return true;
}

void EngineCore::note_connecting(Transfer& transfer) {
  if (!may_share_a_connection(transfer)) return;
  transfer.connection_wait = Wait::Connecting;
  connecting_.push_back(&transfer);
  // Only a call that may be waited for pays for the progress function; a kept handle has it reset.
  if (body_leaves_at_once(transfer)) {
    curl_easy_setopt(transfer.easy, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    curl_easy_setopt(transfer.easy, CURLOPT_NOPROGRESS, 0L);
  }
}

// Also called for a reused connection, and again for each send libcurl would make of its own.
int EngineCore::on_prereq(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer == nullptr) return CURL_PREREQFUNC_OK;
  if (++transfer->sends > 1) return CURL_PREREQFUNC_ABORT;  // see resent_beneath in curl_reactor.cpp
  if (transfer->connection_wait != Wait::Connecting) return CURL_PREREQFUNC_OK;
  // Only the call that made the connection holds the others back until its body is out: on a
  // connection it reuses, waiting for its body would only hold up the next calls' uploads.
  long connections_made = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_NUM_CONNECTS, &connections_made);
  if (body_leaves_at_once(*transfer) && connections_made > 0)
    transfer->connection_wait = Wait::Sending;
  else
    transfer->engine->leave_connection_wait(*transfer);
  return CURL_PREREQFUNC_OK;
}

int EngineCore::on_progress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer != nullptr && transfer->connection_wait == Wait::Sending && upload_total > 0 && uploaded >= upload_total)
    transfer->engine->leave_connection_wait(*transfer);
  return 0;
}

void EngineCore::leave_connection_wait(Transfer& transfer) {
  switch (std::exchange(transfer.connection_wait, Wait::None)) {
    case Wait::None:
      return;
    case Wait::Connecting:
    case Wait::Sending: {
      const auto found = std::find(connecting_.begin(), connecting_.end(), &transfer);
      if (found != connecting_.end()) {
        *found = connecting_.back();
        connecting_.pop_back();
      }
      release_parked(transfer);
      return;
    }
    case Wait::Parked: {
      const auto found = std::find_if(parked_.begin(), parked_.end(), [&](const auto& parked) { return parked.get() == &transfer; });
      if (found != parked_.end()) parked_.erase(found);
      watch_parked_deadlines();
      return;
    }
  }
}

// Whether the connection was made or not: a host that cannot be reached would otherwise cost one
// connect timeout per parked call, one after another.
void EngineCore::release_parked(const Transfer& connecting) {
  if (parked_.empty()) return;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < parked_.size(); ++at) {
    if (same_origin(*parked_[at], connecting)) {
      parked_[at]->connection_wait = Wait::None;
      released_.push_back(std::move(parked_[at]));
    } else {
      if (kept != at) parked_[kept] = std::move(parked_[at]);
      ++kept;
    }
  }
  parked_.resize(kept);
  watch_parked_deadlines();
}

// Called between curl's calls, never from inside one (the release may come from a callback).
void EngineCore::start_released() {
  if (released_.empty()) return;
  const Clock::time_point now = Clock::now();
  // A start adds to no list but active_: nothing joins released_ meanwhile.
  for (std::shared_ptr<Transfer>& transfer : released_) {
    if (transfer->finished) continue;
    const Clock::duration left = transfer->deadline - now;
    if (left <= Clock::duration::zero()) {
      finish(transfer, timed_out(*transfer));
      continue;
    }
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    EasyOptions options(transfer->easy);
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left_ms)));
    if (std::optional<Error> refused = options.error()) {
      finish(transfer, std::move(refused));
      continue;
    }
    add_to_multi(transfer);
  }
  released_.clear();
}

// The timer stands only while a call is parked: an armed wait would keep a current-thread
// runtime with nothing else to do running until it fires.
void EngineCore::watch_parked_deadlines() {
  if (!park_timer_) return;
  if (parked_.empty()) {
    if (park_timer_armed_) {
      park_timer_armed_ = false;
      park_timer_->cancel();
    }
    return;
  }
  Clock::time_point earliest = Clock::time_point::max();
  for (const auto& parked : parked_) earliest = std::min(earliest, parked->parked_until);
  if (park_timer_armed_ && park_timer_due_ <= earliest) return;
  park_timer_armed_ = true;
  park_timer_due_ = earliest;
  park_timer_->expires_at(earliest);
  executor_->async_wait(*park_timer_, [self = shared_from_this()](error_code ec) {
    if (ec) return;  // moved or cancelled
    self->park_timer_armed_ = false;
    SerialWork work(*self);
    self->expire_parked();
  });
}

// A call whose own time is up fails; one whose wait for the connection is up goes in on its own.
void EngineCore::expire_parked() {
  const Clock::time_point now = Clock::now();
  std::size_t kept = 0;
  for (std::size_t at = 0; at < parked_.size(); ++at) {
    std::shared_ptr<Transfer>& parked = parked_[at];
    if (parked->parked_until > now) {
      if (kept != at) parked_[kept] = std::move(parked);
      ++kept;
      continue;
    }
    parked->connection_wait = Wait::None;
    if (parked->deadline <= now) {
      Error why = timed_out(*parked);
      finish(std::move(parked), std::move(why));
    } else {
      released_.push_back(std::move(parked));
    }
  }
  parked_.resize(kept);
  watch_parked_deadlines();
}

}  // namespace vantor::http::detail
