// The chat-completion services (Mistral, Groq, SambaNova, Cerebras, Fireworks, DeepSeek): their
// request bodies byte for byte, their replies, their error replies and their streams.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "client/retry_config.hpp"
#include "framing_pieces.hpp"
#include "providers/chat/chat_service.hpp"

using namespace vantor;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

CompletionRequest hello(std::string model) { return CompletionRequest(std::move(model), {Message::user("Hi")}); }

ToolDefinition weather_tool() {
  return {"get_weather", "Look up the weather", Json{{"type", "object"}, {"properties", Json::object()}}};
}

// A conversation with every kind of block and every setting.
CompletionRequest everything(std::string model) {
  CompletionRequest request(std::move(model),
                            {Message::user_with_content({ContentBlock::text("a"), ContentBlock::image("image/png", "AAAA"),
                                                         ContentBlock::text_cached("b")}),
                             Message::assistant_with_content(
                                 {ContentBlock::tool_use("call_1", "get_weather", Json{{"city", "Paris"}})}),
                             Message::user_with_content({ContentBlock::tool_result("call_1", "sunny"),
                                                         ContentBlock::tool_result("call_2", "rain", true),
                                                         ContentBlock::text("thanks")})});
  request.with_system("Be brief.")
      .with_max_tokens(100)
      .with_temperature(0.7f)
      .with_top_p(0.9f)
      .with_stop_sequences({"END"})
      .with_tools({weather_tool()})
      .with_json_schema("answer", Json{{"type", "object"}});
  request.stream = true;  // the operation decides, not the flag
  return request;
}

// The sparse settings: an empty system text, empty lists, a temperature that is not finite, a
// schema format without its schema.
CompletionRequest edges(std::string model) {
  CompletionRequest request = everything(std::move(model));
  request.system = "";
  request.max_tokens.reset();
  request.top_p.reset();
  request.temperature = std::numeric_limits<float>::quiet_NaN();
  request.tools = std::vector<ToolDefinition>{};
  request.stop_sequences = std::vector<std::string>{};
  request.response_format = StructuredOutput{StructuredOutput::Type::JsonSchema, std::nullopt};
  return request;
}

CompletionRequest thinking(std::string model, std::optional<ThinkingConfig> config) {
  CompletionRequest request = hello(std::move(model));
  request.thinking = config;
  return request;
}

constexpr const char* kToolConversation =
    R"("messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"a\nb"},)"
    R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},)"
    R"({"role":"tool","content":"sunny","tool_call_id":"call_1"},{"role":"tool","content":"rain","tool_call_id":"call_2"},)"
    R"({"role":"user","content":"thanks"}],)"
    R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Look up the weather","parameters":{"properties":{},"type":"object"}}}],"tool_choice":"auto",)";

constexpr const char* kTextConversation =
    R"("messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"ab"},{"role":"assistant","content":""},)"
    R"({"role":"user","content":"thanks"}],"max_tokens":100,"temperature":0.7,"top_p":0.9,)";

constexpr const char* kSchema =
    R"("response_format":{"type":"json_schema","json_schema":{"name":"answer","schema":{"type":"object"},"strict":true}})";

constexpr const char* kTextEdges =
    R"("messages":[{"role":"system","content":""},{"role":"user","content":"ab"},{"role":"assistant","content":""},)"
    R"({"role":"user","content":"thanks"}],"temperature":null,"stream":false,"stop":[],"response_format":{"type":"json_object"})";

std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

}  // namespace

TEST(ChatServiceRequest, BodiesAreExactPerService) {
  using namespace chat_services;
  struct Case {
    const char* name;
    const ChatService& service;
    CompletionRequest request;
    bool streaming;
    std::string body;
  };
  const Case cases[] = {
      // Tools, tool calls and one tool message per result; text joined by a line; no images,
      // and Mistral takes no stop sequences.
      {"mistral, everything", mistral, everything("mistral-large-latest"), false,
       join({R"({"model":"mistral-large-latest",)", kToolConversation,
             R"("max_tokens":100,"temperature":0.7,"top_p":0.9,"stream":false,)", kSchema, "}"})},
      {"groq, everything, streamed", groq, everything("llama-3.3-70b-versatile"), true,
       join({R"({"model":"llama-3.3-70b-versatile",)", kToolConversation,
             R"("max_tokens":100,"temperature":0.7,"top_p":0.9,"stop":["END"],"stream":true,)", kSchema, "}"})},
      {"groq, an empty tool list is not sent", groq, edges("g"), false,
       R"({"model":"g","messages":[{"role":"system","content":""},{"role":"user","content":"a\nb"},)"
       R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},)"
       R"({"role":"tool","content":"sunny","tool_call_id":"call_1"},{"role":"tool","content":"rain","tool_call_id":"call_2"},)"
       R"({"role":"user","content":"thanks"}],"temperature":null,"stop":[],"stream":false,)"
       R"("response_format":{"type":"json_object"}})"},
      {"mistral, a plain request", mistral, hello("mistral-small-latest"), true,
       R"({"model":"mistral-small-latest","messages":[{"role":"user","content":"Hi"}],"stream":true})"},
      // Text alone: every message kept, its texts run together; no tools, no tool messages.
      {"sambanova, everything", sambanova, everything("Meta-Llama-3.1-8B-Instruct"), false,
       join({R"({"model":"Meta-Llama-3.1-8B-Instruct",)", kTextConversation, R"("stream":false,"stop":["END"],)", kSchema,
             "}"})},
      {"sambanova, edges", sambanova, edges("m"), false, join({R"({"model":"m",)", kTextEdges, "}"})},
      {"cerebras, everything, streamed", cerebras, everything("llama3.1-8b"), true,
       join({R"({"model":"llama3.1-8b",)", kTextConversation, R"("stream":true,"stop":["END"],)", kSchema, "}"})},
      {"cerebras, edges", cerebras, edges("m"), false, join({R"({"model":"m",)", kTextEdges, "}"})},
      {"fireworks, a short model id is one of its own", fireworks, edges("llama-v3p1-8b-instruct"), false,
       join({R"({"model":"accounts/fireworks/models/llama-v3p1-8b-instruct",)", kTextEdges, "}"})},
      {"fireworks, everything", fireworks, everything("accounts/acme/models/x"), false,
       join({R"({"model":"accounts/acme/models/x",)", kTextConversation, R"("stream":false,"stop":["END"],)", kSchema,
             "}"})},
      {"deepseek, edges", deepseek, edges("deepseek-chat"), false, join({R"({"model":"deepseek-chat",)", kTextEdges, "}"})},
      // Thinking asked for goes to the reasoning model with the switch on; otherwise the model
      // goes as named, the reasoning model too.
      {"deepseek, thinking on", deepseek, thinking("deepseek-chat", ThinkingConfig::enabled(2048)), false,
       R"({"model":"deepseek-reasoner","messages":[{"role":"user","content":"Hi"}],"stream":false,"thinking":{"type":"enabled"}})"},
      {"deepseek, thinking off", deepseek, thinking("deepseek-reasoner", ThinkingConfig::disabled()), true,
       R"({"model":"deepseek-reasoner","messages":[{"role":"user","content":"Hi"}],"stream":true,"thinking":{"type":"disabled"},)"
       R"("stream_options":{"include_usage":true}})"},
      {"deepseek, the reasoning model by name", deepseek, thinking("deepseek-reasoner", std::nullopt), false,
       R"({"model":"deepseek-reasoner","messages":[{"role":"user","content":"Hi"}],"stream":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChatServiceProvider::request_body(c.service, c.request, c.streaming), c.body) << c.name;
  }
}

TEST(ChatServiceRequest, FireworksPrefixesWhatIsNotAnAccountPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"accounts/acme/models/x", "accounts/acme/models/x"},
      {"accounts/", "accounts/"},
      {"Accounts/x", "accounts/fireworks/models/Accounts/x"},
      {"accounts", "accounts/fireworks/models/accounts"},
      {"account/x", "accounts/fireworks/models/account/x"},
      {"", "accounts/fireworks/models/"},
  };
  for (const auto& [model, sent] : cases) {
    const std::string body = ChatServiceProvider::request_body(chat_services::fireworks, hello(model), false);
    EXPECT_EQ(Json::parse(body)["model"], sent) << model;
  }
}

TEST(ChatServiceProvider, IdentitiesClaimOnlyWhatIsSent) {
  struct Case {
    const ChatService& service;
    const char* name;
    bool tools;
    std::optional<std::string_view> default_model;
  };
  const Case cases[] = {
      {chat_services::mistral, "mistral", true, "mistral-large-3"},
      {chat_services::groq, "groq", true, std::nullopt},
      {chat_services::sambanova, "sambanova", false, "Meta-Llama-3.1-70B-Instruct"},
      {chat_services::cerebras, "cerebras", false, "llama3.1-70b"},
      {chat_services::fireworks, "fireworks", false, "accounts/fireworks/models/llama-v3p1-70b-instruct"},
      {chat_services::deepseek, "deepseek", false, "deepseek-chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat_services::find(c.name), &c.service);
    ProviderConfig config;
    config.api_key = "k";
    auto provider = ChatServiceProvider::create(c.service, config);
    ASSERT_TRUE(provider.ok()) << provider.error().to_string();
    EXPECT_EQ((*provider)->name(), c.name);
    EXPECT_EQ((*provider)->supports_tools(), c.tools);
    EXPECT_FALSE((*provider)->supports_vision());
    EXPECT_TRUE((*provider)->supports_streaming());
    EXPECT_EQ((*provider)->default_model(), c.default_model);
  }
  EXPECT_EQ(chat_services::find("openai"), nullptr);
  EXPECT_EQ(chat_services::mistral_eu.chat_url, "https://api.eu.mistral.ai/v1/chat/completions");

  ProviderConfig bad;
  bad.api_key = "k\nx";
  EXPECT_EQ(ChatServiceProvider::create(chat_services::groq, bad).error(),
            Error::configuration("Invalid API key format"));
  ProviderConfig elsewhere;
  elsewhere.base_url = "https://proxy.example/any/path";
  EXPECT_EQ((*ChatServiceProvider::create(chat_services::deepseek, elsewhere))->chat_url(),
            "https://proxy.example/any/path");
  elsewhere.base_url = "file:///etc/passwd";
  EXPECT_EQ(ChatServiceProvider::create(chat_services::deepseek, elsewhere).error().kind(), ErrorKind::Configuration);
}

TEST(ChatServiceResponse, RepliesAreReadByTheFamilyRules) {
  auto deepseek = chat_services::deepseek.decode_response(R"({
    "id": "r1", "model": "deepseek-reasoner",
    "choices": [{"index": 0, "message": {"role": "assistant", "reasoning_content": "Let me think.", "content": "4"},
                 "finish_reason": "stop"},
                {"index": 1, "message": {"content": "ignored"}}],
    "usage": {"prompt_tokens": 12, "completion_tokens": 3, "prompt_cache_hit_tokens": 5, "prompt_cache_miss_tokens": 7}
  })");
  ASSERT_TRUE(deepseek.ok()) << deepseek.error().to_string();
  EXPECT_EQ(deepseek->content, (std::vector<ContentBlock>{ContentBlock::thinking("Let me think."), ContentBlock::text("4")}));
  EXPECT_EQ(deepseek->usage, (Usage{12, 3, 7, 5}));

  auto no_reasoning = chat_services::deepseek.decode_response(
      R"({"id":"r","model":"m","choices":[{"message":{"reasoning_content":"","content":"T"},"finish_reason":"tool_calls"}]})");
  EXPECT_EQ(no_reasoning->content, std::vector<ContentBlock>{ContentBlock::text("T")});
  EXPECT_EQ(no_reasoning->stop_reason, StopReason::ToolUse);
  EXPECT_EQ(no_reasoning->usage, (Usage{0, 0, 0, 0}));

  // Tool calls without a finish reason stopped for the tools; arguments that are not JSON are
  // kept as their text.
  auto mistral = chat_services::mistral.decode_response(R"({"id":"m1","model":"mistral-large-latest","choices":[
    {"message":{"content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{city: Paris"}}]}}]})");
  ASSERT_TRUE(mistral.ok()) << mistral.error().to_string();
  EXPECT_EQ(mistral->content, std::vector<ContentBlock>{ContentBlock::tool_use("c1", "f", Json("{city: Paris"))});
  EXPECT_EQ(mistral->stop_reason, StopReason::ToolUse);

  auto empty = chat_services::cerebras.decode_response(
      R"({"id":"c","model":"llama3.1-8b","choices":[],"usage":{"prompt_tokens":4,"completion_tokens":0}})");
  EXPECT_TRUE(empty->content.empty());
  EXPECT_EQ(empty->stop_reason, StopReason::EndTurn);
  EXPECT_EQ(empty->usage, (Usage{4, 0, 0, 0}));

  // A success body that does not read is a JSON error under the service's record names, never
  // retried.
  auto no_id = chat_services::sambanova.decode_response(R"({"model":"m","choices":[]})");
  EXPECT_EQ(no_id.error().kind(), ErrorKind::Json);
  EXPECT_NE(no_id.error().message().find("missing field `id`"), std::string::npos);
  EXPECT_FALSE(is_retryable(no_id.error()));
  auto short_usage = chat_services::fireworks.decode_response(
      R"({"id":"x","model":"m","choices":[],"usage":{"prompt_tokens":1}})");
  EXPECT_NE(short_usage.error().message().find("missing field `completion_tokens`"), std::string::npos);
  auto as_array = chat_services::groq.decode_response("[]");
  EXPECT_NE(as_array.error().message().find("struct GroqResponse with 4 elements"), std::string::npos)
      << as_array.error().message();
  auto stream_body = chat_services::mistral.decode_response("data: {\"choices\":[]}\n\n");
  EXPECT_EQ(stream_body.error().kind(), ErrorKind::Json);
}

TEST(ChatServiceErrors, CodeThenTypeThenStatusDecide) {
  const auto keeping = &ChatServiceProvider::map_error_keeping_status;  // Mistral, Groq
  const auto as_other = &ChatServiceProvider::map_error_as_other;       // the other four
  EXPECT_EQ(chat_services::mistral.map_error, keeping);
  EXPECT_EQ(chat_services::groq.map_error, keeping);
  for (const ChatService* service : {&chat_services::sambanova, &chat_services::cerebras, &chat_services::fireworks,
                                     &chat_services::deepseek}) {
    EXPECT_EQ(service->map_error, as_other);
  }

  struct Case {
    const char* name;
    providers::ErrorMapper map;
    std::uint16_t status;
    http::HttpHeaders headers;
    std::string body;
    Error expected;
  };
  const http::HttpHeaders retry_two{{"Retry-After", "2"}};
  const std::string mistral_400 = R"({"object":"error","message":"bad","type":"invalid_request_error","param":null,"code":null})";
  const std::string mistral_422 = R"({"object":"error","message":{"detail":[{"loc":["body","model"]}]},"type":"invalid_request_message_error"})";
  const Case cases[] = {
      {"groq: the code names the key", keeping, 401, {},
       R"({"error":{"message":"Invalid API Key","type":"invalid_request_error","code":"invalid_api_key"}})",
       Error::authentication("Invalid API Key")},
      {"groq: a rate limit waits as the reply asks", keeping, 429, retry_two,
       R"({"error":{"message":"slow down","type":"tokens","code":"rate_limit_exceeded"}})",
       Error::rate_limited("slow down", 2s)},
      {"groq: a code names the kind whatever the status", keeping, 400, {},
       R"({"error":{"message":"gone","type":"invalid_request_error","code":"model_decommissioned"}})",
       Error::model_not_found("gone")},
      {"groq: context length", keeping, 400, {},
       R"({"error":{"message":"too long","type":"invalid_request_error","code":"context_length_exceeded"}})",
       Error::context_length_exceeded("too long")},
      {"mistral: the error object at the top level, the status decides", keeping, 401, {},
       R"({"message":"Unauthorized","request_id":"abc"})", Error::authentication("Unauthorized")},
      {"mistral: a status that names nothing keeps the whole body", keeping, 400, {}, mistral_400,
       Error::server(400, mistral_400)},
      {"mistral: a message that is not text", keeping, 422, {}, mistral_422, Error::server(422, mistral_422)},
      {"mistral: a server fault keeps its status", keeping, 503, {}, R"({"message":"busy"})", Error::server(503, "busy")},
      {"mistral: 404", keeping, 404, {}, R"({"message":"Invalid model: x","type":"invalid_model"})",
       Error::model_not_found("Invalid model: x")},
      {"cerebras: its code at the top level", as_other, 400, {},
       R"({"message":"Wrong API Key","type":"invalid_request_error","param":"api_key","code":"wrong_api_key"})",
       Error::authentication("Wrong API Key")},
      {"cerebras: a body that does not read, quoted after its status line", as_other, 401, {}, "<html>no</html>",
       Error::authentication("HTTP 401 Unauthorized: <html>no</html>")},
      {"sambanova: an empty object", as_other, 429, retry_two, "{}", Error::rate_limited("Unknown error", 2s)},
      {"sambanova: a null error", as_other, 404, {}, R"({"error":null})", Error::model_not_found("Unknown error")},
      {"fireworks: a status that names nothing is Other", as_other, 400, {},
       R"({"error":{"object":"error","type":"invalid_request_error","message":"bad field"}})", Error::other("bad field")},
      {"fireworks: an unreadable body on such a status is a server error", as_other, 400, {}, "oops",
       Error::server(400, "HTTP 400 Bad Request: oops")},
      {"deepseek: the type names the reason when the code does not", as_other, 401, {},
       R"({"error":{"message":"Authentication Fails","type":"authentication_error","param":null,"code":"invalid_request_error"}})",
       Error::authentication("Authentication Fails")},
      {"deepseek: insufficient balance", as_other, 402, {}, R"({"error":{"message":"Insufficient Balance","type":"unknown_error"}})",
       Error::other("Insufficient Balance")},
      {"deepseek: overloaded", as_other, 503, {}, R"({"error":{"message":"Server overloaded"}})",
       Error::server(503, "Server overloaded")},
      {"deepseek: a server error name on a 4xx is still a server fault", as_other, 400, {},
       R"({"error":{"message":"x","type":"server_error"}})", Error::server(500, "x")},
  };
  for (const Case& c : cases) {
    Error error = c.map(http::ResponseHead(c.status, "", c.headers), c.body);
    EXPECT_EQ(error, c.expected) << c.name << ": got " << error.to_string();
  }
}

namespace {

std::string describe(const CompletionStream::Item& item) {
  if (!item.ok()) return "error " + item.error().to_string();
  const StreamChunk& chunk = item.value();
  std::string text(to_string(chunk.event_type));
  if (chunk.index) text += " #" + std::to_string(*chunk.index);
  if (chunk.delta) {
    if (auto t = chunk.delta->text()) text += " text=" + std::string(*t);
    if (auto t = chunk.delta->thinking()) text += " thinking=" + std::string(*t);
    if (const auto* tool = chunk.delta->get_if<ContentDelta::ToolUse>()) {
      text += " tool id=" + tool->id.value_or("-") + " args=" + tool->input_json_delta.value_or("-");
    }
  }
  if (chunk.stop_reason) text += " stop=" + std::string(to_string(*chunk.stop_reason));
  if (chunk.usage) {
    text += " usage=" + std::to_string(chunk.usage->input_tokens) + "/" + std::to_string(chunk.usage->output_tokens) +
            "/" + std::to_string(chunk.usage->cache_creation_input_tokens) + "/" +
            std::to_string(chunk.usage->cache_read_input_tokens);
  }
  return text;
}

std::vector<std::string> decode(const std::vector<std::string_view>& pieces) {
  auto decoder = ChatServiceProvider::stream_decoder();
  std::deque<CompletionStream::Item> items;
  for (std::string_view piece : pieces) decoder.feed(piece, items);
  decoder.finish(items);
  std::vector<std::string> seen;
  for (const auto& item : items) seen.push_back(describe(item));
  return seen;
}

}  // namespace

TEST(ChatServiceStream, ItemsDoNotDependOnPieceBoundaries) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"deepseek: reasoning first, then the answer, its finish and cache counts; reading goes on after [DONE]",
       "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"reasoning_content\":\"Think\",\"content\":null}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\",\"reasoning_content\":\"ing \xC3\xA9\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"!\",\"reasoning_content\":\"\"},\"finish_reason\":\"stop\"}],"
       "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3,\"prompt_cache_hit_tokens\":5,\"prompt_cache_miss_tokens\":7}}\r\n\r\n"
       "data: [DONE]\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}",
       {"message_start", "content_block_delta #0 thinking=Think", "content_block_delta #0 thinking=ing \xC3\xA9",
        "content_block_delta #0 text=Hi", "content_block_delta #0 text=!", "message_delta stop=end_turn",
        "message_delta usage=12/3/7/5", "message_stop", "content_block_delta #0 text=late"}},
      {"groq: usage under x_groq, once when also at the top level",
       "data: {\"choices\":[{\"delta\":{\"content\":\"Hey\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}],"
       "\"x_groq\":{\"id\":\"req_1\",\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":2,\"total_tokens\":11}}}\n\n"
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1},"
       "\"x_groq\":{\"usage\":{\"prompt_tokens\":2,\"completion_tokens\":2}}}\n\n"
       "data: [DONE]\n\n",
       {"message_start", "content_block_delta #0 text=Hey", "message_delta stop=max_tokens",
        "message_delta usage=9/2/0/0", "message_delta usage=1/1/0/0", "message_stop"}},
      {"mistral: parallel tool calls keep their own blocks",
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":["
       "{\"index\":0,\"id\":\"a\",\"function\":{\"name\":\"f\",\"arguments\":\"{\\\"x\\\":1}\"}},"
       "{\"index\":1,\"id\":\"b\",\"function\":{\"name\":\"g\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}],"
       "\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":6}}\n\ndata: [DONE]\n\n",
       {"message_start", "content_block_delta #1 tool id=a args={\"x\":1}", "content_block_delta #2 tool id=b args={}",
        "message_delta stop=tool_use", "message_delta usage=5/6/0/0", "message_stop"}},
      {"an error object in the stream is an error item, named by its type",
       "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n"
       "data: {\"error\":{\"message\":\"overloaded\",\"type\":\"server_error\"}}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\n\n",
       {"message_start", "content_block_delta #0 text=par", "error Server error (500): overloaded"}},
  };
  for (const Case& c : cases) {
    for (const auto& split : vantor::testing::all_splits(c.body)) {
      ASSERT_EQ(decode(split.pieces), c.items) << c.name << " (" << split.how << ")";
    }
  }
}
