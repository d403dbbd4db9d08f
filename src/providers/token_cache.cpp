#include "providers/token_cache.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantor::providers {

namespace {

using Clock = std::chrono::steady_clock;

// A call waiting for the running exchange: woken on its own executor by cancelling its timer,
// after its outcome has been set.
struct Waiter {
  explicit Waiter(boost::asio::any_io_executor executor) : timer(executor, Clock::time_point::max()) {}
  boost::asio::steady_timer timer;
  std::optional<Result<std::string>> outcome;
};

}  // namespace

struct TokenCache::State {
  std::mutex mutex;  // held only to read or change the fields below, never across a wait
  std::optional<std::string> token;
  Clock::time_point renew_at;
  bool exchanging = false;
  std::vector<std::shared_ptr<Waiter>> waiters;

  // Ends the running exchange: keeps a token, and hands the outcome to every waiting call.
  void settle(const Result<ExchangedToken>& outcome, std::chrono::seconds margin) {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
      std::lock_guard lock(mutex);
      exchanging = false;
      if (outcome) {
        const std::chrono::seconds lifetime = outcome->lifetime;
        const std::chrono::seconds keep = lifetime > 2 * margin ? lifetime - margin : lifetime / 2;
        token = outcome->value;
        renew_at = Clock::now() + keep;
      }
      woken.swap(waiters);
    }
    for (const std::shared_ptr<Waiter>& waiter : woken) {
      waiter->outcome = outcome ? Result<std::string>(outcome->value) : Result<std::string>(outcome.error());
      boost::asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
    }
  }
};

TokenCache::TokenCache(std::chrono::seconds margin) : state_(std::make_shared<State>()), margin_(margin) {}

Task<Result<std::string>> TokenCache::get(Exchange exchange) const {
  std::shared_ptr<State> state = state_;
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(state->mutex);
    if (state->token && Clock::now() < state->renew_at) co_return *state->token;
    if (state->exchanging) {
      waiter = std::make_shared<Waiter>(executor);
      state->waiters.push_back(waiter);
    } else {
      state->exchanging = true;
    }
  }
  if (waiter) {
    (void)co_await waiter->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (waiter->outcome) co_return std::move(*waiter->outcome);
    co_return Error::other("The wait for a token was cancelled");
  }

  // This call runs the exchange. Should it be abandoned midway, the waiting calls are told so
  // rather than left waiting.
  struct Abandoned {
    State* state;
    std::chrono::seconds margin;
    bool settled = false;
    ~Abandoned() {
      if (!settled) state->settle(Error::other("The token exchange was abandoned"), margin);
    }
  } guard{state.get(), margin_};
  Result<ExchangedToken> outcome = co_await exchange();
  guard.settled = true;
  state->settle(outcome, margin_);
  if (!outcome) co_return std::move(outcome).error();
  co_return std::move(outcome->value);
}

void TokenCache::forget(const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  if (state_->token == token) state_->token.reset();
}

}  // namespace vantor::providers
