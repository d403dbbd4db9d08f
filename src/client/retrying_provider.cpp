#include "client/retrying_provider.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "runtime/runtime.hpp"

namespace vantor {
namespace {

// A cancelled call ends in the wait with asio's operation_aborted: no further attempt is made.
Task<void> sleep_on_executor(std::chrono::milliseconds delay) { co_await vantor::sleep(delay); }

std::chrono::milliseconds ceil_millis(Error::Duration duration) {
  return std::chrono::ceil<std::chrono::milliseconds>(duration);
}

std::uint64_t count(std::chrono::milliseconds delay) { return static_cast<std::uint64_t>(delay.count()); }

}  // namespace

RetryingProvider::RetryingProvider(RetryConfig config, SharedChatProvider inner, Hooks hooks)
    : config_(config), inner_(std::move(inner)), hooks_(std::move(hooks)) {
  if (!hooks_.sleep) hooks_.sleep = sleep_on_executor;
  if (!hooks_.random) hooks_.random = retry_jitter_random;
}

std::optional<std::chrono::milliseconds> RetryingProvider::delay_after(std::uint32_t attempt, const Error& error) const {
  const auto cap = std::chrono::ceil<std::chrono::milliseconds>(config_.max_delay);
  // Jitter may lift the back-off above its cap; the cap still bounds every wait.
  const std::chrono::milliseconds backoff =
      std::min(config_.compute_retry_delay(attempt, config_.jitter ? hooks_.random() : 0), cap);
  if (error.kind() == ErrorKind::RateLimited && error.retry_after()) {
    const std::chrono::milliseconds asked = ceil_millis(*error.retry_after());
    if (asked > cap) return std::nullopt;
    return std::max(backoff, asked);
  }
  return backoff;
}

template <class T, class MakeAttempt>
Task<Result<T>> RetryingProvider::retry_loop(std::string_view operation, MakeAttempt make_attempt) const {
  const std::string_view provider = inner_->name();
  for (std::uint32_t attempt = 0;; ++attempt) {
    Result<T> outcome = co_await make_attempt();
    if (outcome.ok()) {
      if (attempt > 0 && log::enabled()) {
        log::emit(log::Level::Info, kClientLogTarget,
                  {{"message", std::string("Operation succeeded after retry")},
                   {"provider", std::string(provider)},
                   {"operation", std::string(operation)},
                   {"attempt", std::uint64_t{attempt} + 1}});
      }
      co_return outcome;
    }
    Error error = std::move(outcome).error();
    if (!is_retryable(error)) {
      if (log::enabled()) {
        log::emit(log::Level::Debug, kClientLogTarget,
                  {{"message", std::string("Non-retryable error, failing immediately")},
                   {"provider", std::string(provider)},
                   {"operation", std::string(operation)},
                   {"error", error.to_string()}});
      }
      co_return error;
    }
    if (attempt >= config_.max_retries) {
      if (log::enabled()) {
        log::emit(log::Level::Error, kClientLogTarget,
                  {{"message", std::string("All retry attempts exhausted")},
                   {"provider", std::string(provider)},
                   {"operation", std::string(operation)},
                   {"max_retries", std::uint64_t{config_.max_retries}}});
      }
      co_return error;
    }
    const std::optional<std::chrono::milliseconds> delay = delay_after(attempt, error);
    if (!delay) {
      if (log::enabled()) {
        log::emit(log::Level::Warn, kClientLogTarget,
                  {{"message", std::string("Server asks for a longer wait than max_delay, failing immediately")},
                   {"provider", std::string(provider)},
                   {"operation", std::string(operation)},
                   {"attempt", std::uint64_t{attempt} + 1},
                   {"error", error.to_string()}});
      }
      co_return error;
    }
    // INFO, as other clients log a retry: a retry that then succeeds is no cause for a warning,
    // and only the error that ends the call (above) is one.
    if (log::enabled()) {
      log::emit(log::Level::Info, kClientLogTarget,
                {{"message", std::string("Retryable error, will retry after delay")},
                 {"provider", std::string(provider)},
                 {"operation", std::string(operation)},
                 {"attempt", std::uint64_t{attempt} + 1},
                 {"max_retries", std::uint64_t{config_.max_retries}},
                 {"delay_ms", count(*delay)},
                 {"error", error.to_string()}});
    }
    co_await hooks_.sleep(*delay);
  }
}

// Each attempt hands the inner provider its own copy of the request, taken from the one the
// wrapper owns for the whole call.


namespace {

// A call corrects a refusal once, whatever number of attempts it makes: an attempt that spent the
// round leaves none to the attempts after it.
template <class T>
Task<Result<T>> marking_correction(Task<Result<T>> attempt, CompletionRequest& request) {
  Result<T> outcome = co_await std::move(attempt);
  if (!outcome && outcome.error().correction_spent()) request.correction_spent = true;
  co_return outcome;
}

}  // namespace

Task<Result<CompletionResponse>> RetryingProvider::complete_checked(CompletionRequest request) const {
  co_return co_await retry_loop<CompletionResponse>(
      "complete", [&] { return marking_correction(inner_->complete(request), request); });
}

Task<Result<CompletionStream>> RetryingProvider::complete_stream_checked(CompletionRequest request) const {
  co_return co_await retry_loop<CompletionStream>(
      "complete_stream", [&] { return marking_correction(inner_->complete_stream(request), request); });
}

Task<Result<TokenCountResult>> RetryingProvider::count_tokens(TokenCountRequest request) const {
  co_return co_await retry_loop<TokenCountResult>("count_tokens", [&] { return inner_->count_tokens(request); });
}

Task<Result<BatchJob>> RetryingProvider::create_batch(std::vector<BatchRequest> requests) const {
  co_return co_await inner_->create_batch(std::move(requests));
}

Task<Result<BatchJob>> RetryingProvider::get_batch(std::string batch_id) const {
  co_return co_await inner_->get_batch(std::move(batch_id));
}

Task<Result<std::vector<BatchResult>>> RetryingProvider::get_batch_results(std::string batch_id) const {
  co_return co_await inner_->get_batch_results(std::move(batch_id));
}

Task<Result<BatchJob>> RetryingProvider::cancel_batch(std::string batch_id) const {
  co_return co_await inner_->cancel_batch(std::move(batch_id));
}

Task<Result<std::vector<BatchJob>>> RetryingProvider::list_batches(std::optional<std::uint32_t> limit) const {
  co_return co_await inner_->list_batches(limit);
}

}  // namespace vantor
