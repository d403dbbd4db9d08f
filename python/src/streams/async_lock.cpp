#include "streams/async_lock.hpp"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vantor::py {

namespace asio = boost::asio;
using boost::system::error_code;

// Ownership passes from a releasing holder straight to the first waiter, so the lock stays held
// while anyone is queued and no newcomer can overtake the queue. Taking a free lock and releasing
// one nobody waits for (every step of a stream read by one reader) are one atomic exchange each;
// the mutex guards the queue, and a holder meets it only when `kQueued` says someone may wait.
struct AsyncLock::State : std::enable_shared_from_this<State> {
  using Handler = asio::any_completion_handler<void(error_code)>;
  struct Waiter {
    asio::any_io_executor executor;  // where the waiting task resumes; counts as work there
    Handler handler;
  };

  enum : int { kFree, kHeld, kQueued };  // kQueued: held, and the queue may hold waiters

  std::atomic<int> held{kFree};
  std::mutex mutex;  // over `waiters`, and over every change of `held` to or from kQueued
  std::list<std::shared_ptr<Waiter>> waiters;

  bool try_take() {
    int expected = kFree;
    return held.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }

  // Called on the waiting task's executor, inside its co_await.
  void enqueue(asio::any_io_executor executor, Handler handler) {
    executor = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    std::unique_lock lock(mutex);
    // Free: taken at once. Held: marked as queued first, so that the holder's release comes here.
    int state = held.load(std::memory_order_relaxed);
    while (state != kQueued) {
      const int wanted = state == kFree ? kHeld : kQueued;
      if (held.compare_exchange_weak(state, wanted, std::memory_order_acquire, std::memory_order_relaxed)) {
        if (wanted == kHeld) {
          lock.unlock();
          deliver(executor, std::move(handler), {});
          return;
        }
        break;
      }
    }
    auto waiter = std::make_shared<Waiter>(Waiter{std::move(executor), std::move(handler)});
    asio::cancellation_slot slot = waiter->handler.get_cancellation_slot();
    if (slot.is_connected()) {
      // Weak references: the slot may keep this handler after the wait is over.
      slot.assign([state = weak_from_this(), queued = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto alive = state.lock()) alive->abandon(queued);
      });
    }
    waiters.push_back(std::move(waiter));
  }

  // A cancelled wait: taken out of the queue unless the lock was already handed to it.
  void abandon(const std::weak_ptr<Waiter>& queued) {
    std::shared_ptr<Waiter> waiter = queued.lock();
    if (!waiter) return;
    {
      std::lock_guard lock(mutex);
      auto position = std::find(waiters.begin(), waiters.end(), waiter);
      if (position == waiters.end()) return;
      waiters.erase(position);
    }
    deliver(waiter->executor, std::move(waiter->handler), asio::error::operation_aborted);
  }

  void release() noexcept {
    int expected = kHeld;
    if (held.compare_exchange_strong(expected, kFree, std::memory_order_release, std::memory_order_relaxed)) return;
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex);
      if (waiters.empty()) {
        held.store(kFree, std::memory_order_release);  // the waiters there were have left
        return;
      }
      next = std::move(waiters.front());
      waiters.pop_front();
      if (waiters.empty()) held.store(kHeld, std::memory_order_relaxed);  // now the next one's, none behind it
    }
    deliver(next->executor, std::move(next->handler), {});
  }

  // Never inline (a cancellation handler must not resume its own task): the waiter resumes
  // through its own executor.
  static void deliver(const asio::any_io_executor& executor, Handler handler, error_code error) {
    asio::post(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
  }
};

AsyncLock::AsyncLock() : state_(std::make_shared<State>()) {}
AsyncLock::~AsyncLock() = default;

AsyncLock::Guard::~Guard() {
  if (state_) state_->release();
}

std::optional<AsyncLock::Guard> AsyncLock::try_acquire() {
  if (!state_->try_take()) return std::nullopt;
  return Guard(state_);
}

Task<AsyncLock::Guard> AsyncLock::acquire() {
  if (state_->try_take()) co_return Guard(state_);
  // The handler of a co_await: its associated executor is the coroutine's any_io_executor.
  auto wait_turn = [](auto handler, std::shared_ptr<State> state) {
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    state->enqueue(std::move(executor), State::Handler(std::move(handler)));
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [error] = co_await asio::async_initiate<decltype(token), void(error_code)>(wait_turn, token, state_);
  if (error) throw boost::system::system_error(error);
  co_return Guard(state_);
}

}  // namespace vantor::py
