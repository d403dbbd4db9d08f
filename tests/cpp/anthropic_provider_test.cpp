// The Anthropic provider end to end against a scripted server on 127.0.0.1: what it sends
// (method, path, headers, body bytes) and what it makes of the answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "anthropic_test_server.hpp"
#include "providers/chat/anthropic.hpp"
#include "runtime/runtime.hpp"

namespace vantor {
namespace {

using testing::ScriptedServer;
using testing::ScriptedReply;

constexpr std::string_view kReply =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-answered",)"
    R"("content":[{"type":"text","text":"Hello!"}],"stop_reason":"end_turn","stop_sequence":null,)"
    R"("usage":{"input_tokens":12,"output_tokens":3,"cache_read_input_tokens":2}})";

class AnthropicProviderTest : public ::testing::Test {
 protected:
  std::shared_ptr<AnthropicProvider> make(std::optional<std::string> key = "sk-ant-test",
                                          std::unordered_map<std::string, std::string> custom = {}) {
    ProviderConfig config;
    config.api_key = std::move(key);
    config.base_url = server.url("/v1/messages");
    config.custom_headers = std::move(custom);
    auto provider = AnthropicProvider::create(std::move(config));
    EXPECT_TRUE(provider) << provider.error().to_string();
    return provider ? *provider : nullptr;
  }

  template <class T>
  T run(Task<T> task) {
    return runtime.block_on(std::move(task));
  }

  std::vector<CompletionStream::Item> drain(CompletionStream& stream) {
    std::vector<CompletionStream::Item> items;
    while (std::optional<CompletionStream::Item> item = run(stream.next())) items.push_back(std::move(*item));
    return items;
  }

  static CompletionRequest hello() { return CompletionRequest("claude-test", {Message::user("Hi")}); }

  ScriptedServer server;
  Runtime runtime{RuntimeOptions{RuntimeOptions::Mode::MultiThread, 1}};
};

TEST_F(AnthropicProviderTest, CompleteSendsTheMessagesCallAndReadsTheReply) {
  server.reply(ScriptedReply::json(200, std::string(kReply)));
  CompletionRequest request = hello().with_streaming();  // complete never streams
  request.with_json_schema("answer", JsonValue::parse(R"({"type":"object"})"));
  Result<CompletionResponse> response = run(make()->complete(request));
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->text_content(), "Hello!");
  EXPECT_EQ(response->model, "claude-answered");
  EXPECT_EQ(response->usage, (Usage{12, 3, 0, 2}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const test_support::ReceivedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/messages");
  EXPECT_EQ(sent.headers.get("x-api-key"), "sk-ant-test");
  EXPECT_EQ(sent.headers.get("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.headers.get_all("content-type"), std::vector<std::string_view>{"application/json"});
  EXPECT_FALSE(sent.headers.get("anthropic-beta"));
  EXPECT_EQ(sent.body,
            R"({"model":"claude-test","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],)"
            R"("max_tokens":4096,"stream":false,"output_config":{"format":{"type":"json_schema","schema":{"type":"object"}}}})");
}

TEST_F(AnthropicProviderTest, CustomHeadersReplaceBuiltInOnesButNotTheContentType) {
  server.reply(ScriptedReply::json(200, std::string(kReply)));
  auto provider = make("sk-ant-test", {{"Anthropic-Version", "2099-01-01"},
                                       {"X-API-KEY", "sk-ant-other"},
                                       {"Content-Type", "text/plain"},
                                       {"anthropic-beta", "custom-beta"}});
  ASSERT_TRUE(run(provider->complete(hello())));
  const test_support::ReceivedRequest sent = server.requests().at(0);
  EXPECT_EQ(sent.headers.get_all("anthropic-version"), std::vector<std::string_view>{"2099-01-01"});
  EXPECT_EQ(sent.headers.get_all("x-api-key"), std::vector<std::string_view>{"sk-ant-other"});
  EXPECT_EQ(sent.headers.get_all("content-type"), std::vector<std::string_view>{"application/json"});
  EXPECT_EQ(sent.headers.get("anthropic-beta"), "custom-beta");  // a call without a beta of its own
}

TEST_F(AnthropicProviderTest, FailuresOfTheCall) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    ErrorKind kind;
    std::optional<std::uint16_t> status;
  };
  const std::vector<Case> cases = {
      {"rate limited", {429, {{"Retry-After", "3"}, {"Content-Type", "application/json"}},
                        {R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})"}},
       ErrorKind::RateLimited, 429},
      {"overloaded", ScriptedReply::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
       ErrorKind::Server, 529},
      {"an HTML error page", {502, {{"Content-Type", "text/html"}}, {"<html>Bad gateway</html>"}}, ErrorKind::Server, 502},
      {"a success body that does not read", ScriptedReply::json(200, R"({"id":"msg_1"})"), ErrorKind::Json, std::nullopt},
      {"a body cut short", {200, {{"Content-Type", "application/json"}}, {std::string(kReply)}, false, true},
       ErrorKind::Network, std::nullopt},
  };
  auto provider = make();
  for (const Case& c : cases) {
    server.reply(c.reply);
    Result<CompletionResponse> response = run(provider->complete(hello()));
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().kind(), c.kind) << c.name << ": " << response.error().to_string();
    EXPECT_EQ(response.error().status(), c.status) << c.name;
    if (c.kind == ErrorKind::RateLimited) EXPECT_EQ(response.error().retry_after(), std::chrono::seconds(3));
  }
}

TEST_F(AnthropicProviderTest, StreamingDeliversEventsAsTheyArrive) {
  const std::string events =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":9,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
      "event: content_block_delta\ndata: {\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n"
      "event: content_block_delta\ndata: {\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"lo\"}}\n\n"
      "event: message_delta\ndata: {\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":2}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  // Pieces that cut events and lines anywhere.
  server.reply(ScriptedReply::events({events.substr(0, 17), events.substr(17, 150), events.substr(167)}));
  Result<CompletionStream> stream = run(make()->complete_stream(hello()));
  ASSERT_TRUE(stream) << stream.error().to_string();
  std::string text;
  std::vector<StreamEventType> types;
  for (const CompletionStream::Item& item : drain(*stream)) {
    ASSERT_TRUE(item) << item.error().to_string();
    types.push_back(item->event_type);
    if (auto piece = item->text()) text += *piece;
  }
  EXPECT_EQ(text, "Hello");
  EXPECT_EQ(types, (std::vector<StreamEventType>{StreamEventType::MessageStart, StreamEventType::ContentBlockStart,
                                                 StreamEventType::ContentBlockDelta, StreamEventType::ContentBlockDelta,
                                                 StreamEventType::MessageDelta, StreamEventType::MessageStop}));
  EXPECT_TRUE(stream->ended());
  const test_support::ReceivedRequest sent = server.requests().at(0);
  EXPECT_EQ(sent.target, "/v1/messages");
  EXPECT_EQ(sent.body, R"({"model":"claude-test","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],)"
                       R"("max_tokens":4096,"stream":true})");
  EXPECT_FALSE(sent.headers.contains("anthropic-beta"));
}

TEST_F(AnthropicProviderTest, StreamingFailures) {
  auto provider = make();
  server.reply(ScriptedReply::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"));
  Result<CompletionStream> refused = run(provider->complete_stream(hello()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::server(529, "Overloaded"));

  // The transfer breaks off inside an event: one network error, then the end.
  ScriptedReply cut = ScriptedReply::events({"event: ping\ndata: {}\n\n", "event: content_block_delta\ndata: {\"ind"});
  cut.cut = true;
  server.reply(cut);
  Result<CompletionStream> stream = run(provider->complete_stream(hello()));
  ASSERT_TRUE(stream) << stream.error().to_string();
  std::vector<CompletionStream::Item> items = drain(*stream);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0] && items[0]->event_type == StreamEventType::Ping);
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error().kind(), ErrorKind::Network);
}

TEST_F(AnthropicProviderTest, TokenCountingGoesToTheConfiguredHost) {
  server.reply(ScriptedReply::json(200, R"({"input_tokens":42})"));
  TokenCountRequest request("claude-test", {Message::user("Hi")}, std::string("Be brief"));
  Result<TokenCountResult> counted = run(make()->count_tokens(request));
  ASSERT_TRUE(counted) << counted.error().to_string();
  EXPECT_EQ(counted->input_tokens, 42u);
  const test_support::ReceivedRequest sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/messages/count_tokens");
  EXPECT_EQ(sent.headers.get("x-api-key"), "sk-ant-test");
  EXPECT_FALSE(sent.headers.contains("anthropic-beta"));
  EXPECT_EQ(sent.body, R"({"model":"claude-test","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],)"
                       R"("system":"Be brief"})");

  server.reply(ScriptedReply::json(429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow"}})"));
  Result<TokenCountResult> limited = run(make()->count_tokens(request));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), Error::rate_limited("slow").with_status(429));
}

TEST_F(AnthropicProviderTest, WithoutAKeyNothingIsSent) {
  auto provider = make(std::nullopt);
  const Error missing = Error::configuration("API key is required");
  EXPECT_EQ(run(provider->complete(hello())).error(), missing);
  EXPECT_EQ(run(provider->complete_stream(hello())).error(), missing);
  EXPECT_EQ(run(provider->count_tokens(TokenCountRequest("claude-test", {Message::user("Hi")}))).error(), missing);
  EXPECT_TRUE(server.requests().empty());
}

TEST(AnthropicProviderCreate, SettingsThatCannotBeSentAreRefused) {
  struct Case {
    std::string name;
    ProviderConfig config;
    std::optional<Error> expected;  // none: created
  };
  auto config = [](std::optional<std::string> key, std::unordered_map<std::string, std::string> custom = {},
                   std::optional<std::string> base_url = std::nullopt) {
    ProviderConfig c;
    c.api_key = std::move(key);
    c.custom_headers = std::move(custom);
    c.base_url = std::move(base_url);
    return c;
  };
  const std::vector<Case> cases = {
      {"no key", config(std::nullopt), std::nullopt},
      {"a key with a tab and spaces", config(" sk\tant "), std::nullopt},
      {"a key with a line feed", config("sk\nant"), Error::configuration("Invalid API key format")},
      {"a key with a carriage return", config("sk\rant"), Error::configuration("Invalid API key format")},
      {"a key with DEL", config("sk\x7f"), Error::configuration("Invalid API key format")},
      {"a header name with a space", config("k", {{"X Bad", "v"}}), Error::configuration("Invalid header name: X Bad")},
      {"a header value with a line feed", config("k", {{"X-Good", "a\nb"}}),
       Error::configuration("Invalid header value for X-Good")},
      {"a base URL of another scheme", config("k", {}, "ftp://api.anthropic.com/v1/messages"),
       Error::configuration("Invalid base URL: only http:// and https:// URLs are supported")},
      {"a base URL that is no URL", config("k", {}, "api.anthropic.com/v1/messages"),
       Error::configuration("Invalid base URL: only http:// and https:// URLs are supported")},
  };
  for (const Case& c : cases) {
    auto made = AnthropicProvider::create(c.config);
    if (c.expected) {
      ASSERT_FALSE(made) << c.name;
      EXPECT_EQ(made.error(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(made) << c.name << ": " << made.error().to_string();
    }
  }
}

TEST(AnthropicProviderCreate, Identity) {
  auto made = AnthropicProvider::create(ProviderConfig{});
  ASSERT_TRUE(made);
  const AnthropicProvider& provider = **made;
  EXPECT_EQ(provider.name(), "anthropic");
  EXPECT_EQ(provider.default_model(), "claude-opus-4-5-20251101");
  ASSERT_TRUE(provider.supported_models());
  EXPECT_EQ(provider.supported_models()->size(), 18u);
  EXPECT_EQ(provider.supported_models()->front(), "claude-opus-4-5-20251101");
  EXPECT_EQ(provider.supported_models()->back(), "claude-mythos-preview");
  EXPECT_TRUE(provider.supports_tools() && provider.supports_vision() && provider.supports_streaming());
  EXPECT_TRUE(provider.supports_token_counting());
  EXPECT_FALSE(provider.supports_batch());
}

}  // namespace
}  // namespace vantor
