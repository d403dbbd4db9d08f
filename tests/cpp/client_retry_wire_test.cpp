// The retry wrapper around the real OpenAI-style providers, over HTTP to a loopback server: the
// events it reports for real replies, and that the API key shows up in none of them, nor in the
// error the caller finally gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/retrying_provider.hpp"
#include "client_log_capture.hpp"
#include "openai_test_server.hpp"
#include "providers/chat/azure.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_compatible.hpp"
#include "providers/chat/openrouter.hpp"
#include "runtime/runtime.hpp"

using namespace vantor;
using namespace std::chrono_literals;
using test_support::CapturedLog;
using test_support::ScriptedServer;
using Scripted = test_support::ScriptedReply;

namespace {

constexpr std::string_view kKey = "sk-test-0123456789-SECRET";

constexpr std::string_view kCompletion =
    R"({"id":"chatcmpl-1","object":"chat.completion","model":"gpt-4o-2024-08-06",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hello!"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":3,"completion_tokens":2}})";

RetryConfig quick(std::uint32_t max_retries) {
  RetryConfig config;
  config.max_retries = max_retries;
  config.initial_delay = 1ms;
  config.max_delay = 100ms;
  config.jitter = false;
  return config;
}

template <class T>
T run(Task<T> task) {
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::CurrentThread});
  return runtime.block_on(std::move(task));
}

CompletionRequest hello() { return CompletionRequest("gpt-4o", {Message::user("Hi")}); }

SharedChatProvider openai_at(std::string url) {
  ProviderConfig config;
  config.api_key = std::string(kKey);
  config.base_url = std::move(url);
  auto provider = OpenAIProvider::create(std::move(config));
  EXPECT_TRUE(provider.ok()) << provider.error().to_string();
  return *provider;
}

}  // namespace

TEST(ClientRetryOverHttp, EventsFollowTheReplies) {
  const std::string refused = R"({"error":{"message":"bad field","type":"invalid_request_error"}})";
  struct Case {
    const char* name;
    std::vector<Scripted> script;
    std::uint32_t max_retries;
    std::size_t requests;
    const char* error;  // the final error's text; "" for success
    std::vector<std::string> lines;
  };
  const std::string w = "INFO Retryable error, will retry after delay provider=openai operation=complete ";
  const Case cases[] = {
      {"two server errors, then the answer",
       {{500, R"({"error":{"message":"boom","type":"server_error"}})"}, {502, "<html>bad gateway</html>"},
        {200, std::string(kCompletion)}},
       3, 3, "",
       {w + "attempt=1 max_retries=3 delay_ms=1 error=Server error (500): boom",
        w + "attempt=2 max_retries=3 delay_ms=2 error=Server error (502): HTTP 502 Bad Gateway: <html>bad gateway</html>",
        "INFO Operation succeeded after retry provider=openai operation=complete attempt=3"}},
      {"a refused request is not sent again", {{400, refused}}, 3, 1, "Invalid request: bad field",
       {"DEBUG Non-retryable error, failing immediately provider=openai operation=complete error=Invalid request: bad "
        "field"}},
      {"a rate limit waits as long as the service asks",
       {{429, R"({"error":{"message":"slow down","code":"rate_limit_exceeded","type":"requests"}})",
         {"Content-Type: application/json", "retry-after-ms: 30"}},
        {200, std::string(kCompletion)}},
       3, 2, "",
       {w + "attempt=1 max_retries=3 delay_ms=30 error=Rate limit exceeded: slow down. Retry after 30ms.",
        "INFO Operation succeeded after retry provider=openai operation=complete attempt=2"}},
      {"attempts used up", {{503, "busy", {}}}, 1, 2, "Server error (503): HTTP 503 Service Unavailable: busy",
       {w + "attempt=1 max_retries=1 delay_ms=1 error=Server error (503): HTTP 503 Service Unavailable: busy",
        "ERROR All retry attempts exhausted provider=openai operation=complete max_retries=1"}},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.script);
    CapturedLog log;
    RetryingProvider provider(quick(c.max_retries), openai_at(server.url("/v1/chat/completions")));
    Result<CompletionResponse> result = run(provider.complete(hello()));
    if (*c.error == '\0') {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().to_string();
      EXPECT_EQ(result->text_content(), "Hello!") << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    }
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    EXPECT_EQ(log.lines(), c.lines) << c.name;
  }
}

TEST(ClientRetryOverHttp, NoKeyInEventsOrErrors) {
  // Each provider carries the key in a header of every attempt; the server's replies are generic
  // and the last one refuses the key.
  const std::vector<Scripted> script = {
      {500, "oops", {}}, {429, "slow", {"Retry-After: 0"}}, {401, R"({"error":{"message":"Incorrect API key provided"}})"}};
  struct Case {
    const char* name;
    std::function<SharedChatProvider(std::string base)> make;
    const char* path;
    const char* key_header;
  };
  const Case cases[] = {
      {"openai", [](std::string base) { return openai_at(base + "/v1/chat/completions"); }, "/v1/chat/completions",
       "Authorization"},
      {"azure",
       [](std::string base) -> SharedChatProvider {
         AzureConfig config = AzureConfig::make("myres", "gpt-4o", std::string(kKey));
         config.base_url = base;
         return *AzureProvider::create(std::move(config));
       },
       "/openai/deployments/gpt-4o/chat/completions?api-version=2025-04-01-preview", "api-key"},
      {"openrouter",
       [](std::string base) -> SharedChatProvider {
         ProviderConfig config;
         config.api_key = std::string(kKey);
         config.base_url = base + "/api/v1/chat/completions";
         return *OpenRouterProvider::create(std::move(config));
       },
       "/api/v1/chat/completions", "Authorization"},
      {"compatible",
       [](std::string base) -> SharedChatProvider {
         return *OpenAICompatibleProvider::custom("local", base + "/v1", std::string(kKey));
       },
       "/v1/chat/completions", "Authorization"},
  };
  auto expect_no_key = [](const char* name, CapturedLog& log, const Error& error) {
    EXPECT_EQ(error.to_string().find(kKey), std::string::npos) << name << ": " << error.to_string();
    EXPECT_FALSE(log.events().empty()) << name;
    for (const auto& event : log.events()) {
      for (const auto& [field, value] : event.fields) {
        EXPECT_EQ(value.find(kKey), std::string::npos) << name << ": " << field << "=" << value;
      }
    }
  };
  for (const Case& c : cases) {
    ScriptedServer server(script);
    CapturedLog log;
    RetryingProvider provider(quick(5), c.make(server.url("")));
    Result<CompletionResponse> result = run(provider.complete(hello()));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::Authentication) << c.name << ": " << result.error().to_string();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u) << c.name;
    for (const auto& request : requests) {
      EXPECT_EQ(request.target, c.path) << c.name;
      const auto sent = request.headers.get(c.key_header);
      ASSERT_TRUE(sent) << c.name;
      EXPECT_NE(sent->find(kKey), std::string_view::npos) << c.name;
    }
    expect_no_key(c.name, log, result.error());
  }

  // Nothing listens: the network errors of every attempt name no key either.
  CapturedLog log;
  RetryingProvider unreachable(quick(1), openai_at("http://127.0.0.1:1/v1/chat/completions"));
  Result<CompletionResponse> result = run(unreachable.complete(hello()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Network) << result.error().to_string();
  EXPECT_EQ(log.lines().size(), 2u);
  expect_no_key("unreachable", log, result.error());
}
