// Google OAuth access tokens, cached and refreshed once for everyone who waits.
//
//   std::shared_ptr<google_auth::TokenSource> source = ...;   // from application_default_credentials()
//   Result<std::string> token = co_await source->access_token();   // inside any Task
//   headers.set("Authorization", "Bearer " + *token);
//
// A TokenIssuer obtains one fresh token per call (a token request to Google, a run of gcloud).
// A TokenSource keeps the last token until shortly before it expires; when a new one is needed,
// the first caller starts one request and every caller that comes meanwhile waits for that same
// request: many concurrent calls, and the retries of a failing call, cost one token request.
// A failed request is reported to every caller waiting for it and is not kept: the next call
// asks again.
//
// The request runs as a task of its own on the first caller's executor, so a caller that is
// cancelled stops waiting without cancelling it for the others. The source is safe to share
// between threads and runtimes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "runtime/task.hpp"

namespace vantor::google_auth {

// The OAuth scope of full access to Google Cloud, the one scope every token is asked for.
inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";

using Clock = std::chrono::system_clock;

struct AccessToken {
  std::string value;
  Clock::time_point expires_at;
};

class TokenIssuer {
 public:
  virtual ~TokenIssuer() = default;
  // One new token. Failures are errors whose text may be shown (no secret in it).
  virtual Task<Result<AccessToken>> issue() const = 0;
};

class TokenSource : public std::enable_shared_from_this<TokenSource> {
 public:
  // A token is replaced this long before it expires (or halfway through a shorter life).
  static constexpr std::chrono::minutes kRefreshMargin{5};

  explicit TokenSource(std::unique_ptr<TokenIssuer> issuer, std::function<Clock::time_point()> now = Clock::now);

  // The cached token while it is fresh, else the token of the one request in flight.
  Task<Result<std::string>> access_token();

 private:
  struct Waiter;
  struct Cached {
    std::string value;
    Clock::time_point refresh_at;
  };

  static Task<void> refresh(std::shared_ptr<TokenSource> self);
  void settle(const Result<AccessToken>& outcome);

  std::unique_ptr<TokenIssuer> issuer_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<Cached> cached_;
  bool refreshing_ = false;
  std::vector<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace vantor::google_auth
