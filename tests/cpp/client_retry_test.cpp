// The retrying provider: which failures are tried again, the exact waits, and its log events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/retrying_provider.hpp"
#include "client_log_capture.hpp"
#include "core/log.hpp"
#include "runtime/runtime.hpp"

using namespace vantor;
using namespace std::chrono_literals;

namespace {

// An inner provider that answers from a script and remembers what it was asked.
class ScriptedProvider final : public ChatProvider {
 public:
  explicit ScriptedProvider(std::vector<std::optional<Error>> script) : script_(std::move(script)) {}

  std::string_view name() const override { return "scripted"; }
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override {
    requests_.push_back(request);
    if (auto error = next()) co_return std::move(*error);
    co_return CompletionResponse{"id-" + std::to_string(calls_), request.model, {}, StopReason::EndTurn, {}};
  }
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override {
    requests_.push_back(request);
    if (auto error = next()) co_return std::move(*error);
    std::vector<CompletionStream::Item> items;
    items.emplace_back(StreamChunk{StreamEventType::MessageStart});
    items.emplace_back(Error::network("connection reset"));
    co_return CompletionStream::from_items(std::move(items));
  }
  Task<Result<BatchJob>> get_batch(std::string batch_id) const override {
    batch_ids_.push_back(batch_id);
    co_return Error::network("batch service down");
  }

  int calls() const { return calls_; }
  const std::vector<CompletionRequest>& requests() const { return requests_; }
  const std::vector<std::string>& batch_ids() const { return batch_ids_; }

 private:
  std::optional<Error> next() const {
    const std::size_t at = static_cast<std::size_t>(calls_++);
    return at < script_.size() ? script_[at] : std::nullopt;
  }

  std::vector<std::optional<Error>> script_;
  mutable std::atomic<int> calls_{0};
  mutable std::vector<CompletionRequest> requests_;
  mutable std::vector<std::string> batch_ids_;
};

using test_support::CapturedEvent;
using test_support::CapturedLog;

struct Harness {
  explicit Harness(RetryConfig config, std::vector<std::optional<Error>> script, std::uint64_t random = 500)
      : inner(std::make_shared<ScriptedProvider>(std::move(script))),
        provider(config, inner,
                 RetryingProvider::Hooks{[this](std::chrono::milliseconds delay) -> Task<void> {
                                           sleeps.push_back(delay.count());
                                           co_return;
                                         },
                                         [random] { return random; }}) {}

  template <class T>
  T run(Task<T> task) {
    Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::CurrentThread});
    return runtime.block_on(std::move(task));
  }

  std::shared_ptr<ScriptedProvider> inner;
  RetryingProvider provider;
  std::vector<std::int64_t> sleeps;
};

CompletionRequest request() {
  CompletionRequest r("gpt-4o", {Message::user("Hi")});
  r.with_temperature(0.5f).with_system("sys");
  return r;
}

RetryConfig no_jitter(RetryConfig config) {
  config.jitter = false;
  return config;
}

}  // namespace

TEST(RetryingProvider, AttemptsWaitsAndEvents) {
  const Error net = Error::network("connection refused");
  struct Case {
    const char* name;
    RetryConfig config;
    std::vector<std::optional<Error>> script;
    bool succeeds;
    std::vector<std::int64_t> sleeps;
    std::vector<std::string> lines;
  };
  RetryConfig zero_delay = RetryConfig::production();
  zero_delay.initial_delay = 0ms;
  const std::string net_text = "Network error: connection refused";
  const Case cases[] = {
      {"first attempt succeeds", RetryConfig::production(), {}, true, {}, {}},
      {"third attempt succeeds", RetryConfig::production(), {net, net}, true, {1000, 2000},
       {"INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=1 max_retries=10 "
        "delay_ms=1000 error=" + net_text,
        "INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=2 max_retries=10 "
        "delay_ms=2000 error=" + net_text,
        "INFO Operation succeeded after retry provider=scripted operation=complete attempt=3"}},
      {"no retries: one attempt, then the end", RetryConfig::none(), {net}, false, {},
       {"ERROR All retry attempts exhausted provider=scripted operation=complete max_retries=0"}},
      {"every attempt fails", RetryConfig::conservative(), {net, Error::timeout(), Error::server(502, "bad gateway"), net},
       false, {1000, 2000, 4000},
       {"INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=1 max_retries=3 "
        "delay_ms=1000 error=" + net_text,
        "INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=2 max_retries=3 "
        "delay_ms=2000 error=Request timed out",
        "INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=3 max_retries=3 "
        "delay_ms=4000 error=Server error (502): bad gateway",
        "ERROR All retry attempts exhausted provider=scripted operation=complete max_retries=3"}},
      {"status 500 is retried", no_jitter(RetryConfig::production()), {Error::server(500, "x")}, true, {1000},
       {"INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=1 max_retries=10 "
        "delay_ms=1000 error=Server error (500): x",
        "INFO Operation succeeded after retry provider=scripted operation=complete attempt=2"}},
      {"status 499 is not", RetryConfig::production(), {Error::server(499, "x")}, false, {},
       {"DEBUG Non-retryable error, failing immediately provider=scripted operation=complete error=Server error (499): x"}},
      {"a served but unreadable reply is not", RetryConfig::production(), {Error::json("expected value at line 1 column 1")},
       false, {},
       {"DEBUG Non-retryable error, failing immediately provider=scripted operation=complete error=JSON error: expected "
        "value at line 1 column 1"}},
      {"the server's wait is used as it is", RetryConfig::production(), {Error::rate_limited("slow", 2500ms)}, true, {2500},
       {"INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=1 max_retries=10 "
        "delay_ms=2500 error=Rate limit exceeded: slow. Retry after 2.5s.",
        "INFO Operation succeeded after retry provider=scripted operation=complete attempt=2"}},
      {"a wait up to the cap is honoured", RetryConfig::conservative(), {Error::rate_limited("slow", 30s)}, true,
       {30000},
       {"INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=1 max_retries=3 "
        "delay_ms=30000 error=Rate limit exceeded: slow. Retry after 30s.",
        "INFO Operation succeeded after retry provider=scripted operation=complete attempt=2"}},
      {"a wait beyond the cap ends the call with the server's answer", RetryConfig::conservative(),
       {Error::rate_limited("slow", 3600s)}, false, {},
       {"WARN Server asks for a longer wait than max_delay, failing immediately provider=scripted operation=complete "
        "attempt=1 error=Rate limit exceeded: slow. Retry after 3600s."}},
      {"a shorter server wait keeps the back-off", RetryConfig::production(), {net, Error::rate_limited("slow", 100ms)},
       true, {1000, 2000},
       {"INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=1 max_retries=10 "
        "delay_ms=1000 error=" + net_text,
        "INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=2 max_retries=10 "
        "delay_ms=2000 error=Rate limit exceeded: slow. Retry after 100ms.",
        "INFO Operation succeeded after retry provider=scripted operation=complete attempt=3"}},
      {"a part of a millisecond is waited in full", zero_delay, {Error::rate_limited("slow", 1500us)}, true, {2},
       {"INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=1 max_retries=10 "
        "delay_ms=2 error=Rate limit exceeded: slow. Retry after 1.5ms.",
        "INFO Operation succeeded after retry provider=scripted operation=complete attempt=2"}},
      {"a rate limit without a wait backs off", RetryConfig::production(), {Error::rate_limited("slow")}, true, {1000},
       {"INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=1 max_retries=10 "
        "delay_ms=1000 error=Rate limit exceeded: slow",
        "INFO Operation succeeded after retry provider=scripted operation=complete attempt=2"}},
      {"no initial delay still reports each retry", zero_delay, {net}, true, {0},
       {"INFO Retryable error, will retry after delay provider=scripted operation=complete attempt=1 max_retries=10 "
        "delay_ms=0 error=" + net_text,
        "INFO Operation succeeded after retry provider=scripted operation=complete attempt=2"}},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    Harness harness(c.config, c.script);
    Result<CompletionResponse> result = harness.run(harness.provider.complete(request()));
    EXPECT_EQ(result.ok(), c.succeeds) << c.name;
    if (!c.succeeds && !c.script.empty()) EXPECT_EQ(result.error(), *c.script.back()) << c.name;
    EXPECT_EQ(harness.sleeps, c.sleeps) << c.name;
    EXPECT_EQ(log.lines(), c.lines) << c.name;
    for (const CapturedEvent& event : log.events()) EXPECT_EQ(event.target, "vantor::client") << c.name;
    // Every attempt sees the very request the wrapper was given.
    for (const CompletionRequest& seen : harness.inner->requests()) EXPECT_EQ(seen, request()) << c.name;
  }
}

TEST(RetryingProvider, JitterComesFromTheInjectedSource) {
  struct Case {
    std::uint64_t random;
    std::vector<std::int64_t> sleeps;
  };
  const Case cases[] = {{0, {750, 1500}}, {999, {1249, 2499}}, {1500, {1000, 2000}}};
  const Error net = Error::network("x");
  for (const Case& c : cases) {
    Harness harness(RetryConfig::production(), {net, net}, c.random);
    EXPECT_TRUE(harness.run(harness.provider.complete(request())).ok());
    EXPECT_EQ(harness.sleeps, c.sleeps) << c.random;
  }

  // Jitter never lifts a wait above max_delay.
  RetryConfig capped = RetryConfig::production();
  capped.initial_delay = 10s;
  capped.max_delay = 10s;
  Harness at_cap(capped, {net}, 999);
  EXPECT_TRUE(at_cap.run(at_cap.provider.complete(request())).ok());
  EXPECT_EQ(at_cap.sleeps, std::vector<std::int64_t>{10000});
}

TEST(RetryingProvider, StreamsAreRetriedOnlyUntilOpened) {
  CapturedLog log;
  Harness harness(RetryConfig::production(), {Error::server(503, "busy")});
  Result<CompletionStream> stream = harness.run(harness.provider.complete_stream(request()));
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(harness.inner->calls(), 2);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines().back(), "INFO Operation succeeded after retry provider=scripted operation=complete_stream attempt=2");
  // A failure inside the opened stream is the consumer's to see: nothing is retried.
  auto first = harness.run(stream->next());
  auto second = harness.run(stream->next());
  ASSERT_TRUE(first && first->ok());
  ASSERT_TRUE(second && !second->ok());
  EXPECT_EQ(second->error(), Error::network("connection reset"));
  EXPECT_EQ(harness.inner->calls(), 2);
}

TEST(RetryingProvider, DefaultsOfTheInnerProviderPassThroughOnce) {
  CapturedLog log;
  Harness harness(RetryConfig::production(), {});
  auto counted = harness.run(harness.provider.count_tokens(TokenCountRequest("m", {})));
  EXPECT_EQ(counted.error(), Error::other("Token counting not supported by scripted provider"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"DEBUG Non-retryable error, failing immediately provider=scripted "
                                                  "operation=count_tokens error=Token counting not supported by scripted provider"});

  // Batch operations are never retried, whatever the error, and never logged.
  auto batch = harness.run(harness.provider.get_batch("batch_1"));
  EXPECT_EQ(batch.error(), Error::network("batch service down"));
  EXPECT_EQ(harness.inner->batch_ids(), std::vector<std::string>{"batch_1"});
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(harness.provider.name(), "scripted");
}

TEST(RetryingProvider, CancellationIsNeverRetried) {
  auto inner = std::make_shared<ScriptedProvider>(std::vector<std::optional<Error>>(5, Error::network("down")));
  auto provider = std::make_shared<RetryingProvider>(no_jitter(RetryConfig::production()), inner);
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::MultiThread, 1});

  std::mutex mutex;
  std::condition_variable done_changed;
  std::optional<bool> cancelled;
  SpawnHandle handle = runtime.spawn(provider->complete(request()), [&](TaskOutcome<Result<CompletionResponse>> outcome) {
    std::lock_guard lock(mutex);
    cancelled = outcome.cancelled();
    done_changed.notify_all();
  });
  // The first attempt fails at once; the call then sleeps a second before the next one.
  while (inner->calls() == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  handle.cancel();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done_changed.wait_for(lock, 5s, [&] { return cancelled.has_value(); }));
  EXPECT_TRUE(*cancelled);
  EXPECT_EQ(inner->calls(), 1);
}
