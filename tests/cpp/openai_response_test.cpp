// Reading replies and error replies of the OpenAI-style providers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/retry_config.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/chat/azure.hpp"
#include "providers/chat/bedrock.hpp"
#include "providers/chat/google.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_compatible.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openrouter.hpp"
#include "providers/http_errors.hpp"
#include "planned_support.hpp"

using namespace vantor;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

http::ResponseHead head(std::uint16_t status, http::HttpHeaders headers = {}) { return {status, "", std::move(headers)}; }

struct ErrorCase {
  const char* name;
  std::uint16_t status;
  http::HttpHeaders headers;
  const char* body;
  Error expected;
};

void expect_errors(Error (*map)(const http::ResponseHead&, std::string_view), const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    Error error = map(head(c.status, c.headers), c.body);
    EXPECT_EQ(error, c.expected) << c.name << ": got " << error.to_string();
  }
}

}  // namespace

TEST(OpenAIResponse, FirstChoiceBecomesTheResponse) {
  auto reply = OpenAIProvider::decode_response(R"({
    "id": "chatcmpl-1", "object": "chat.completion", "model": "gpt-4o-2024-08-06",
    "choices": [
      {"index": 0, "message": {"role": "assistant", "content": "",
        "tool_calls": [{"id": "call_1", "type": "function", "function": {"name": "get_weather", "arguments": "{\"city\":\"Paris\"}"}},
                       {"id": "call_2", "type": "function", "function": {"name": "broken", "arguments": "{city: Paris"}},
                       {"id": "call_3", "type": "function", "function": {"name": "no_args", "arguments": ""}}]},
       "finish_reason": "tool_calls"},
      {"index": 1, "message": {"content": "second"}, "finish_reason": "stop"}],
    "usage": {"prompt_tokens": 12, "completion_tokens": 34, "total_tokens": 46}
  })");
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->id, "chatcmpl-1");
  EXPECT_EQ(reply->model, "gpt-4o-2024-08-06");
  const std::vector<ContentBlock> expected = {
      ContentBlock::text(""),
      ContentBlock::tool_use("call_1", "get_weather", Json{{"city", "Paris"}}),
      // Malformed arguments are kept as they came, as a JSON string.
      ContentBlock::tool_use("call_2", "broken", Json("{city: Paris")),
      ContentBlock::tool_use("call_3", "no_args", Json::object()),
  };
  EXPECT_EQ(reply->content, expected);
  EXPECT_EQ(reply->stop_reason, StopReason::ToolUse);
  EXPECT_EQ(reply->usage, (Usage{12, 34, 0, 0}));
}

TEST(OpenAIResponse, StopReasonsAndMissingParts) {
  struct Case {
    const char* body;
    std::vector<ContentBlock> content;
    StopReason stop;
    Usage usage;
  };
  const Case cases[] = {
      {R"({"id":"a","model":"m","choices":[]})", {}, StopReason::EndTurn, {}},
      {R"({"id":"a","model":"m","choices":[{"message":{"content":"x"},"finish_reason":"length"}],"usage":null})",
       {ContentBlock::text("x")}, StopReason::MaxTokens, {}},
      {R"({"id":"a","model":"m","choices":[{"message":{"content":null},"finish_reason":"content_filter"}]})", {},
       StopReason::ContentFilter, {}},
      {R"({"id":"a","model":"m","choices":[{"message":{},"finish_reason":"STOP"}]})", {}, StopReason::EndTurn, {}},
      {R"({"id":"a","model":"m","choices":[{"message":{},"finish_reason":"something_new"}]})", {}, StopReason::EndTurn, {}},
      {R"({"id":"a","model":"m","choices":[{"message":{}}],"usage":{"prompt_tokens":4294967295,"completion_tokens":0}})", {},
       StopReason::EndTurn, {4294967295u, 0, 0, 0}},
      // A null count is an absent one.
      {R"({"id":"a","model":"m","choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":7,"completion_tokens":null,"total_tokens":null}})",
       {ContentBlock::text("x")}, StopReason::EndTurn, {7, 0, 0, 0}},
      // A filtered choice without a message (Azure) is a content-filter stop.
      {R"({"id":"a","model":"m","choices":[{"index":0,"finish_reason":"content_filter","content_filter_results":{"hate":{"filtered":true,"severity":"high"}}}]})",
       {}, StopReason::ContentFilter, {}},
      // A refusal reaches the caller as text with a content-filter stop, never as an empty answer.
      {R"({"id":"a","model":"m","choices":[{"message":{"role":"assistant","content":null,"refusal":"I can't help with that.","annotations":[]},"finish_reason":"stop"}]})",
       {ContentBlock::text("I can't help with that.")}, StopReason::ContentFilter, {}},
      {R"({"id":"a","model":"m","choices":[{"message":{"content":"x","refusal":null},"finish_reason":"stop"}]})",
       {ContentBlock::text("x")}, StopReason::EndTurn, {}},
      // The search models' url citations have no place in the response; the text stays whole.
      {R"({"id":"a","model":"gpt-4o-search-preview","choices":[{"message":{"content":"See [x](https://x.test).","annotations":[{"type":"url_citation","url_citation":{"start_index":4,"end_index":23,"title":"X","url":"https://x.test"}}]},"finish_reason":"stop"}]})",
       {ContentBlock::text("See [x](https://x.test).")}, StopReason::EndTurn, {}},
  };
  for (const Case& c : cases) {
    // Every member of the family reads replies alike.
    for (auto decode : {&OpenAIProvider::decode_response, &OpenAICompatibleProvider::decode_response,
                        &AzureProvider::decode_response, &OpenRouterProvider::decode_response}) {
      auto reply = decode(c.body);
      ASSERT_TRUE(reply.ok()) << c.body << ": " << reply.error().to_string();
      EXPECT_EQ(reply->content, c.content) << c.body;
      EXPECT_EQ(reply->stop_reason, c.stop) << c.body;
      EXPECT_EQ(reply->usage, c.usage) << c.body;
    }
  }
}

TEST(OpenAIResponse, UndecodableSuccessBodiesAreJsonErrors) {
  // The request was served: the failure is the body's, reported as JSON and never retried.
  const char* bodies[] = {
      "<html>oops</html>",
      "",
      R"({"model":"m","choices":[]})",
      R"({"id":"a","model":"m","choices":[{"message":{"tool_calls":[{"id":"c","type":"function"}]}}]})",
      R"({"id":"a","model":"m","choices":[]} trailing)",
  };
  for (const char* body : bodies) {
    for (auto decode : {&OpenAIProvider::decode_response, &OpenAICompatibleProvider::decode_response,
                        &AzureProvider::decode_response, &OpenRouterProvider::decode_response}) {
      auto reply = decode(body);
      ASSERT_FALSE(reply.ok()) << body;
      EXPECT_EQ(reply.error().kind(), ErrorKind::Json) << body;
      EXPECT_FALSE(is_retryable(reply.error()));
    }
  }
  auto missing = OpenAIProvider::decode_response(R"({"model":"m","choices":[]})");
  EXPECT_NE(missing.error().message().find("missing field `id`"), std::string::npos) << missing.error().message();
  auto azure = AzureProvider::decode_response("[]");
  EXPECT_NE(azure.error().message().find("struct AzureResponse with 4 elements"), std::string::npos)
      << azure.error().message();
}

TEST(OpenAIErrors, CodeThenTypeThenStatusDecide) {
  const http::HttpHeaders retry_two{{"Retry-After", "2"}};
  expect_errors(&OpenAIProvider::map_error_response, {
      {"type server_error keeps a real 5xx status", 503, {}, R"({"error":{"message":"busy","type":"server_error"}})",
       Error::server(503, "busy")},
      {"type server_error on a 4xx is still a server fault", 400, {}, R"({"error":{"message":"busy","type":"server_error"}})",
       Error::server(500, "busy")},
      {"the code names the reason", 401, {},
       R"({"error":{"message":"Incorrect API key","type":"invalid_request_error","code":"invalid_api_key"}})",
       Error::authentication("Incorrect API key")},
      {"a code the table lacks lets the type decide", 400, {},
       R"({"error":{"message":"bad","type":"invalid_request_error","code":"invalid_value"}})",
       Error::invalid_request("bad")},
      {"the type decides before the status", 401, {}, R"({"error":{"message":"m","type":"invalid_request_error"}})",
       Error::invalid_request("m")},
      {"context length by code", 400, {},
       R"({"error":{"message":"too long","type":"invalid_request_error","code":"context_length_exceeded"}})",
       Error::context_length_exceeded("too long")},
      {"model by code", 404, {}, R"({"error":{"message":"no model","type":"invalid_request_error","code":"model_not_found"}})",
       Error::model_not_found("no model")},
      {"rate limit with the server's wait", 429, http::HttpHeaders{{"retry-after-ms", "1500"}},
       R"({"error":{"message":"slow down","type":"requests","code":"rate_limit_exceeded"}})",
       Error::rate_limited("slow down", 1500ms)},
      // A spent balance under a 429: no retry mends it, whatever the reply says of waiting.
      {"a spent quota is no rate limit", 429, retry_two,
       R"({"error":{"message":"quota","type":"insufficient_quota","code":"insufficient_quota"}})",
       Error::other("quota")},
      {"no type: 401 is authentication", 401, {}, R"({"error":{"message":"who?"}})", Error::authentication("who?")},
      {"no type: 403 is authentication", 403, {}, R"({"error":{"message":"no"}})", Error::authentication("no")},
      {"no type: 404 keeps the status", 404, {}, R"({"error":{"message":"gone"}})", Error::server(404, "gone")},
      {"unknown type: 502", 502, {}, R"({"error":{"message":"proxy","type":"weird"}})", Error::server(502, "proxy")},
      {"unreadable body on 429", 429, retry_two, "Too Many Requests",
       Error::rate_limited("HTTP 429 Too Many Requests: Too Many Requests", 2s)},
      {"unreadable body on 502", 502, {}, "<html>Bad Gateway</html>",
       Error::server(502, "HTTP 502 Bad Gateway: <html>Bad Gateway</html>")},
      {"no body on 400", 400, {}, "", Error::server(400, "HTTP 400 Bad Request")},
      {"a proxy's 413 is the request's fault", 413, {}, "<html>413 Request Entity Too Large</html>",
       Error::invalid_request("HTTP 413 Payload Too Large: <html>413 Request Entity Too Large</html>")},
      {"error given as a string keeps it", 400, {}, R"({"error":"bad"})", Error::server(400, "bad")},
      {"a vLLM server's error object keeps its message", 400, {},
       R"({"object":"error","message":"Only 'function' tools are supported","type":"BadRequestError","param":null,"code":400})",
       Error::server(400, "Only 'function' tools are supported")},
  });
}

TEST(AzureErrors, TheFamilysRuleReadsItsCodes) {
  const char* filtered =
      R"({"error":{"message":"The response was filtered due to the prompt triggering Azure OpenAI's content management )"
      R"(policy.","type":null,"param":"prompt","code":"content_filter","status":400,"innererror":)"
      R"({"code":"ResponsibleAIPolicyViolation","content_filter_result":{"hate":{"filtered":true,"severity":"high"}}}}})";
  expect_errors(&AzureProvider::map_error_response, {
      {"a content-filter refusal", 400, {}, filtered,
       Error::content_filtered("The response was filtered due to the prompt triggering Azure OpenAI's content "
                               "management policy.")},
      {"the inner code alone names a refusal", 400, {},
       R"({"error":{"message":"M","code":"unknown","innererror":{"code":"ResponsibleAIPolicyViolation"}}})",
       Error::content_filtered("M")},
      {"an unsupported parameter", 400, {},
       R"({"error":{"message":"Unsupported parameter: 'max_tokens'","type":"invalid_request_error",)"
       R"("param":"max_tokens","code":"unsupported_parameter"}})",
       Error::invalid_request("Unsupported parameter: 'max_tokens'").with_refusal(Refusal{"max_tokens", {}, {}})},
      {"context length, snake case", 400, {},
       R"({"error":{"message":"M","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})",
       Error::context_length_exceeded("M")},
      {"the generic type with no code", 400, {}, R"({"error":{"message":"M","type":"invalid_request_error"}})",
       Error::invalid_request("M")},
      {"an unknown code on 400 is a bad request", 400, {}, R"({"error":{"code":"SomethingNew","message":"M"}})",
       Error::invalid_request("M")},
      {"older PascalCase codes", 400, {}, R"({"error":{"code":"ContentFilter","message":"M"}})",
       Error::content_filtered("M")},
      {"deployment", 404, {}, R"({"error":{"code":"DeploymentNotFound","message":"M"}})", Error::model_not_found("M")},
      {"a status text as code", 500, {}, R"({"error":{"code":"400","message":"M"}})", Error::invalid_request("M")},
      {"rate limit", 429, http::HttpHeaders{{"Retry-After", "7"}}, R"({"error":{"code":"429","message":"M"}})",
       Error::rate_limited("M", 7s)},
      {"context", 400, {}, R"({"error":{"code":"ContextLengthExceeded","message":"M"}})", Error::context_length_exceeded("M")},
      {"unauthorized", 401, {}, R"({"error":{"code":"Unauthorized","message":"M"}})", Error::authentication("M")},
      {"no code on 401", 401, {}, R"({"error":{"message":"M"}})", Error::authentication("M")},
      {"no code on 503", 503, {}, R"({"error":{"message":"M"}})", Error::server(503, "M")},
      {"a numeric code names its status", 503, {}, R"({"error":{"code":503,"message":"M"}})", Error::server(503, "M")},
      {"unreadable on 429", 429, {}, "nope", Error::rate_limited("HTTP 429 Too Many Requests: nope")},
  });
}

// The presets, Ollama and custom endpoints: names first, then the status; only a 5xx is a
// server fault.
TEST(OpenAICompatibleErrors, NamesThenStatusOnlyFiveHundredsAreServerFaults) {
  const auto map = &openai_family::compatible_service_error;
  const http::HttpHeaders retry_two{{"Retry-After", "2"}};
  expect_errors(map, {
      {"a vLLM server's bad request (Hyperbolic, Lambda)", 400, {},
       R"({"object":"error","message":"max_tokens must be at least 1, got 0.","type":"BadRequestError","param":null,"code":400})",
       Error::invalid_request("max_tokens must be at least 1, got 0.")},
      {"a vLLM server's unknown model", 404, {},
       R"({"object":"error","message":"The model `x` does not exist.","type":"NotFoundError","param":null,"code":404})",
       Error::model_not_found("The model `x` does not exist.")},
      {"Ollama's model that is not pulled", 404, {},
       R"({"error":{"message":"model \"x\" not found, try pulling it first","type":"not_found_error","param":null,"code":null}})",
       Error::model_not_found("model \"x\" not found, try pulling it first")},
      {"Ollama's bad request", 400, {},
       R"({"error":{"message":"invalid message format","type":"invalid_request_error","param":null,"code":null}})",
       Error::invalid_request("invalid message format")},
      {"FastAPI's validation problems give their texts", 422, {},
       R"({"detail":[{"loc":["body","messages",0,"role"],"msg":"field required","type":"value_error.missing"},)"
       R"({"loc":["body","temperature"],"msg":"ensure this value is less than or equal to 2","type":"value_error"}]})",
       Error::invalid_request("field required; ensure this value is less than or equal to 2")},
      {"an unknown code on 400 goes by the status", 400, {}, R"({"error":{"message":"odd","code":"something_new"}})",
       Error::invalid_request("odd")},
      {"an unknown type on 403", 403, {}, R"({"error":{"message":"no","type":"forbidden"}})", Error::authentication("no")},
      {"a rate limit waits as asked", 429, retry_two, R"({"error":{"message":"slow","type":"weird"}})",
       Error::rate_limited("slow", 2s)},
      {"a status that names nothing is Other, not a server fault", 409, {}, R"({"error":{"message":"busy"}})",
       Error::other("busy")},
      {"the generic bad-request type on another status", 413, {},
       R"({"error":{"message":"too big","type":"invalid_request_error"}})", Error::invalid_request("too big")},
      {"a server fault keeps its status", 502, {}, R"({"error":{"message":"upstream"}})", Error::server(502, "upstream")},
      {"an unreadable body is quoted after its status", 400, {}, "Bad Request",
       Error::invalid_request("HTTP 400 Bad Request: Bad Request")},
      {"an error given as text", 401, {}, R"({"error":"Unauthorized"})", Error::authentication("Unauthorized")},
  });
}

TEST(OpenRouterErrors, NumericCodeThenStatus) {
  expect_errors(&OpenRouterProvider::map_error_response, {
      {"401", 401, {}, R"({"error":{"code":401,"message":"M"}})", Error::authentication("M")},
      {"the code wins over the status", 400, {}, R"({"error":{"code":429,"message":"M"}})", Error::rate_limited("M")},
      {"no code: the status is the key", 404, {}, R"({"error":{"message":"M"}})", Error::model_not_found("M")},
      {"no code on 502", 502, {}, R"({"error":{"message":"M"}})", Error::server(502, "M")},
      {"credits spent: a quota, which no retry mends", 402, {}, R"({"error":{"code":402,"message":"Insufficient credits"}})",
       Error::other("Insufficient credits")},
      {"moderation flagged the input, with its reasons", 403, {},
       R"({"error":{"code":403,"message":"Input flagged","metadata":{"reasons":["violence","hate"],"flagged_input":"x","provider_name":"OpenAI"}}})",
       Error::content_filtered("Input flagged (flagged for violence, hate)")},
      {"timed out", 408, {}, R"({"error":{"code":408,"message":"Timed out"}})", Error::timeout()},
      {"the upstream's own reason reaches the message", 400, {},
       R"({"error":{"code":400,"message":"Provider returned error","metadata":{"raw":"{\"error\":\"bad schema\"}","provider_name":"Google AI Studio"}}})",
       Error::invalid_request(R"(Provider returned error: Google AI Studio said {"error":"bad schema"})")},
      {"a raw reason that is not text is written as JSON", 502, {},
       R"({"error":{"code":502,"message":"Provider returned error","metadata":{"raw":{"code":13}}}})",
       Error::server(502, R"(Provider returned error: {"code":13})")},
      {"model down", 502, {}, R"({"error":{"code":502,"message":"M"}})", Error::server(502, "M")},
      {"no provider for the routing", 503, {}, R"({"error":{"code":503,"message":"M"}})", Error::server(503, "M")},
      {"a server code on another status keeps the reply's status", 504, {}, R"({"error":{"code":502,"message":"M"}})",
       Error::server(504, "M")},
      {"an unknown code goes by the status", 418, {}, R"({"error":{"code":418,"message":"M"}})", Error::other("M")},
      {"html on 500", 500, {}, "<html></html>", Error::server(500, "HTTP 500 Internal Server Error: <html></html>")},
      {"empty on 429", 429, {}, "", Error::rate_limited("HTTP 429 Too Many Requests")},
      {"code as a string does not read, its message stays", 401, {}, R"({"error":{"code":"401","message":"M"}})",
       Error::authentication("M")},
  });
}

TEST(OpenRouterResponse, ModelIsOptional) {
  auto reply = OpenRouterProvider::decode_response(
      R"({"id":"gen-1","choices":[{"message":{"content":"Hello!"},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":2}})");
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->model, "");
  EXPECT_EQ(reply->content, std::vector<ContentBlock>{ContentBlock::text("Hello!")});
  EXPECT_EQ(reply->usage, (Usage{5, 2, 0, 0}));

  auto tools = OpenRouterProvider::decode_response(
      R"({"id":"g","model":null,"choices":[{"message":{"content":null,"tool_calls":[)"
      R"({"id":"a","type":"function","function":{"name":"f","arguments":"{}"}},)"
      R"({"id":"b","type":"function","function":{"name":"g","arguments":"[1]"}}]}}]})");
  ASSERT_TRUE(tools.ok()) << tools.error().to_string();
  EXPECT_EQ(tools->content, (std::vector<ContentBlock>{ContentBlock::tool_use("a", "f", Json::object()),
                                                       ContentBlock::tool_use("b", "g", Json::array({1}))}));
}

// OpenRouter's reasoning details come back as thinking blocks and go out on the next turn as
// they came, so a Gemini tool loop keeps its thought signatures and other models their encrypted
// reasoning.
TEST(OpenRouterResponse, ReasoningDetailsGoBackUnchanged) {
  const Json details = Json::parse(R"([
    {"type":"reasoning.text","text":"Need the weather.","signature":null,"format":"google-gemini-v1","index":0},
    {"type":"reasoning.encrypted","data":"CiQBjz1rX","id":"tool_get_weather_1","format":"google-gemini-v1","index":1},
    {"type":"reasoning.summary","summary":"Looked it up.","format":"openai-responses-v1","index":2}])");
  const Json reply_body = {
      {"id", "gen-1"}, {"model", "google/gemini-3-pro-preview"},
      {"choices", Json::array({{{"finish_reason", "tool_calls"},
                                {"message", {{"role", "assistant"}, {"content", ""}, {"reasoning", "Need the weather."},
                                             {"reasoning_details", details},
                                             {"tool_calls", Json::array({{{"id", "tool_get_weather_1"}, {"type", "function"},
                                                                          {"function", {{"name", "get_weather"}, {"arguments", "{}"}}}}})}}}}})}};
  auto reply = OpenRouterProvider::decode_response(reply_body.dump());
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  ASSERT_EQ(reply->content.size(), 5u);  // three details, the text, the call
  EXPECT_EQ(reply->content[0].thinking_content(), "Need the weather.");
  EXPECT_TRUE(reply->content[1].is_redacted_thinking());
  EXPECT_EQ(reply->content[2].thinking_content(), "Looked it up.");

  CompletionRequest next("google/gemini-3-pro-preview",
                         {Message::user("Weather in Paris?"), Message::assistant_with_content(reply->content),
                          Message::tool_results({ContentBlock::tool_result("tool_get_weather_1", "sunny")})});
  const Json sent = Json::parse(OpenRouterProvider::request_body(next, false));
  EXPECT_EQ(sent["messages"][1]["reasoning_details"], details);
  EXPECT_EQ(sent["messages"][1]["tool_calls"][0]["id"], "tool_get_weather_1");

  // Thinking that did not come as a detail (another service's) is not sent as one; no other
  // service of the family is sent details.
  CompletionRequest other("a/b", {Message::assistant_with_content({ContentBlock::thinking("hm", "sig")})});
  EXPECT_FALSE(Json::parse(OpenRouterProvider::request_body(other, false))["messages"][0].contains("reasoning_details"));
  EXPECT_FALSE(Json::parse(test_support::planned_body(test_support::openai(), next, false))["messages"][1].contains("reasoning_details"));
}

// Details of a form this system has no use for still go back to the service exactly as it sent them.
TEST(OpenRouterResponse, UnusualDetailsGoBackAsTheyCame) {
  const Json details = Json::parse(R"([
    {"type":"reasoning.text","text":7,"index":0},
    "a detail as text", 42, ["a", "list"], null,
    {"type":"reasoning.summary","summary":null,"index":1},
    {"type":"reasoning.summary","index":2},
    {"type":"reasoning.text","text":"","signature":"RXFJ","index":3},
    {"type":"reasoning.text","text":"kept","signature":null,"index":4}])");
  const Json reply_body = {{"id", "gen-1"},
                           {"choices", Json::array({{{"finish_reason", "stop"},
                                                     {"message", {{"role", "assistant"}, {"content", "Done."},
                                                                  {"reasoning_details", details}}}}})}};
  auto reply = OpenRouterProvider::decode_response(reply_body.dump());
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  ASSERT_EQ(reply->content.size(), details.size() + 1);
  EXPECT_EQ(reply->content[0].thinking_content(), "");
  EXPECT_EQ(reply->content[8].thinking_content(), "kept");

  CompletionRequest next("a/b", {Message::user("Go"), Message::assistant_with_content(reply->content),
                                 Message::user("Again")});
  EXPECT_EQ(Json::parse(OpenRouterProvider::request_body(next, false))["messages"][1]["reasoning_details"], details);
}

// OpenRouter signs its details, even when the model behind it is Claude or Gemini: no other
// service is sent one as reasoning of its own (each would refuse a signature it did not make),
// and none is sent an empty text. Anthropic and Bedrock take readable reasoning as text; Gemini
// has no place for another service's thought.
TEST(OpenRouterResponse, DetailsGoToAnotherServiceAsTextOrNotAtAll) {
  const Json details = Json::parse(R"([
    {"type":"reasoning.text","text":"Need the weather.","signature":"RXFJ","format":"anthropic-claude-v1","index":0},
    {"type":"reasoning.encrypted","data":"CiQBjz1rX","id":"tool_get_weather_1","format":"google-gemini-v1","index":1},
    {"type":"reasoning.summary","summary":"Looked it up.","format":"openai-responses-v1","index":2}])");
  const Json reply_body = {
      {"id", "gen-1"},
      {"choices", Json::array({{{"finish_reason", "tool_calls"},
                                {"message", {{"role", "assistant"}, {"content", ""}, {"reasoning_details", details},
                                             {"tool_calls", Json::array({{{"id", "t1"}, {"type", "function"},
                                                                          {"function", {{"name", "get_weather"}, {"arguments", "{}"}}}}})}}}}})}};
  auto reply = OpenRouterProvider::decode_response(reply_body.dump());
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  auto next = [&reply](std::string model) {
    return CompletionRequest(std::move(model), {Message::user("Weather in Paris?"), Message::assistant_with_content(reply->content),
                                                Message::tool_results({ContentBlock::tool_result("t1", "sunny")})});
  };

  const Json anthropic = Json::parse(test_support::planned_body(test_support::anthropic(), next("claude-sonnet-4-5"), false))["messages"][1]["content"];
  EXPECT_EQ(anthropic, Json::parse(R"([{"type":"text","text":"Need the weather."},{"type":"text","text":"Looked it up."},)"
                                   R"({"type":"tool_use","id":"t1","name":"get_weather","input":{}}])"));

  Result<std::string> bedrock = test_support::planned_result(test_support::bedrock(), next("anthropic.claude-sonnet-4-5-20250929-v1:0"));
  ASSERT_TRUE(bedrock.ok()) << bedrock.error().to_string();
  EXPECT_EQ(Json::parse(*bedrock)["messages"][1]["content"],
            Json::parse(R"([{"text":"Need the weather."},{"text":"Looked it up."},)"
                        R"({"toolUse":{"toolUseId":"t1","name":"get_weather","input":{}}}])"));

  const Json gemini = Json::parse(test_support::planned_body(test_support::google(), next("gemini-2.5-pro")))["contents"][1]["parts"];
  for (const Json& part : gemini) {
    EXPECT_FALSE(part.contains("thought")) << gemini.dump();
    EXPECT_FALSE(part.value("thoughtSignature", "").starts_with("{")) << gemini.dump();
  }
  EXPECT_EQ(gemini.back()["functionCall"]["name"], "get_weather");
}

TEST(OpenAIErrors, RetryAfterHeaderForms) {
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    http::HttpHeaders headers;
    std::optional<Error::Duration> wait;
  };
  const Case cases[] = {
      {{{"Retry-After", "2"}}, 2s},
      {{{"retry-after", "1.5"}}, 1500ms},
      {{{"retry-after-ms", "250"}, {"retry-after", "9"}}, 250ms},
      {{{"retry-after-ms", "soon"}, {"retry-after", "9"}}, 9s},
      {{{"Retry-After", "Sun, 06 Nov 1994 08:50:07 GMT"}}, 30s},
      {{{"Retry-After", "Sun, 06 Nov 1994 08:00:00 GMT"}}, 0s},
      {{{"Retry-After", "-1"}}, std::nullopt},
      {{{"Retry-After", "tomorrow"}}, std::nullopt},
      {{}, std::nullopt},
      // Server-controlled dates: only the strict form is read, and a far one gets the numeric cap.
      {{{"Retry-After", "Wed,2Oct6 7:2:0GMT"}}, std::nullopt},
      {{{"Retry-After", "Sun,3Nov16917:9:3GMT"}}, std::nullopt},
      {{{"Retry-After", "Sun, 06 Nov 1994 8:50:07 GMT"}}, std::nullopt},
      {{{"Retry-After", "Sun, 32 Nov 1994 08:50:07 GMT"}}, std::nullopt},
      {{{"Retry-After", "Thu, 01 Jan 2300 00:00:00 GMT"}}, std::chrono::seconds(1'000'000'000)},
      {{{"Retry-After", "Mon, 01 Jan 0001 00:00:00 GMT"}}, 0s},
  };
  for (const Case& c : cases) EXPECT_EQ(providers::retry_after(c.headers, now), c.wait);
}
