// The chat-completion services (Mistral, Groq, SambaNova, Cerebras, Fireworks, DeepSeek, and the
// family's shapes as AI21, Databricks and Hugging Face send them): request bodies byte for byte,
// live-shaped replies, error replies and streams.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "chunk_decoder_testing.hpp"
#include "client/retry_config.hpp"
#include "framing_pieces.hpp"
#include "providers/chat/ai21.hpp"
#include "providers/chat/openai_compatible.hpp"
#include "providers/platforms/databricks.hpp"
#include "providers/platforms/huggingface.hpp"
#include "registry_support.hpp"
#include "planned_support.hpp"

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

// The conversation of `everything` after its user message: the tool call, one tool message per
// result, the closing user text, then the tools.
constexpr const char* kToolTurns =
    R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},)"
    R"({"role":"tool","content":"sunny","tool_call_id":"call_1"},{"role":"tool","content":"rain","tool_call_id":"call_2"},)"
    R"({"role":"user","content":"thanks"}],)";

constexpr const char* kTools =
    R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Look up the weather","parameters":{"properties":{},"type":"object"}}}],"tool_choice":"auto",)";

// The first user message where images go (as its parts, cached text as text) and where they do not.
constexpr const char* kUserWithImage =
    R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
    R"({"type":"text","text":"b"}]},)";
constexpr const char* kUserText = R"({"role":"user","content":"a\nb"},)";

constexpr const char* kSettings = R"("max_tokens":100,"temperature":0.7,"top_p":0.9,"stop":["END"],)";

constexpr const char* kSchema =
    R"("response_format":{"type":"json_schema","json_schema":{"name":"answer","schema":{"type":"object"},"strict":true}})";

constexpr const char* kEdgeSettings = R"("temperature":null,"stop":[],"stream":false,"response_format":{"type":"json_object"}})";

std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

// The body of `everything` (`edges` with `edge`) sent to `model` with the given first user message.
std::string everything_body(std::string_view model, std::string_view user, bool streaming, std::string_view tail = "") {
  return join({R"({"model":")", model, R"(","messages":[{"role":"system","content":"Be brief."},)", user, kToolTurns, kTools,
               kSettings, streaming ? R"("stream":true,)" : R"("stream":false,)", kSchema, tail, "}"});
}
std::string edges_body(std::string_view model, std::string_view user) {
  return join({R"({"model":")", model, R"(","messages":[{"role":"system","content":""},)", user, kToolTurns,
               kEdgeSettings});
}

// The body the provider of the service registered as `name` sends.
std::string body_of(std::string_view name, const CompletionRequest& request, bool streaming) {
  return test_support::planned_body(*OpenAICompatibleProvider::create(compatible_service(name), "k").value(), request,
                                    streaming);
}

}  // namespace

TEST(ChatServiceRequest, BodiesAreExactPerService) {
  const char *mistral = "mistral", *groq = "groq", *sambanova = "sambanova", *cerebras = "cerebras",
             *fireworks = "fireworks", *deepseek = "deepseek";
  CompletionRequest thought = hello("deepseek-chat");
  thought.messages.push_back(Message::assistant_with_content(
      {ContentBlock::thinking("Weather first. "), ContentBlock::text("Checking."), ContentBlock::thinking("Then answer."),
       ContentBlock::tool_use("call_1", "get_weather", Json{{"city", "Paris"}})}));
  thought.messages.push_back(Message::user_with_content({ContentBlock::tool_result("call_1", "sunny")}));
  struct Case {
    const char* name;
    const char* service;
    CompletionRequest request;
    bool streaming;
    std::string body;
  };
  const Case cases[] = {
      // Tools, tool calls and one tool message per result; text joined by a line, a user message
      // with an image as its parts; stop sequences, images and tools to Mistral and Groq.
      {"mistral, everything", mistral, everything("mistral-large-latest"), false,
       everything_body("mistral-large-latest", kUserWithImage, false)},
      {"groq, everything, streamed", groq, everything("llama-3.3-70b-versatile"), true,
       everything_body("llama-3.3-70b-versatile", kUserWithImage, true)},
      {"groq, an empty tool list is not sent", groq, edges("g"), false, edges_body("g", kUserWithImage)},
      // gpt-oss takes an effort of "low" to "high"; no other model Groq hosts is sent one.
      {"groq, gpt-oss takes an effort", groq, thinking("openai/gpt-oss-120b", ThinkingConfig::with_effort(ThinkingEffort::Max)),
       false,
       R"({"model":"openai/gpt-oss-120b","messages":[{"role":"user","content":"Hi"}],"stream":false,)"
       R"("reasoning_effort":"high"})"},
      {"groq, qwen3-32b thinks by \"default\"", groq,
       thinking("qwen/qwen3-32b", ThinkingConfig::with_effort(ThinkingEffort::Low)), false,
       R"({"model":"qwen/qwen3-32b","messages":[{"role":"user","content":"Hi"}],"stream":false,)"
       R"("reasoning_effort":"default"})"},
      {"groq, another model is sent none", groq,
       thinking("llama-3.3-70b-versatile", ThinkingConfig::with_effort(ThinkingEffort::Low)), false,
       R"({"model":"llama-3.3-70b-versatile","messages":[{"role":"user","content":"Hi"}],"stream":false})"},
      {"mistral, a plain request", mistral, hello("mistral-small-latest"), true,
       R"({"model":"mistral-small-latest","messages":[{"role":"user","content":"Hi"}],"stream":true})"},
      {"mistral, small 4 takes thinking off as \"none\"", mistral,
       thinking("mistral-small-2603", ThinkingConfig::disabled()), false,
       R"({"model":"mistral-small-2603","messages":[{"role":"user","content":"Hi"}],"stream":false,)"
       R"("reasoning_effort":"none"})"},
      // The others take tools too, but no images (a call with them is refused before it is sent).
      {"sambanova, everything", sambanova, everything("Meta-Llama-3.1-8B-Instruct"), false,
       everything_body("Meta-Llama-3.1-8B-Instruct", kUserText, false)},
      {"sambanova, everything, streamed: usage asked for", sambanova, everything("m"), true,
       everything_body("m", kUserText, true, R"(,"stream_options":{"include_usage":true})")},
      {"sambanova, edges", sambanova, edges("m"), false, edges_body("m", kUserText)},
      {"cerebras, everything, streamed", cerebras, everything("llama3.1-8b"), true,
       everything_body("llama3.1-8b", kUserText, true)},
      {"cerebras, edges", cerebras, edges("m"), false, edges_body("m", kUserText)},
      {"fireworks, a short model id is one of its own", fireworks, edges("llama-v3p1-8b-instruct"), false,
       edges_body("accounts/fireworks/models/llama-v3p1-8b-instruct", kUserText)},
      {"fireworks, everything", fireworks, everything("accounts/acme/models/x"), false,
       everything_body("accounts/acme/models/x", kUserText, false)},
      {"deepseek, everything", deepseek, everything("deepseek-chat"), false, everything_body("deepseek-chat", kUserText, false)},
      {"deepseek, edges", deepseek, edges("deepseek-chat"), false, edges_body("deepseek-chat", kUserText)},
      // The model goes as named; thinking travels as the switch alone, and an assistant turn's
      // thinking goes back with it as "reasoning_content".
      {"deepseek, thinking on", deepseek, thinking("deepseek-chat", ThinkingConfig::enabled(2048)), false,
       R"({"model":"deepseek-chat","messages":[{"role":"user","content":"Hi"}],"stream":false,"thinking":{"type":"enabled"}})"},
      {"deepseek, thinking off", deepseek, thinking("deepseek-reasoner", ThinkingConfig::disabled()), true,
       R"({"model":"deepseek-reasoner","messages":[{"role":"user","content":"Hi"}],"stream":true,"thinking":{"type":"disabled"},)"
       R"("stream_options":{"include_usage":true}})"},
      // V4 takes an effort beside the switch: "high" or "max", a lower one going as "high".
      {"deepseek v4, low", deepseek, thinking("deepseek-v4-flash", ThinkingConfig::with_effort(ThinkingEffort::Low)),
       false,
       R"({"model":"deepseek-v4-flash","messages":[{"role":"user","content":"Hi"}],"stream":false,)"
       R"("thinking":{"type":"enabled"},"reasoning_effort":"high"})"},
      {"deepseek v4, max", deepseek, thinking("deepseek-v4-pro", ThinkingConfig::with_effort(ThinkingEffort::Max)),
       false,
       R"({"model":"deepseek-v4-pro","messages":[{"role":"user","content":"Hi"}],"stream":false,)"
       R"("thinking":{"type":"enabled"},"reasoning_effort":"max"})"},
      {"deepseek v4, off", deepseek, thinking("deepseek-v4-flash", ThinkingConfig::disabled()), false,
       R"({"model":"deepseek-v4-flash","messages":[{"role":"user","content":"Hi"}],"stream":false,)"
       R"("thinking":{"type":"disabled"}})"},
      {"deepseek, the reasoning model by name", deepseek, thinking("deepseek-reasoner", std::nullopt), false,
       R"({"model":"deepseek-reasoner","messages":[{"role":"user","content":"Hi"}],"stream":false})"},
      {"deepseek, thinking of a tool-calling turn goes back", deepseek, thought, false,
       R"({"model":"deepseek-chat","messages":[{"role":"user","content":"Hi"},{"role":"assistant","content":"Checking.",)"
       R"("tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}],)"
       R"("reasoning_content":"Weather first. Then answer."},{"role":"tool","content":"sunny","tool_call_id":"call_1"}],)"
       R"("stream":false})"},
      {"mistral, thinking never goes back", mistral, [&] {
         CompletionRequest request = thought;
         request.model = "magistral-medium-latest";
         return request;
       }(), false,
       R"({"model":"magistral-medium-latest","messages":[{"role":"user","content":"Hi"},{"role":"assistant","content":"Checking.",)"
       R"("tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},)"
       R"({"role":"tool","content":"sunny","tool_call_id":"call_1"}],"stream":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body_of(c.service, c.request, c.streaming), c.body) << c.name;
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
    const std::string body = body_of("fireworks", hello(model), false);
    EXPECT_EQ(Json::parse(body)["model"], sent) << model;
  }
}

TEST(ChatServiceProvider, IdentitiesClaimOnlyWhatIsSent) {
  struct Case {
    const char* name;
    bool vision;
    std::optional<std::string_view> default_model;
  };
  const Case cases[] = {
      {"mistral", true, "mistral-large-latest"},
      {"groq", true, std::nullopt},
      {"sambanova", false, "Meta-Llama-3.3-70B-Instruct"},
      {"cerebras", false, "gpt-oss-120b"},
      {"fireworks", false, "accounts/fireworks/models/deepseek-v4p1-flash"},
      {"deepseek", false, "deepseek-v4-flash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry::find(c.name)->make, &OpenAICompatibleProvider::make);
    ProviderConfig config;
    config.api_key = "k";
    auto provider = OpenAICompatibleProvider::with_config(config, compatible_service(c.name));
    ASSERT_TRUE(provider.ok()) << provider.error().to_string();
    EXPECT_EQ((*provider)->name(), c.name);
    EXPECT_TRUE((*provider)->supports_tools());
    EXPECT_EQ((*provider)->supports_vision(), c.vision);
    EXPECT_TRUE((*provider)->supports_streaming());
    EXPECT_EQ((*provider)->default_model(), c.default_model);
  }
  EXPECT_EQ(registry::find("openai")->compatible, nullptr);
  ProviderConfig eu;
  eu.base_url = "https://api.eu.mistral.ai/v1/chat/completions";
  EXPECT_EQ((*OpenAICompatibleProvider::with_config(eu, compatible_service("mistral")))->completions_url(),
            "https://api.eu.mistral.ai/v1/chat/completions");

  ProviderConfig bad;
  bad.api_key = "k\nx";
  EXPECT_EQ(OpenAICompatibleProvider::with_config(bad, compatible_service("groq")).error(),
            Error::configuration("Invalid API key format"));
  ProviderConfig elsewhere;
  elsewhere.base_url = "https://proxy.example/any/path";
  EXPECT_EQ((*OpenAICompatibleProvider::with_config(elsewhere, compatible_service("deepseek")))->completions_url(),
            "https://proxy.example/any/path");
  elsewhere.base_url = "file:///etc/passwd";
  EXPECT_EQ(OpenAICompatibleProvider::with_config(elsewhere, compatible_service("deepseek")).error().kind(),
            ErrorKind::Configuration);
}

TEST(ChatServiceProvider, WhatAServiceCannotTakeIsRefusedNamingIt) {
  CompletionRequest image = hello("m");
  image.messages.push_back(Message::user_with_content({ContentBlock::image_url("https://example.com/cat.png")}));
  CompletionRequest document = hello("m");
  document.messages.push_back(
      Message::user_with_content({ContentBlock::pdf("JVBERi0=")}));
  const CompletionRequest stop = hello("m").with_stop_sequences({"END"});
  struct Case {
    const ProviderRecord& service;
    const CompletionRequest& request;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {compatible_service("mistral").record, image, std::nullopt},
      {compatible_service("groq").record, image, std::nullopt},
      {HuggingFaceProvider::kRecord, image, std::nullopt},
      {compatible_service("deepseek").record, image, "deepseek cannot send images"},
      {compatible_service("sambanova").record, image, "sambanova cannot send images"},
      {AI21Provider::kRecord, image, "ai21 cannot send images"},
      {DatabricksProvider::kRecord, image, "databricks cannot send images"},
      {compatible_service("mistral").record, document, "mistral cannot send documents"},
      {compatible_service("cerebras").record, stop, std::nullopt},
      {compatible_service("fireworks").record, everything("m"), "fireworks cannot send images"},
  };
  for (const Case& c : cases) {
    std::optional<Error> refused = refuse_unsendable(c.request, c.service);
    if (!c.refusal) {
      EXPECT_FALSE(refused) << c.service.name << ": " << refused->to_string();
      continue;
    }
    ASSERT_TRUE(refused) << c.service.name;
    EXPECT_EQ(refused->kind(), ErrorKind::InvalidRequest);
    EXPECT_TRUE(refused->message().starts_with(*c.refusal)) << refused->message();
  }
}

namespace {

using Decode = Result<CompletionResponse> (*)(std::string_view body);

Result<CompletionResponse> databricks_reply(std::string_view body) {
  return DatabricksProvider::decode_response(body, "databricks-claude-sonnet-4-5");
}

CompletionResponse reply(std::string id, std::string model, std::vector<ContentBlock> content, StopReason stop,
                         Usage usage = {}) {
  return CompletionResponse{std::move(id), std::move(model), std::move(content), stop, usage};
}

}  // namespace

TEST(ChatServiceResponse, LiveShapesOfEveryService) {
  const CompatibleService &mistral = compatible_service("mistral"), &groq = compatible_service("groq"),
                          &cerebras = compatible_service("cerebras"), &deepseek = compatible_service("deepseek"),
                          &fireworks = compatible_service("fireworks"), &sambanova = compatible_service("sambanova");
  const Json paris{{"city", "Paris"}};
  struct Case {
    const char* name;
    Decode decode;
    std::string body;
    Result<CompletionResponse> expected;
  };
  const Case cases[] = {
      {"mistral: a tool call without type; cached prompt tokens", mistral.decode_response,
       R"({"id":"cmpl-1","object":"chat.completion","created":1,"model":"mistral-large-latest","choices":[{"index":0,)"
       R"("message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"get_weather",)"
       R"("arguments":"{\"city\": \"Paris\"}"},"id":"pcZFHqej8","index":0}]},"finish_reason":"tool_calls"}],)"
       R"("usage":{"prompt_tokens":90,"total_tokens":112,"completion_tokens":22,"num_cached_tokens":64}})",
       reply("cmpl-1", "mistral-large-latest",
             {ContentBlock::text(""), ContentBlock::tool_use("pcZFHqej8", "get_weather", paris)}, StopReason::ToolUse,
             {90, 22, 0, 64})},
      {"mistral: Magistral's content list, thinking first", mistral.decode_response,
       R"({"id":"m2","model":"magistral-medium-2509","choices":[{"index":0,"message":{"role":"assistant","content":[)"
       R"({"type":"thinking","thinking":[{"type":"text","text":"Two and two."}]},{"type":"text","text":"It is "},)"
       R"({"type":"reference","reference_ids":[1]},{"type":"text","text":"4."}]},"finish_reason":"stop"}],)"
       R"("usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"prompt_tokens_details":{"cached_tokens":8}}})",
       reply("m2", "magistral-medium-2509", {ContentBlock::thinking("Two and two."), ContentBlock::text("It is 4.")},
             StopReason::EndTurn, {10, 5, 0, 8})},
      {"mistral: the model's own length limit", mistral.decode_response,
       R"({"id":"m3","model":"m","choices":[{"message":{"content":"cut"},"finish_reason":"model_length"}]})",
       reply("m3", "m", {ContentBlock::text("cut")}, StopReason::MaxTokens)},
      {"mistral: a generation that failed", mistral.decode_response,
       R"({"id":"m4","model":"m","choices":[{"message":{"content":"par"},"finish_reason":"error"}]})",
       Error::server(500, "The service failed during the generation (finish reason \"error\")")},
      {"deepseek: out of resources", deepseek.decode_response,
       R"({"id":"d1","model":"deepseek-chat","choices":[{"message":{"content":""},"finish_reason":"insufficient_system_resource"}]})",
       Error::server(500, "The service lacked the resources to finish the generation "
                          "(finish reason \"insufficient_system_resource\")")},
      {"deepseek: reasoning beside the answer, cache hits and misses", deepseek.decode_response,
       R"({"id":"r1","model":"deepseek-reasoner","choices":[{"index":0,"message":{"role":"assistant",)"
       R"("reasoning_content":"Let me think.","content":"4"},"finish_reason":"stop"},{"index":1,"message":{"content":"x"}}],)"
       R"("usage":{"prompt_tokens":12,"completion_tokens":3,"prompt_cache_hit_tokens":5,"prompt_cache_miss_tokens":7,)"
       R"("prompt_tokens_details":{"cached_tokens":5}}})",
       reply("r1", "deepseek-reasoner", {ContentBlock::thinking("Let me think."), ContentBlock::text("4")},
             StopReason::EndTurn, {12, 3, 7, 5})},
      {"groq: reasoning in its own field, cached tokens", groq.decode_response,
       R"({"id":"g1","object":"chat.completion","model":"qwen/qwen3-32b","choices":[{"index":0,"message":{"role":"assistant",)"
       R"("content":"4","reasoning":"Add them."},"logprobs":null,"finish_reason":"stop"}],"usage":{"queue_time":0.1,)"
       R"("prompt_tokens":20,"prompt_time":0.01,"completion_tokens":9,"total_tokens":29,"prompt_tokens_details":{"cached_tokens":16}},)"
       R"("x_groq":{"id":"req_1"}})",
       reply("g1", "qwen/qwen3-32b", {ContentBlock::thinking("Add them."), ContentBlock::text("4")}, StopReason::EndTurn,
             {20, 9, 0, 16})},
      {"cerebras: both reasoning fields hold the same text", cerebras.decode_response,
       R"({"id":"c1","model":"gpt-oss-120b","choices":[{"finish_reason":"stop","index":0,"message":{"content":"Hello!",)"
       R"("reasoning":"Greet.","reasoning_content":"Greet.","role":"assistant"}}],"usage":{"prompt_tokens":12,"completion_tokens":10,)"
       R"("total_tokens":22,"prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{"reasoning_tokens":4}}})",
       reply("c1", "gpt-oss-120b", {ContentBlock::thinking("Greet."), ContentBlock::text("Hello!")}, StopReason::EndTurn,
             {12, 10, 0, 0})},
      {"fireworks: reasoning tokens counted apart from the completion's", fireworks.decode_response,
       R"({"id":"f1","model":"m","choices":[{"message":{"content":"Hi"},"finish_reason":"stop"}],)"
       R"("usage":{"prompt_tokens":12,"completion_tokens":1,"total_tokens":241,"completion_tokens_details":{"reasoning_tokens":228}}})",
       reply("f1", "m", {ContentBlock::text("Hi")}, StopReason::EndTurn, {12, 229, 0, 0})},
      {"sambanova: content filtered; tool arguments that are not JSON kept as text", sambanova.decode_response,
       R"({"id":"s1","model":"m","choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function",)"
       R"("function":{"name":"f","arguments":"{city: Paris"}}]},"finish_reason":"content_filter"}]})",
       reply("s1", "m", {ContentBlock::tool_use("c1", "f", Json("{city: Paris"))}, StopReason::ContentFilter)},
      {"hugging face: TGI numbers its calls and names the arguments parameters", &HuggingFaceProvider::decode_response,
       R"({"object":"chat.completion","id":"","created":1,"model":"meta-llama/Llama-3.1-8B-Instruct",)"
       R"("system_fingerprint":"2.0.4-sha-f426a33","choices":[{"index":0,"message":{"role":"assistant","tool_calls":[)"
       R"({"id":0,"type":"function","function":{"description":null,"name":"get_weather","parameters":{"city":"Paris"}}}]},)"
       R"("logprobs":null,"finish_reason":"eos_token"}],"usage":{"prompt_tokens":31,"completion_tokens":29,"total_tokens":60}})",
       reply("", "meta-llama/Llama-3.1-8B-Instruct", {ContentBlock::tool_use("0", "get_weather", paris)},
             StopReason::EndTurn, {31, 29, 0, 0})},
      {"hugging face: arguments sent as the object itself", &HuggingFaceProvider::decode_response,
       R"({"id":"h2","choices":[{"message":{"tool_calls":[{"id":"a","function":{"name":"get_weather","arguments":{"city":"Paris"}}}]}}]})",
       reply("h2", "", {ContentBlock::tool_use("a", "get_weather", paris)}, StopReason::ToolUse)},
      {"databricks: a reasoning endpoint's content list", &databricks_reply,
       R"({"id":"db1","object":"chat.completion","model":"us.anthropic.claude-sonnet-4-5","choices":[{"index":0,"message":)"
       R"({"role":"assistant","content":[{"type":"reasoning","summary":[{"type":"summary_text","text":"Light scatters.",)"
       R"("signature":"c2ln"}]},{"type":"text","text":"Rayleigh scattering."}]},"finish_reason":"stop"}],)"
       R"("usage":{"prompt_tokens":14,"completion_tokens":80,"total_tokens":94}})",
       reply("db1", "databricks-claude-sonnet-4-5",
             {ContentBlock::thinking("Light scatters."), ContentBlock::text("Rayleigh scattering.")}, StopReason::EndTurn,
             {14, 80, 0, 0})},
      {"ai21: the reference's reply has no model", &AI21Provider::decode_response,
       R"({"id":"chat-1","choices":[{"index":0,"message":{"role":"assistant","content":"Hi","tool_calls":null},)"
       R"("finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1,"total_tokens":4}})",
       reply("chat-1", "", {ContentBlock::text("Hi")}, StopReason::EndTurn, {3, 1, 0, 0})},
  };
  for (const Case& c : cases) {
    Result<CompletionResponse> got = c.decode(c.body);
    if (!c.expected) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), c.expected.error()) << c.name << ": " << got.error().to_string();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().to_string();
    EXPECT_EQ(*got, *c.expected) << c.name;
  }
}

TEST(ChatServiceResponse, AToolCallWithoutAnIdGetsAFreshOne) {
  const std::string body =
      R"({"id":"x","model":"m","choices":[{"message":{"tool_calls":[{"function":{"name":"f"}},{"function":{"name":"g"}}]}}]})";
  auto first = compatible_service("groq").decode_response(body);
  auto second = compatible_service("groq").decode_response(body);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  const auto* a = first->content.at(0).as_tool_use();
  const auto* b = first->content.at(1).as_tool_use();
  const auto* again = second->content.at(0).as_tool_use();
  ASSERT_TRUE(a && b && again);
  EXPECT_TRUE(a->id.starts_with("call_")) << a->id;
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->id, again->id);
  EXPECT_EQ(a->input, Json::object());
  EXPECT_EQ(first->stop_reason, StopReason::ToolUse);
}

TEST(ChatServiceResponse, ABodyThatDoesNotReadIsAJsonError) {
  // A success body that does not read is a JSON error under the service's record names, never
  // retried.
  auto no_id = compatible_service("sambanova").decode_response(R"({"model":"m","choices":[]})");
  EXPECT_EQ(no_id.error().kind(), ErrorKind::Json);
  EXPECT_NE(no_id.error().message().find("missing field `id`"), std::string::npos);
  EXPECT_FALSE(is_retryable(no_id.error()));
  // A count left out, like a null one, is an absent count, not an unreadable body.
  auto short_usage = compatible_service("fireworks").decode_response(
      R"({"id":"x","model":"m","choices":[],"usage":{"prompt_tokens":1}})");
  EXPECT_EQ(*short_usage, reply("x", "m", {}, StopReason::EndTurn, {1, 0, 0, 0}));
  auto as_array = compatible_service("groq").decode_response("[]");
  EXPECT_NE(as_array.error().message().find("struct GroqResponse with 4 elements"), std::string::npos)
      << as_array.error().message();
  auto stream_body = compatible_service("mistral").decode_response("data: {\"choices\":[]}\n\n");
  EXPECT_EQ(stream_body.error().kind(), ErrorKind::Json);
  auto numeric_content = compatible_service("mistral").decode_response(R"({"id":"x","model":"m","choices":[{"message":{"content":7}}]})");
  EXPECT_EQ(numeric_content.error().kind(), ErrorKind::Json);
  auto empty = compatible_service("cerebras").decode_response(
      R"({"id":"c","model":"llama3.1-8b","choices":[],"usage":{"prompt_tokens":4,"completion_tokens":0}})");
  EXPECT_EQ(*empty, reply("c", "llama3.1-8b", {}, StopReason::EndTurn, {4, 0, 0, 0}));
}

TEST(ChatServiceErrors, BodyNamesThenStatusDecide) {
  const auto keeping = &OpenAICompatibleProvider::map_error_keeping_status;  // Mistral, Groq
  const auto as_other = &OpenAICompatibleProvider::map_error_as_other;       // the other four
  for (const char* service : {"mistral", "groq"}) {
    EXPECT_EQ(compatible_service(service).unnamed_errors, openai_family::UnnamedStatus::Server) << service;
  }
  for (const char* service : {"sambanova", "cerebras", "fireworks", "deepseek"}) {
    EXPECT_EQ(compatible_service(service).unnamed_errors, openai_family::UnnamedStatus::Other) << service;
  }
  const auto ai21 = &AI21Provider::map_error_response;
  const auto databricks = &DatabricksProvider::map_error_response;
  const auto huggingface = &HuggingFaceProvider::map_error_response;

  struct Case {
    const char* name;
    providers::ErrorMapper map;
    std::uint16_t status;
    http::HttpHeaders headers;
    std::string body;
    Error expected;
  };
  const http::HttpHeaders retry_two{{"Retry-After", "2"}};
  const std::string mistral_422 =
      R"({"object":"error","message":{"detail":[{"loc":["body","model"]}]},"type":"invalid_request_message_error"})";
  const std::string fastapi_422 =
      R"({"detail":[{"loc":["body","messages"],"msg":"field required","type":"value_error.missing"}]})";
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
      {"groq: a tool call that failed keeps what the model wrote", keeping, 400, {},
       R"({"error":{"message":"Failed to call a function. Please adjust your prompt. See 'failed_generation' for more details.",)"
       R"("type":"invalid_request_error","code":"tool_use_failed","failed_generation":"<function=f>{}</function>"}})",
       Error::invalid_request("Failed to call a function. Please adjust your prompt. See 'failed_generation' for more "
                              "details.\nfailed_generation: <function=f>{}</function>")},
      {"mistral: the error object at the top level, the status decides", keeping, 401, {},
       R"({"message":"Unauthorized","request_id":"abc"})", Error::authentication("Unauthorized")},
      {"mistral: a bad request", keeping, 400, {},
       R"({"object":"error","message":"bad","type":"invalid_request_error","param":null,"code":null})",
       Error::invalid_request("bad")},
      {"mistral: a message that is not text", keeping, 422, {}, mistral_422,
       Error::invalid_request(R"({"detail":[{"loc":["body","model"]}]})")},
      {"mistral: a status that names nothing keeps it", keeping, 409, {}, R"({"object":"error","message":"busy job"})",
       Error::server(409, "busy job")},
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
      {"sambanova: a status that names nothing is Other", as_other, 409, {},
       R"({"error":{"message":"busy","type":"conflict_error"}})", Error::other("busy")},
      {"sambanova: 413 is the request's fault", as_other, 413, {},
       R"({"error":{"message":"too large","type":"payload_error"}})", Error::invalid_request("too large")},
      {"fireworks: a bad request", as_other, 400, {},
       R"({"error":{"object":"error","type":"invalid_request_error","message":"bad field"}})",
       Error::invalid_request("bad field")},
      {"fireworks: the generic class of a bad request on another status", as_other, 413, {},
       R"({"error":{"type":"invalid_request_error","message":"prompt too large"}})",
       Error::invalid_request("prompt too large")},
      {"fireworks: an unreadable body on a bad request", as_other, 400, {}, "oops",
       Error::invalid_request("HTTP 400 Bad Request: oops")},
      {"fireworks: a vLLM server's error object", as_other, 400, {},
       R"({"object":"error","message":"Only 'function' tools are supported","type":"BadRequestError","param":null,"code":400})",
       Error::invalid_request("Only 'function' tools are supported")},
      {"deepseek: the type names the reason when the code does not", as_other, 401, {},
       R"({"error":{"message":"Authentication Fails","type":"authentication_error","param":null,"code":"invalid_request_error"}})",
       Error::authentication("Authentication Fails")},
      {"deepseek: insufficient balance", as_other, 402, {},
       R"({"error":{"message":"Insufficient Balance","type":"unknown_error"}})", Error::other("Insufficient Balance")},
      {"deepseek: overloaded", as_other, 503, {}, R"({"error":{"message":"Server overloaded"}})",
       Error::server(503, "Server overloaded")},
      {"deepseek: a server error name on a 4xx is still a server fault", as_other, 400, {},
       R"({"error":{"message":"x","type":"server_error"}})", Error::server(500, "x")},
      {"ai21: a validation failure", ai21, 422, {}, fastapi_422,
       Error::invalid_request("field required")},
      {"ai21: a detail text", ai21, 400, {}, R"({"detail":"Invalid model"})", Error::invalid_request("Invalid model")},
      {"ai21: a status that names nothing keeps it", ai21, 402, {}, R"({"detail":"Payment required"})",
       Error::server(402, "Payment required")},
      {"ai21: 401", ai21, 401, {}, R"({"detail":"Forbidden: Bad or missing API token."})",
       Error::authentication("Forbidden: Bad or missing API token.")},
      {"databricks: an endpoint that does not exist", databricks, 404, {},
       R"({"error_code":"RESOURCE_DOES_NOT_EXIST","message":"Endpoint with name 'x' does not exist."})",
       Error::model_not_found("Endpoint with name 'x' does not exist.")},
      {"databricks: permission, by its capitalised code", databricks, 400, {},
       R"({"error_code":"PERMISSION_DENIED","message":"No access"})", Error::authentication("No access")},
      {"databricks: a rate limit", databricks, 429, retry_two,
       R"({"error_code":"REQUEST_LIMIT_EXCEEDED","message":"Exceeded workspace rate limit"})",
       Error::rate_limited("Exceeded workspace rate limit", 2s)},
      {"databricks: a bad parameter", databricks, 400, {},
       R"({"error_code":"BAD_REQUEST","message":"Bad request: json: unknown field \"x\""})",
       Error::invalid_request("Bad request: json: unknown field \"x\"")},
      {"hugging face: TGI's validation error", huggingface, 422, {},
       R"({"error":"Input validation error: `inputs` tokens + `max_new_tokens` must be <= 4096","error_type":"validation"})",
       Error::invalid_request("Input validation error: `inputs` tokens + `max_new_tokens` must be <= 4096")},
      {"hugging face: the router in the OpenAI shape", huggingface, 400, {},
       R"({"error":{"message":"Model not supported by provider","type":"invalid_request_error","code":"model_not_supported"}})",
       Error::invalid_request("Model not supported by provider")},
      {"hugging face: a gateway's page", huggingface, 502, {}, "<html>bad gateway</html>",
       Error::server(502, "HTTP 502 Bad Gateway: <html>bad gateway</html>")},
      {"hugging face: a status that names nothing is Other", huggingface, 409, {}, R"({"error":"busy"})",
       Error::other("busy")},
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

std::vector<std::string> decode(const std::vector<std::string_view>& pieces, vantor::testing::RepeatedText way) {
  std::vector<std::string> seen;
  for (const auto& item : vantor::testing::decode_chunks(OpenAICompatibleProvider::stream_decoder(), pieces, way)) {
    seen.push_back(describe(item));
  }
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
      {"mistral: a tool-call piece without type; the model's own length limit",
       "data: {\"id\":\"x\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"mistral-large-latest\",\"choices\":[{\"index\":0,"
       "\"delta\":{\"tool_calls\":[{\"function\":{\"name\":\"get_weather\",\"arguments\":\"{}\"},\"id\":\"pcZFHqej8\",\"index\":0}]},"
       "\"finish_reason\":\"model_length\",\"logprobs\":null}],\"usage\":{\"prompt_tokens\":90,\"total_tokens\":112,\"completion_tokens\":22,"
       "\"num_cached_tokens\":64}}\n\n",
       {"message_start", "content_block_delta #1 tool id=pcZFHqej8 args={}", "message_delta stop=max_tokens",
        "message_delta usage=90/22/0/64"}},
      {"mistral: Magistral's thinking parts, then text",
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":[{\"type\":\"thinking\",\"thinking\":"
       "[{\"type\":\"text\",\"text\":\"Two and \"}]}]},\"finish_reason\":null}]}\n\n"
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":[{\"type\":\"thinking\",\"thinking\":[{\"type\":\"text\",\"text\":\"two.\"}]},"
       "{\"type\":\"text\",\"text\":\"4\"}]}}]}\n\n"
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"!\"},\"finish_reason\":\"stop\"}]}\n\n",
       {"message_start", "content_block_delta #0 thinking=Two and ", "content_block_delta #0 thinking=two.",
        "content_block_delta #0 text=4", "content_block_delta #0 text=!", "message_delta stop=end_turn"}},
      {"databricks: a reasoning summary in the delta's content",
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":[{\"type\":\"reasoning\",\"summary\":"
       "[{\"type\":\"summary_text\",\"text\":\"Light\",\"signature\":\"\"}]}]}}]}\n\n"
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":[{\"type\":\"text\",\"text\":\"Rayleigh\"}]},\"finish_reason\":\"stop\"}]}\n\n",
       {"message_start", "content_block_delta #0 thinking=Light", "content_block_delta #0 text=Rayleigh",
        "message_delta stop=end_turn"}},
      {"groq and cerebras: reasoning in its own field; both fields are one reasoning",
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"reasoning\":\"Add\"}}]}\n\n"
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"reasoning\":\" them\",\"reasoning_content\":\" them\"}}]}\n\n"
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"4\",\"reasoning\":\"\"}}],"
       "\"usage\":{\"prompt_tokens\":20,\"completion_tokens\":9,\"prompt_tokens_details\":{\"cached_tokens\":16}}}\n\n"
       "data: [DONE]\n\n",
       {"message_start", "content_block_delta #0 thinking=Add", "content_block_delta #0 thinking= them",
        "content_block_delta #0 text=4", "message_delta usage=20/9/0/16", "message_stop"}},
      {"a finish reason that reports a failure ends the stream as one",
       "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"insufficient_system_resource\"}]}\n\n"
       "data: [DONE]\n\n",
       {"message_start", "content_block_delta #0 text=par",
        "error Server error (500): The service lacked the resources to finish the generation (finish reason "
        "\"insufficient_system_resource\")"}},
      {"mistral's error object ends the stream with its message",
       "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n"
       "data: {\"object\":\"error\",\"message\":\"Service tier capacity exceeded for this model.\",\"type\":\"service_tier_capacity_exceeded\","
       "\"param\":null,\"code\":\"3505\"}\n\n",
       {"message_start", "content_block_delta #0 text=par",
        "error Stream error: Service tier capacity exceeded for this model."}},
      {"databricks' error object, named by its code",
       "data: {\"error_code\":\"REQUEST_LIMIT_EXCEEDED\",\"message\":\"Exceeded workspace rate limit\"}\n\n",
       {"error Rate limit exceeded: Exceeded workspace rate limit"}},
      {"ai21's error detail", "data: {\"detail\":\"Internal server error\"}\n\n", {"error Stream error: Internal server error"}},
      {"groq's failed tool call mid-stream",
       "data: {\"error\":{\"message\":\"Failed to call a function.\",\"type\":\"invalid_request_error\",\"code\":\"tool_use_failed\","
       "\"failed_generation\":\"<f>\"}}\n\n",
       {"error Invalid request: Failed to call a function.\nfailed_generation: <f>"}},
      {"a delta that does not decode is an error item",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\n\n",
       {"message_start", "content_block_delta #0 text=a",
        "error JSON error: invalid type: integer `7`, expected a sequence at line 1 column 33"}},
      {"an error object in the stream is an error item, named by its type",
       "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n"
       "data: {\"error\":{\"message\":\"overloaded\",\"type\":\"server_error\"}}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\n\n",
       {"message_start", "content_block_delta #0 text=par", "error Server error (500): overloaded"}},
  };
  for (const Case& c : cases) {
    for (const auto way : vantor::testing::kBothWays) {
      for (const auto& split : vantor::testing::all_splits(c.body)) {
        ASSERT_EQ(decode(split.pieces, way), c.items) << c.name << " (" << split.how << ", " << to_string(way) << ")";
      }
    }
  }
}
