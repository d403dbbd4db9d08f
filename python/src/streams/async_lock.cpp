#include "streams/async_lock.hpp"

#include <algorithm>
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

// Ownership passes from a releasing holder straight to the first waiter, so `held` stays true
// while anyone is queued and no newcomer can overtake the queue.
struct AsyncLock::State : std::enable_shared_from_this<State> {
  using Handler = asio::any_completion_handler<void(error_code)>;
  struct Waiter {
    asio::any_io_executor executor;  // where the waiting task resumes; counts as work there
    Handler handler;
  };

  std::mutex mutex;
  bool held = false;
  std::list<std::shared_ptr<Waiter>> waiters;

  bool try_take() {
    std::lock_guard lock(mutex);
    if (held) return false;
    held = true;
    return true;
  }

  // Called on the waiting task's executor, inside its co_await.
  void enqueue(asio::any_io_executor executor, Handler handler) {
    executor = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    std::unique_lock lock(mutex);
    if (!held) {
      held = true;
      lock.unlock();
      deliver(executor, std::move(handler), {});
      return;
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
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex);
      if (waiters.empty()) {
        held = false;
        return;
      }
      next = std::move(waiters.front());
      waiters.pop_front();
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
