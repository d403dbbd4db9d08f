// A bearer token that a provider obtains by an exchange (an API key for an IAM token, a key pair
// for an access token) and shares between its calls.
//
//   providers::TokenCache cache_;   // a member of the provider
//   Result<std::string> token = co_await cache_.get([this]() { return exchange_key(); });
//
// The token is kept until shortly before it expires. Only one exchange runs at a time: calls
// that need a token while it runs wait for its outcome (its token, or its error) instead of
// starting their own; a failed exchange is not kept, so the next call tries again, and a token
// the service refuses can be forgotten. Waiting calls
// may run on any executor; none is held while the exchange runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "runtime/task.hpp"

namespace vantor::providers {

struct ExchangedToken {
  std::string value;
  std::chrono::seconds lifetime;  // as the exchange reported it
};

class TokenCache {
 public:
  using Exchange = std::function<Task<Result<ExchangedToken>>()>;

  // A token is renewed `margin` before its end (or halfway through a lifetime shorter than
  // twice that).
  explicit TokenCache(std::chrono::seconds margin = std::chrono::seconds(60));

  Task<Result<std::string>> get(Exchange exchange) const;

  // The service refused `token` (revoked, expired early): the next call exchanges afresh. A newer
  // token obtained meanwhile is kept.
  void forget(const std::string& token) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::chrono::seconds margin_;
};

}  // namespace vantor::providers
