// Idle closing: curl looks at a kept connection's age only when a new transfer starts, so an
// engine left without transfers would keep its connections open for good. Once it has had none
// for the idle time, it closes them all.
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "http/curl_engine.hpp"
#include "http/curl_engine_parts.hpp"

namespace vantor::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

void EngineCore::note_idle() {
  idle_since_ = Clock::now();
  if (!idle_close_armed_ && idle_close_timer_)
    arm_idle_close(idle_since_ + std::chrono::milliseconds(idle_connection_ms_.load(std::memory_order_relaxed)));
}

void EngineCore::arm_idle_close(Clock::time_point when) {
  idle_close_armed_ = true;
  const asio::io_context::executor_type io = executor_->io();
  idle_close_timer_->expires_at(when);
  // This wait is no reason for the io_context to keep running (a current-thread runtime would
  // otherwise wait for it when it has nothing else left to do), so its count of outstanding work
  // is given back at once and taken again for the handler. The handler is not bound to the
  // engine's executor, which would count as work of its own; it moves onto the executor itself.
  idle_close_timer_->async_wait([self = shared_from_this(), io](error_code ec) {
    io.on_work_started();
    if (ec) return;  // the engine shut down
    self->executor_->dispatch([self] {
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
  SerialWork work(*this);
  curl_multi_cleanup(std::exchange(multi_, fresh));
  retire_idle_engine(executor_->io().context(), this);
}

}  // namespace vantor::http::detail
