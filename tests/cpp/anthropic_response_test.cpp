// How the Anthropic provider reads what comes back: replies, token counts and error replies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/chat/anthropic_stream.hpp"

namespace vantor {
namespace {

std::string reply_with(std::string_view content, std::string_view stop_reason = R"("end_turn")",
                       std::string_view usage = R"({"input_tokens":10,"output_tokens":5})") {
  return R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-answered","content":[)" +
         std::string(content) + R"(],"stop_reason":)" + std::string(stop_reason) + R"(,"usage":)" +
         std::string(usage) + "}";
}

// Reasoning as the provider reads it: marked as Claude's, so only Claude gets it back as such.
ContentBlock claude_thinking(std::string text, std::optional<std::string> signature) {
  return ContentBlock::Thinking{std::move(text), std::move(signature), false, "anthropic"};
}

TEST(AnthropicResponse, EveryBlockKindMapsOntoTheCoreModel) {
  const std::string body = reply_with(
      R"({"type":"thinking","thinking":"Hmm","signature":"sig=="},)"
      R"({"type":"text","text":"Hello","citations":null,"cache_control":{"type":"ephemeral"}},)"
      R"({"type":"tool_use","id":"toolu_1","name":"get_weather","input":{"z":1,"a":{"y":2,"b":3}}},)"
      R"({"type":"image","source":{"type":"url","url":"https://example.com/a.png"}},)"
      R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBOR"}},)"
      R"({"type":"document","source":{"type":"url","url":"https://example.com/a.pdf"}},)"
      R"({"type":"tool_result","tool_use_id":"toolu_0","content":"done"},)"
      R"({"text":"type last","type":"text"})",
      R"("tool_use")", R"({"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":3,"cache_read_input_tokens":null})");
  Result<CompletionResponse> response = AnthropicProvider::decode_response(body);
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->id, "msg_1");
  EXPECT_EQ(response->model, "claude-answered");
  EXPECT_EQ(response->stop_reason, StopReason::ToolUse);
  EXPECT_EQ(response->usage, (Usage{10, 5, 3, 0}));
  const std::vector<ContentBlock> expected = {
      claude_thinking("Hmm", "sig=="),
      ContentBlock::text("Hello"),
      ContentBlock::tool_use("toolu_1", "get_weather", JsonValue::parse(R"({"a":{"b":3,"y":2},"z":1})")),
      ContentBlock::image_url("https://example.com/a.png"),
      ContentBlock::image("image/png", "iVBOR"),
      ContentBlock::Document{DocumentSource{DocumentSource::Url{"https://example.com/a.pdf"}}, std::nullopt},
      ContentBlock::tool_result("toolu_0", "done", false),
      ContentBlock::text("type last"),
  };
  EXPECT_EQ(response->content, expected);
  EXPECT_EQ(json::write_value(response->content[2].as_tool_use()->input), R"({"a":{"b":3,"y":2},"z":1})");
}

TEST(AnthropicResponse, BlocksOfKindsThisSystemLacksAreSkipped) {
  const std::string body = reply_with(
      R"({"type":"text","text":"Before"},)"
      R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{"query":"q"}},)"
      R"({"content":[{"type":"web_search_result","url":"https://example.com"}],"type":"web_search_tool_result"},)"
      R"({"type":"text","text":"After"})");
  Result<CompletionResponse> response = AnthropicProvider::decode_response(body);
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->content, (std::vector<ContentBlock>{ContentBlock::text("Before"), ContentBlock::text("After")}));
}

// The signature and the redacted data are what the next turn must send back unchanged.
TEST(AnthropicResponse, ReasoningKeepsItsSignatureAndRedactedReasoningItsData) {
  const std::string body = reply_with(
      R"({"type":"thinking","thinking":"","signature":"EqQBCgIYAhIM"},)"
      R"({"type":"redacted_thinking","data":"EmwKAhgBEgy3va3pzix"},)"
      R"({"type":"thinking","thinking":"no signature"})");
  Result<CompletionResponse> response = AnthropicProvider::decode_response(body);
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->content,
            (std::vector<ContentBlock>{claude_thinking("", "EqQBCgIYAhIM"),
                                       ContentBlock::Thinking{"", "EmwKAhgBEgy3va3pzix", true, "anthropic"},
                                       claude_thinking("no signature", std::nullopt)}));
  EXPECT_TRUE(response->content[1].is_redacted_thinking());
  EXPECT_EQ(response->content[1].signature(), "EmwKAhgBEgy3va3pzix");
  Result<CompletionResponse> missing = AnthropicProvider::decode_response(reply_with(R"({"type":"redacted_thinking"})"));
  EXPECT_FALSE(missing);
}

TEST(AnthropicResponse, StopReasons) {
  const std::vector<std::pair<std::string, StopReason>> cases = {
      {"end_turn", StopReason::EndTurn},       {"max_tokens", StopReason::MaxTokens},
      {"tool_use", StopReason::ToolUse},       {"stop_sequence", StopReason::StopSequence},
      {"pause_turn", StopReason::PauseTurn},   {"refusal", StopReason::ContentFilter},
      {"model_context_window_exceeded", StopReason::MaxTokens},
      {"something_new", StopReason::EndTurn},
  };
  for (const auto& [text, reason] : cases) {
    Result<CompletionResponse> response = AnthropicProvider::decode_response(reply_with("", '"' + text + '"'));
    ASSERT_TRUE(response) << text;
    EXPECT_EQ(response->stop_reason, reason) << text;
  }
}

TEST(AnthropicResponse, MalformedRepliesAreJsonErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stop reason null", reply_with("", "null")},
      {"no usage", R"({"id":"m","model":"c","content":[],"stop_reason":"end_turn"})"},
      {"a known block without its text", reply_with(R"({"type":"text"})")},
      {"a block without a type", reply_with(R"({"text":"x"})")},
      {"a block whose type is not a string", reply_with(R"({"type":7,"text":"x"})")},
      {"a block with two types", reply_with(R"({"type":"mystery","type":"text","text":"x"})")},
      {"a skipped block that is not even JSON", reply_with(R"({"type":"mystery","data":tru})")},
      {"a tool result whose content is not a string", reply_with(R"({"type":"tool_result","tool_use_id":"t","content":[]})")},
      {"trailing characters", reply_with("") + " x"},
      {"not JSON", "<html>oops</html>"},
      {"empty", ""},
  };
  for (const auto& [name, body] : cases) {
    Result<CompletionResponse> response = AnthropicProvider::decode_response(body);
    ASSERT_FALSE(response) << name;
    EXPECT_EQ(response.error().kind(), ErrorKind::Json) << name << ": " << response.error().to_string();
  }
}

// A count the service gets wrong costs neither the reply nor a stream event, and reads the same in both.
TEST(AnthropicResponse, UsageCountsAreClampedAsInTheStream) {
  struct Case {
    std::string usage;
    Usage expected;
  };
  const std::vector<Case> cases = {
      {R"({"input_tokens":-1,"output_tokens":0})", Usage::of(0, 0)},
      {R"({"input_tokens":4294967296,"output_tokens":7})", Usage::of(4294967295u, 7)},
      {R"({"input_tokens":12,"output_tokens":-3,"cache_read_input_tokens":18446744073709551615})",
       Usage{.input_tokens = 12, .cache_read_input_tokens = 4294967295u}},
      {R"({"input_tokens":"12","output_tokens":null})", Usage{}},
      {R"({"input_tokens":18446744073709551616,"output_tokens":123456789012345678901234567890})",
       Usage::of(4294967295u, 4294967295u)},
      {R"({"input_tokens":5.0,"output_tokens":1e3,"cache_read_input_tokens":2.5E+1})",
       Usage{.input_tokens = 5, .output_tokens = 1000, .cache_read_input_tokens = 25}},
      {R"({"input_tokens":1.5,"output_tokens":1e-3,"cache_creation_input_tokens":1e400})",
       Usage{.cache_creation_input_tokens = 4294967295u}},
      {R"({"input_tokens":0.0e-7,"output_tokens":50e-1,"cache_read_input_tokens":1e99999999999})",
       Usage{.output_tokens = 5, .cache_read_input_tokens = 4294967295u}},
  };
  for (const Case& c : cases) {
    Result<CompletionResponse> response = AnthropicProvider::decode_response(reply_with("", R"("end_turn")", c.usage));
    ASSERT_TRUE(response) << c.usage << ": " << response.error().to_string();
    EXPECT_EQ(response->usage, c.expected) << c.usage;
    EXPECT_EQ(anthropic::parse_stream_usage(c.usage).value_or(Usage{}), c.expected) << c.usage;
  }
}

TEST(AnthropicResponse, TokenCounts) {
  Result<TokenCountResult> zero = AnthropicProvider::decode_token_count(R"({"input_tokens":0,"context_management":{}})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->input_tokens, 0u);
  Result<TokenCountResult> missing = AnthropicProvider::decode_token_count(R"({"tokens":3})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Json);
}

struct ErrorCase {
  std::string name;
  std::uint16_t status;
  http::HttpHeaders headers;
  std::string body;
  Error expected;
};

std::string error_body(std::string_view type, std::string_view message) {
  return R"({"type":"error","error":{"type":")" + std::string(type) + R"(","message":")" + std::string(message) +
         R"("},"request_id":"req_1"})";
}

TEST(AnthropicErrors, RepliesMapByTypeThenStatus) {
  using std::chrono::seconds;
  const std::vector<ErrorCase> cases = {
      {"invalid request", 400, {}, error_body("invalid_request_error", "max_tokens: too big"),
       Error::invalid_request("max_tokens: too big")},
      {"bad key", 401, {}, error_body("authentication_error", "invalid x-api-key"),
       Error::authentication("invalid x-api-key")},
      {"no permission: by status", 403, {}, error_body("permission_error", "not allowed"),
       Error::authentication("not allowed")},
      {"unknown model", 404, {}, error_body("not_found_error", "model: claude-9"), Error::model_not_found("model: claude-9")},
      {"too large", 413, {}, error_body("request_too_large", "Request exceeds the maximum allowed number of bytes."),
       Error::invalid_request("Request exceeds the maximum allowed number of bytes.")},
      {"billing: not a server fault", 402, {}, error_body("billing_error", "Your credit balance is too low"),
       Error::other("Anthropic billing error: Your credit balance is too low")},
      {"rate limited, with the server's wait", 429, {{"retry-after", "7"}}, error_body("rate_limit_error", "slow down"),
       Error::rate_limited("slow down", seconds(7))},
      {"rate limited, no wait", 429, {}, error_body("rate_limit_error", "slow down"), Error::rate_limited("slow down")},
      {"internal error", 500, {}, error_body("api_error", "Internal server error"),
       Error::server(500, "Internal server error")},
      {"overloaded keeps its status", 529, {}, error_body("overloaded_error", "Overloaded"), Error::server(529, "Overloaded")},
      {"overloaded on a non-server status", 400, {}, error_body("overloaded_error", "Overloaded"),
       Error::server(503, "Overloaded")},
      {"no type: by status", 400, {}, R"({"error":{"message":"bad"}})", Error::server(400, "bad")},
      {"unknown type and status", 418, {}, error_body("teapot_error", "short and stout"),
       Error::server(418, "short and stout")},
      {"a page that is not JSON", 500, {}, "<html>Bad gateway</html>", Error::server(500, "Unknown error")},
      {"a cut-off body", 502, {}, "", Error::server(502, "Unknown error")},
      {"no message: unreadable", 401, {}, R"({"error":{"type":"authentication_error"}})",
       Error::authentication("Unknown error")},
      {"unreadable and rate limited", 429, {{"Retry-After", "2"}}, "Too Many Requests",
       Error::rate_limited("Unknown error", seconds(2))},
      {"unreadable, other status", 409, {}, "conflict", Error::server(409, "Unknown error")},
  };
  for (const ErrorCase& c : cases) {
    http::ResponseHead head(c.status, "", c.headers);
    EXPECT_EQ(AnthropicProvider::handle_error_response(head, c.body), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vantor
