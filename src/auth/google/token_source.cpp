#include "auth/google/token_source.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantor::google_auth {

// A caller waiting for the request in flight: its timer never expires by itself; the request's
// end moves it into the past (which also wakes a wait that has not begun yet). The source keeps
// only a weak reference, so a waiter whose runtime has gone is freed with the caller's frame.
struct TokenSource::Waiter {
  explicit Waiter(const boost::asio::any_io_executor& executor)
      : timer(executor, std::chrono::steady_clock::time_point::max()) {}
  boost::asio::steady_timer timer;
  std::optional<Result<std::string>> outcome;  // written under the source's mutex
};

TokenSource::TokenSource(std::unique_ptr<TokenIssuer> issuer, std::function<Clock::time_point()> now)
    : issuer_(std::move(issuer)), now_(std::move(now)) {}

Task<Result<std::string>> TokenSource::access_token() {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  std::optional<std::string> fresh;
  auto waiter = std::make_shared<Waiter>(executor);
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (cached_ && now_() < cached_->refresh_at) {
      fresh = cached_->value;
    } else {
      waiters_.push_back(waiter);
      start = !refreshing_;
      refreshing_ = true;
    }
  }
  if (fresh) co_return std::move(*fresh);
  if (start) boost::asio::co_spawn(executor, refresh(shared_from_this()), boost::asio::detached);

  boost::system::error_code ignored;  // the wake-up is the timer's expiry moved, seen as aborted
  co_await waiter->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  std::optional<Result<std::string>> outcome;
  {
    std::lock_guard lock(mutex_);
    outcome = std::move(waiter->outcome);
  }
  // No outcome: the caller was cancelled while waiting; the request goes on for the others.
  if (!outcome) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return std::move(*outcome);
}

// `self` keeps the source alive for the request, which outlives any one caller.
Task<void> TokenSource::refresh(std::shared_ptr<TokenSource> self) {
  // Settles the waiters also when this task is destroyed unfinished (its runtime shut down).
  struct Settle {
    TokenSource* source;
    bool done = false;
    ~Settle() {
      if (!done) source->settle(Error::network("The token request was abandoned"));
    }
  } settle_on_exit{self.get()};
  Result<AccessToken> outcome = Error::network("The token request was interrupted");
  try {
    outcome = co_await self->issuer_->issue();
  } catch (const std::exception&) {
    // Cancellation or shutdown of the runtime it ran on: reported to the waiters as a failure.
  }
  settle_on_exit.done = true;
  self->settle(outcome);
}

void TokenSource::settle(const Result<AccessToken>& outcome) {
  std::vector<std::shared_ptr<Waiter>> waking;
  {
    std::lock_guard lock(mutex_);
    refreshing_ = false;
    if (outcome) {
      const Clock::time_point now = now_();
      const auto life = outcome->expires_at - now;
      const auto use_for = std::max<Clock::duration>(life - kRefreshMargin, life / 2);
      cached_ = Cached{outcome->value, now + use_for};
    }
    for (const std::weak_ptr<Waiter>& entry : waiters_) {
      if (std::shared_ptr<Waiter> waiter = entry.lock()) {
        waiter->outcome = outcome ? Result<std::string>(outcome->value) : Result<std::string>(outcome.error());
        waking.push_back(std::move(waiter));
      }
    }
    waiters_.clear();
  }
  for (std::shared_ptr<Waiter>& waiter : waking) {
    boost::asio::post(waiter->timer.get_executor(),
                      [waiter] { waiter->timer.expires_at(std::chrono::steady_clock::time_point::min()); });
  }
}

}  // namespace vantor::google_auth
