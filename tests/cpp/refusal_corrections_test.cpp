// A refusal the client can correct is corrected once: the services' refusals as each maker's
// error mapping reads them, the store of what a model refused, and the one resend over HTTP for
// OpenAI, Azure, xAI, Anthropic and Bedrock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/retrying_provider.hpp"
#include "client_log_capture.hpp"
#include "openai_test_server.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/chat/azure.hpp"
#include "providers/chat/bedrock.hpp"
#include "providers/chat/claude_corrections.hpp"
#include "providers/chat/google.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_compatible.hpp"
#include "providers/chat/vertex.hpp"
#include "providers/refusal_corrections.hpp"
#include "providers/refusal_words.hpp"
#include "registry_support.hpp"
#include "runtime/runtime.hpp"

using namespace vantor;
using Json = nlohmann::json;

namespace {

template <class T>
T run(Task<T> task) {
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::CurrentThread});
  return runtime.block_on(std::move(task));
}

CompletionRequest hello(std::string model) { return CompletionRequest(std::move(model), {Message::user("Hi")}); }

}  // namespace

namespace {

using ErrorMap = Error (*)(const http::ResponseHead&, std::string_view);

// Each maker's error body around a message, as its service sends a refusal.
std::string openai_body(std::string_view message, const char* param = nullptr, const char* code = nullptr) {
  const auto text_or_null = [](const char* text) { return text ? Json(text) : Json(nullptr); };
  return Json{{"error",
               {{"message", message}, {"type", "invalid_request_error"}, {"param", text_or_null(param)},
                {"code", text_or_null(code)}}}}
      .dump();
}
std::string untyped_body(std::string_view message) { return Json{{"error", {{"message", message}}}}.dump(); }
std::string anthropic_body(std::string_view message) {
  return Json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", message}}}}.dump();
}
std::string bedrock_body(std::string_view message) {
  return Json{{"message", message}, {"__type", "ValidationException"}}.dump();
}
std::string google_body(std::string_view message) {
  return Json{{"error", {{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}}.dump();
}

const ErrorMap kOpenAI = &OpenAIProvider::map_error_response;
const ErrorMap kAzure = &AzureProvider::map_error_response;
const ErrorMap kCompatible = &OpenAICompatibleProvider::map_error_as_other;
const ErrorMap kAnthropic = &AnthropicProvider::handle_error_response;
const ErrorMap kBedrock = [](const http::ResponseHead& head, std::string_view body) {
  return BedrockProvider::handle_error_response(BedrockOperation::Converse, head, body);
};
const ErrorMap kGoogle = &GoogleProvider::map_error_response;
const ErrorMap kVertex = &VertexProvider::map_error_response;

// What `map`, a maker's error mapping, reads refused of the reply `body` with `status`.
std::optional<Refusal> refusal_read(ErrorMap map, std::string_view body, std::uint16_t status = 400) {
  return map(http::ResponseHead(status, "", {}), body).refusal();
}

}  // namespace

// The forms each maker names a refused field in, read by that maker's error mapping as the field
// and the values taken; a maker reads its own words only.
TEST(RefusalCorrections, EachServicesRefusalNamesItsField) {
  using Kind = Refusal::Kind;
  const Refusal kToolsRoute{"tools", {"responses"}, {}, Kind::Route};
  const Refusal kModelRoute{"model", {"responses"}, {}, Kind::Route};
  struct Case {
    const char* name;
    ErrorMap map;
    std::string body;
    std::optional<Refusal> refused;
    std::uint16_t status = 400;
  };
  const Case cases[] = {
      {"openai: a parameter", kOpenAI,
       openai_body("Unsupported parameter: 'stop' is not supported with this model."), Refusal{"stop", {}}},
      {"openai: a parameter with its successor", kOpenAI,
       openai_body(
           "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead."),
       Refusal{"max_tokens", {}}},
      {"openai: a value, with the values taken", kOpenAI,
       openai_body("Unsupported value: 'reasoning_effort' does not support 'max' with this model. Supported "
                   "values are: 'low', 'medium', 'high', and 'xhigh'."),
       Refusal{"reasoning_effort", {"low", "medium", "high", "xhigh"}, "max"}},
      {"openai: a value of the Responses API", kOpenAI,
       openai_body("Unsupported value: 'reasoning.effort' does not support 'none' with this model. "
                   "Supported values are: 'minimal', 'low', 'medium', and 'high'."),
       Refusal{"reasoning.effort", {"minimal", "low", "medium", "high"}, "none"}},
      {"openai: the Responses API's form, by its structure", kOpenAI,
       openai_body("Unsupported value: 'none' is not supported with the 'gpt-5.2-pro' model. Supported "
                   "values are: 'medium', 'high', and 'xhigh'.",
                   "reasoning.effort", "unsupported_value"),
       Refusal{"reasoning.effort", {"medium", "high", "xhigh"}, "none"}},
      {"openai: a reworded message, by its structure", kOpenAI,
       openai_body("This model takes no stop sequences.", "stop", "unsupported_parameter"), Refusal{"stop", {}}},
      {"openai: an invalid value naming none taken may be the caller's own", kOpenAI,
       openai_body("Invalid 'temperature': decimal above maximum value.", "temperature", "invalid_value"),
       std::nullopt},
      {"openai: a structure naming what no correction knows", kOpenAI,
       openai_body("Invalid 'messages': empty array.", "messages", "empty_array"), std::nullopt},
      {"openai: a structure naming a field is read before the words", kOpenAI,
       openai_body("Unsupported parameter: 'stop' is not supported with this model.", "messages", "empty_array"),
       std::nullopt},
      {"openai and azure: tools with reasoning on chat completions name the route that takes them", kAzure,
       openai_body("Function tools with reasoning_effort are not supported for gpt-6-astra in "
                   "/v1/chat/completions. To use function tools, use /v1/responses or set "
                   "reasoning_effort to 'none'.",
                   "reasoning_effort", "unsupported_value"),
       kToolsRoute},
      {"the older tail of that refusal", kOpenAI,
       openai_body("Function tools with reasoning_effort are not supported for gpt-5.4 in "
                   "/v1/chat/completions. Please use /v1/responses instead."),
       kToolsRoute},
      {"openai: a model served on the Responses API alone, as its 404 maps", kOpenAI,
       openai_body("This model is only supported in v1/responses and not in v1/chat/completions.", "model"),
       kModelRoute, 404},
      {"the same, where a server's 404 names no type", kAzure,
       untyped_body("This model is only supported in v1/responses and not in v1/chat/completions."), kModelRoute,
       404},
      {"a model not found is no refusal to correct", kAzure,
       untyped_body("The model `nova-9` does not exist or you do not have access to it."), std::nullopt, 404},
      {"openai: only the default", kOpenAI,
       openai_body("Unsupported value: 'temperature' does not support 0.7 with this model. Only the default "
                   "(1) value is supported."),
       Refusal{"temperature", {}}},
      {"azure", kAzure, openai_body("Unrecognized request argument supplied: reasoning_effort"),
       Refusal{"reasoning_effort", {}}},
      {"azure: openai's words too", kAzure,
       openai_body("Unsupported parameter: 'stop' is not supported with this model."), Refusal{"stop", {}}},
      {"xai, older", kCompatible, openai_body("Argument not supported on this model: stop"), Refusal{"stop", {}}},
      {"xai, current", kCompatible, openai_body("Model grok-4.6 does not support parameter stop."),
       Refusal{"stop", {}}},
      {"xai, a field as its API spells it", kCompatible,
       openai_body("Model grok-4.6 does not support parameter presencePenalty."), Refusal{"presence_penalty", {}}},
      {"anthropic: a form, and the one to use", kAnthropic,
       anthropic_body(R"("thinking.type.enabled" is not supported for this model. Use "thinking.type.adaptive" )"
                      R"(and "output_config.effort" to control thinking behavior.)"),
       Refusal{"thinking.type.enabled", {"adaptive"}}},
      {"anthropic: a refused off form keeps its name beside the form it says to use", kAnthropic,
       anthropic_body(R"("thinking.type.disabled" is not supported for this model. Use "thinking.type.adaptive" )"
                      R"(and "output_config.effort" to control thinking behavior.)"),
       Refusal{"thinking.type.disabled", {"adaptive"}}},
      {"anthropic: a form alone", kAnthropic,
       anthropic_body(R"("thinking.type.disabled" is not supported for this model.)"),
       Refusal{"thinking.type.disabled", {}}},
      {"anthropic: a field", kAnthropic, anthropic_body("`temperature` is deprecated for this model."),
       Refusal{"temperature", {}}},
      {"bedrock: a claude model's words passed on", kBedrock,
       bedrock_body("The model returned the following errors: `temperature` is deprecated for this model."),
       Refusal{"temperature", {}}},
      {"anthropic: another maker's words name nothing", kAnthropic,
       anthropic_body("Unsupported parameter: 'stop' is not supported with this model."), std::nullopt},
      {"openai: a summary to an organisation it has not verified", kOpenAI,
       openai_body("Your organization must be verified to generate reasoning summaries. Please go to: "
                   "https://platform.openai.com/settings/organization/general and click on Verify "
                   "Organization."),
       Refusal{"reasoning.summary", {}}},
      {"google: levels refused, the model takes a budget", kGoogle,
       google_body("Thinking level is not supported for this model."), Refusal{"thinkingLevel", {}}},
      {"gemini: a level refused", kGoogle, google_body("Thinking level MINIMAL is not supported for this model."),
       Refusal{"thinkingLevel", {}, "MINIMAL"}},
      {"vertex: a level refused", kVertex,
       google_body("Unable to submit request because thinking_level MEDIUM is not supported by this model. "
                   "Learn more: https://cloud.google.com/vertex-ai/generative-ai/docs/thinking"),
       Refusal{"thinkingLevel", {}, "MEDIUM"}},
      {"gemini: a model that cannot stop thinking", kGoogle,
       google_body("Budget 0 is invalid. This model only works in thinking mode."), Refusal{"thinking", {}, "off"}},
      {"vertex: a model that cannot stop thinking", kVertex,
       google_body("Unable to submit request because Thinking can't be disabled for this model."),
       Refusal{"thinking", {}, "off"}},
      {"google: a budget out of range names nothing to correct", kGoogle,
       google_body("The thinking budget (52428) is invalid."), std::nullopt},
      {"google: both settings at once is the caller's fault", kGoogle,
       google_body("You can only set only one of thinking budget and thinking level."), std::nullopt},
      {"another refusal", kAnthropic, anthropic_body("messages: at least one message is required"), std::nullopt},
      {"not a refusal of the request", kOpenAI,
       R"({"error":{"message":"Unsupported parameter: 'stop'","type":"requests","code":"rate_limit_exceeded"}})",
       std::nullopt, 429},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_read(c.map, c.body, c.status), c.refused) << c.name;
}

// A service's or a proxy's text, however long, is read in one bounded pass: a run inside a form
// (which a backtracking reader recursed into once a character) and a message of megabytes.
TEST(RefusalCorrections, ALongMessageIsReadInBoundedTime) {
  const std::string run(30'000, 'a');
  const std::string huge(8 << 20, 'x');
  struct Case {
    const char* name;
    ErrorMap map;
    std::string body;
    std::optional<Refusal> refused;
  };
  const Case cases[] = {
      {"a run inside a value form", kOpenAI,
       openai_body("Unsupported value: 'reasoning_effort' does not support '" + run + "' with this model."),
       Refusal{"reasoning_effort", {}}},
      {"a run as a field's name", kOpenAI, openai_body("Unsupported parameter: '" + run + "'"), std::nullopt},
      {"a run inside Anthropic's form", kAnthropic,
       anthropic_body("\"thinking." + run + "\" is not supported for this model."), std::nullopt},
      {"a run that pushes xAI's form past the head", kCompatible,
       openai_body("Model " + run + " does not support parameter stop."), std::nullopt},
      {"a form past the head is not read", kOpenAI, openai_body(huge + "Unsupported parameter: 'stop'"),
       std::nullopt},
      {"a form before megabytes", kOpenAI, openai_body("Unsupported parameter: 'stop' " + huge),
       Refusal{"stop", {}}},
      {"many values, of which a bounded number are kept", kOpenAI,
       openai_body("Unsupported value: 'reasoning_effort' does not support 'max' with this model. Supported values "
                   "are: " +
                   [] {
                     std::string values;
                     for (int at = 0; at < 1000; ++at) values += "'v" + std::to_string(at) + "', ";
                     return values;
                   }()),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Refusal> refused = refusal_read(c.map, c.body);
    if (std::string_view(c.name).starts_with("many values")) {
      ASSERT_TRUE(refused) << c.name;
      EXPECT_EQ(refused->values.size(), providers::kRefusedValues) << c.name;
      continue;
    }
    EXPECT_EQ(refused, c.refused) << c.name;
  }
}

TEST(RefusalCorrections, AModelsRefusalsAreKeptBoundedInCountAndBytes) {
  providers::ModelRefusals refusals;
  EXPECT_TRUE(refusals.of("m").empty());
  EXPECT_TRUE(refusals.keep("m", {"stop", {}}));
  EXPECT_TRUE(refusals.keep("m", {"stop", {}}));  // in place of the one it held
  EXPECT_TRUE(refusals.keep("m", {"reasoning_effort", {"low"}, "max"}));
  EXPECT_TRUE(refusals.keep("m", {"reasoning_effort", {"low", "medium"}, "max"}));
  EXPECT_EQ(refusals.of("m"),
            (std::vector<Refusal>{{"stop", {}}, {"reasoning_effort", {"low", "medium"}, "max"}}));
  EXPECT_TRUE(refusals.of("other").empty());
  for (std::size_t at = 2; at < providers::ModelRefusals::kFieldsPerModel; ++at) {
    EXPECT_TRUE(refusals.keep("m", {"f" + std::to_string(at), {}}));
  }
  EXPECT_FALSE(refusals.keep("m", {"one-too-many", {}}));
  EXPECT_EQ(refusals.of("m").size(), providers::ModelRefusals::kFieldsPerModel);
  // Long value lists fill the bytes before the count of models: a model new to the full store
  // takes the place of the least recently used, and "m", asked about all along, stays.
  const Refusal wide{"reasoning_effort", std::vector<std::string>(providers::kRefusedValues,
                                                                               std::string(providers::kRefusedNameBytes, 'v'))};
  for (std::size_t at = 0; at < 4 * providers::ModelRefusals::kModels; ++at) {
    EXPECT_TRUE(refusals.keep("model-" + std::to_string(at), wide)) << at;
    EXPECT_FALSE(refusals.of("m").empty()) << at;
  }
  EXPECT_TRUE(refusals.of("model-0").empty());
  EXPECT_EQ(refusals.of("model-" + std::to_string(4 * providers::ModelRefusals::kModels - 1)),
            std::vector<Refusal>{wide});
  // More models than the store holds, each asked once: the latest are kept, not the first.
  providers::ModelRefusals many;
  for (std::size_t at = 0; at < 2 * providers::ModelRefusals::kModels; ++at) {
    EXPECT_TRUE(many.keep("model-" + std::to_string(at), {"stop", {}}));
  }
  EXPECT_TRUE(many.of("model-0").empty());
  EXPECT_FALSE(many.of("model-" + std::to_string(2 * providers::ModelRefusals::kModels - 1)).empty());
}

namespace {

constexpr const char* kAnswer = R"({"id":"c","model":"m","choices":[{"message":{"content":"Hi"},"finish_reason":"stop"}]})";

// `code` null: the body's code is null, as in some of the service's refusals.
std::string openai_refusal(const char* message, const char* param, const char* code) {
  const Json code_value = code ? Json(code) : Json(nullptr);
  return Json{{"error", {{"message", message}, {"type", "invalid_request_error"}, {"param", param}, {"code", code_value}}}}
      .dump();
}

const std::string kStopRefused =
    openai_refusal("Unsupported parameter: 'stop' is not supported with this model.", "stop", "unsupported_parameter");

std::vector<Json> bodies(const test_support::ScriptedServer& server) {
  std::vector<Json> out;
  for (const auto& request : server.requests()) out.push_back(Json::parse(request.body));
  return out;
}

std::shared_ptr<OpenAIProvider> openai_at(const test_support::ScriptedServer& server) {
  ProviderConfig config;
  config.api_key = "k";
  config.base_url = server.url("/v1/chat/completions");
  return OpenAIProvider::create(std::move(config)).value();
}

}  // namespace

// A model no row knows refuses a field the client chose: the call is sent again corrected, told,
// and every later call to that model goes out corrected; other models are not.
TEST(RefusalCorrections, OpenAICorrectsARefusedFieldOnceAndKeepsIt) {
  test_support::ScriptedServer server({{400, kStopRefused}, {200, kAnswer}});
  const auto openai = openai_at(server);
  CompletionRequest request = hello("nova-1");
  request.with_stop_sequences({"END"});
  test_support::CapturedLog log;
  Result<CompletionResponse> first = run(openai->complete(request));
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARN stop corrected and the request sent again: the model refused it provider=openai "
                             "model=nova-1",
                             "WARN stop sequences left out: the model refuses them provider=openai model=nova-1"}));
  ASSERT_TRUE(run(openai->complete(request)).ok());
  ASSERT_TRUE(run(openai->complete_stream(hello("other-model").with_stop_sequences({"END"}))).ok());
  const std::vector<Json> sent = bodies(server);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(sent[0].contains("stop"));
  EXPECT_FALSE(sent[1].contains("stop"));
  EXPECT_FALSE(sent[2].contains("stop"));  // kept for the model
  EXPECT_TRUE(sent[3].contains("stop"));   // another model
}

TEST(RefusalCorrections, AnEffortIsHeldToTheValuesTheServiceNames) {
  test_support::ScriptedServer server(
      {{400, openai_refusal("Unsupported value: 'reasoning_effort' does not support 'max' with this model. Supported "
                            "values are: 'low', 'medium', 'high', and 'xhigh'.",
                            "reasoning_effort", "unsupported_value")},
       {200, kAnswer}});
  const auto openai = openai_at(server);
  ASSERT_TRUE(run(openai->complete(hello("nova-1").with_thinking_effort(ThinkingEffort::Max))).ok());
  ASSERT_TRUE(run(openai->complete(hello("nova-1").with_thinking_config(ThinkingConfig::disabled()))).ok());
  const std::vector<Json> sent = bodies(server);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].at("reasoning_effort"), "max");
  EXPECT_EQ(sent[1].at("reasoning_effort"), "xhigh");
  EXPECT_EQ(sent[2].at("reasoning_effort"), "low");
}

// A summary refused to an organisation the service has not verified: the reasoning goes on
// without one, and no later call to the model asks for one.
TEST(RefusalCorrections, ARefusedSummaryIsNoLongerAskedFor) {
  constexpr const char* kResponse =
      R"({"id":"r","model":"m","status":"completed","output":[{"type":"message","role":"assistant",)"
      R"("content":[{"type":"output_text","text":"Hi"}]}]})";
  test_support::ScriptedServer server(
      {{400, openai_refusal("Your organization must be verified to generate reasoning summaries. Please go to: "
                            "https://platform.openai.com/settings/organization/general and click on Verify "
                            "Organization.",
                            "reasoning.summary", "unsupported_value")},
       {200, kResponse},
       {200, kResponse}});
  const auto openai = openai_at(server);
  const auto thinking_with_tools = [] {
    CompletionRequest request = hello("gpt-6.1-sol");
    request.with_tools({ToolDefinition{"f", "", Json{{"type", "object"}}}}).with_thinking_effort(ThinkingEffort::High);
    return request;
  };
  ASSERT_TRUE(run(openai->complete(thinking_with_tools())).ok());
  ASSERT_TRUE(run(openai->complete(thinking_with_tools())).ok());
  const std::vector<Json> sent = bodies(server);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].at("reasoning"), (Json{{"effort", "high"}, {"summary", "auto"}}));
  EXPECT_EQ(sent[1].at("reasoning"), (Json{{"effort", "high"}}));
  EXPECT_EQ(sent[2].at("reasoning"), (Json{{"effort", "high"}}));
  EXPECT_EQ(server.requests()[1].target, "/v1/responses");
}

// Never more than one round a call, and a refusal of what the client cannot leave out stays the
// error it is.
TEST(RefusalCorrections, OneRoundACallAndOnlyFieldsTheClientCanLeaveOut) {
  {
    test_support::ScriptedServer server(
        {{400, kStopRefused},
         {400, openai_refusal("Unsupported parameter: 'top_p' is not supported with this model.", "top_p",
                              "unsupported_parameter")},
         {200, kAnswer}});
    Result<CompletionResponse> reply =
        run(openai_at(server)->complete(hello("gpt-4o").with_stop_sequences({"END"}).with_top_p(0.5f)));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind(), ErrorKind::InvalidRequest);
    EXPECT_EQ(server.requests().size(), 2u);
  }
  {
    test_support::ScriptedServer server(
        {{400, openai_refusal("Unsupported parameter: 'tools' is not supported with this model.", "tools",
                              "unsupported_parameter")},
         {200, kAnswer}});
    Result<CompletionResponse> reply = run(openai_at(server)->complete(hello("gpt-4o")));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(RefusalCorrections, AzureAndXaiCorrectTheirRefusals) {
  {
    test_support::ScriptedServer server(
        {{400, R"({"error":{"code":"BadRequest","message":"Unrecognized request argument supplied: reasoning_effort"}})"},
         {200, kAnswer}});
    AzureConfig config = AzureConfig::make("res", "prod", "k");
    config.base_url = server.url("");
    const auto azure = AzureProvider::create(std::move(config)).value();
    Result<CompletionResponse> reply =
        run(azure->complete(hello("x").with_thinking_effort(ThinkingEffort::Low).with_temperature(0.5f)));
    ASSERT_TRUE(reply.ok()) << reply.error().to_string();
    const std::vector<Json> sent = bodies(server);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("reasoning_effort"), "low");
    EXPECT_FALSE(sent[0].contains("temperature"));
    EXPECT_FALSE(sent[1].contains("reasoning_effort"));
    EXPECT_EQ(sent[1].at("temperature"), 0.5);
  }
  {
    test_support::ScriptedServer server(
        {{400, R"({"code":"Client specified an invalid argument","error":"Argument not supported on this model: stop"})"},
         {200, kAnswer}});
    ProviderConfig config;
    config.api_key = "k";
    config.base_url = server.url("/v1");
    const auto xai = OpenAICompatibleProvider::with_config(std::move(config), compatible_service("xai")).value();
    Result<CompletionResponse> reply = run(xai->complete(hello("grok-4.3").with_stop_sequences({"END"})));
    ASSERT_TRUE(reply.ok()) << reply.error().to_string();
    const std::vector<Json> sent = bodies(server);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].contains("stop"));
    EXPECT_FALSE(sent[1].contains("stop"));
  }
}

// Claude: the overlay on the model's rules, and the resend through Anthropic's API (to an older
// model, whose rules send both fields the service then refuses).
TEST(RefusalCorrections, ClaudeRulesTakeWhatTheServiceRefused) {
  const claude::ModelRules rules = claude::corrected(
      claude::ModelRules{}, std::vector<Refusal>{{"temperature", {}},
                                                                 {"thinking.type.enabled", {"adaptive"}},
                                                                 {"thinking.type.disabled", {"adaptive"}},
                                                                 {"messages", {}}});
  EXPECT_EQ(rules, (claude::ModelRules{.thinking = claude::ThinkingForm::Adaptive,
                                       .takes_sampling = false,
                                       .off = claude::ThinkingOff::Never}));

  constexpr const char* kMessage =
      R"({"id":"m","type":"message","role":"assistant","model":"x","content":[{"type":"text","text":"Hi"}],)"
      R"("stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})";
  const auto refusal = [](const char* message) {
    return Json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", message}}}}.dump();
  };
  test_support::ScriptedServer server(
      {{400, refusal("`temperature` is deprecated for this model.")},
       {200, kMessage},
       {400, refusal(R"("thinking.type.enabled" is not supported for this model. Use "thinking.type.adaptive" and )"
                     R"("output_config.effort" to control thinking behavior.)")},
       {200, kMessage}});
  ProviderConfig config;
  config.api_key = "k";
  config.base_url = server.url("/v1/messages");
  const auto anthropic = AnthropicProvider::create(std::move(config)).value();
  ASSERT_TRUE(run(anthropic->complete(hello("claude-3-7-sonnet-20250219").with_temperature(0.5f))).ok());
  ASSERT_TRUE(run(anthropic->complete(hello("claude-3-7-sonnet-20250219").with_temperature(0.5f).with_thinking(2048))).ok());
  // The front check reads the corrected rules too: an effort under a limit too small for a budget
  // goes as adaptive thinking, where the table's budget form would refuse it unsent.
  ASSERT_TRUE(run(anthropic->complete(
                      hello("claude-3-7-sonnet-20250219").with_thinking_effort(ThinkingEffort::Low).with_max_tokens(500)))
                  .ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(Json::parse(requests[4].body).at("thinking").at("type"), "adaptive");
  EXPECT_TRUE(Json::parse(requests[0].body).contains("temperature"));
  EXPECT_FALSE(Json::parse(requests[1].body).contains("temperature"));
  const Json budget = Json::parse(requests[2].body);
  EXPECT_EQ(budget.at("thinking").at("type"), "enabled");
  EXPECT_FALSE(budget.contains("temperature"));  // kept for the model
  EXPECT_EQ(Json::parse(requests[3].body).at("thinking").at("type"), "adaptive");
}

// The front check and the correction read the call's one plan: a correction by which the request
// cannot go either is kept but not sent, the service's refusal stands, and the next call is
// refused unsent by the corrected plan.
TEST(RefusalCorrections, ACorrectionThePlanCannotSendIsNotSent) {
  const std::string refusal =
      Json{{"type", "error"},
           {"error", {{"type", "invalid_request_error"}, {"message", R"("thinking.type.adaptive" is not supported for this model.)"}}}}
          .dump();
  test_support::ScriptedServer server({{400, refusal}, {400, refusal}});
  ProviderConfig config;
  config.api_key = "k";
  config.base_url = server.url("/v1/messages");
  const auto anthropic = AnthropicProvider::create(std::move(config)).value();
  const auto request = [] {
    return hello("claude-opus-4-7").with_thinking_effort(ThinkingEffort::Low).with_max_tokens(500);
  };
  const Result<CompletionResponse> first = run(anthropic->complete(request()));
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().to_string().find("thinking.type.adaptive"), std::string::npos) << first.error().to_string();
  EXPECT_EQ(server.requests().size(), 1u);
  const Result<CompletionResponse> second = run(anthropic->complete(request()));
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().to_string().find("nothing was sent"), std::string::npos) << second.error().to_string();
  EXPECT_EQ(server.requests().size(), 1u);
}

namespace {

// Refuses every request that carries stop sequences, holding each refusal until `together` of
// them have come (or a second has passed), so that no call learns the refusal before the others
// have sent.
class RefusingStop {
  inline static const std::vector<std::string> kJson = {"Content-Type: application/json"};

 public:
  explicit RefusingStop(int together)
      : together_(together), server_([this](test_support::Exchange& exchange) -> boost::asio::awaitable<bool> {
          const bool stop = Json::parse(exchange.request.body).contains("stop");
          const std::string reply = stop ? test_support::http_reply(400, "", kStopRefused, kJson)
                                         : test_support::http_reply(200, "", kAnswer, kJson);
          if (stop) ++refused_;
          for (int waited = 0; stop && refused_ < together_ && waited < 200; ++waited) {
            co_await exchange.pause(std::chrono::milliseconds(5));
          }
          co_return co_await exchange.write(reply);
        }) {}

  std::string url(std::string_view path) const { return server_.url(path); }
  int refused() const { return refused_; }

 private:
  int together_;
  std::atomic<int> refused_{0};
  test_support::LoopbackServer server_;
};

}  // namespace

// Calls that meet the same refusal at once are each corrected, not only the one that kept it.
TEST(RefusalCorrections, ConcurrentFirstCallsAreEachCorrected) {
  constexpr int kCalls = 8;
  RefusingStop server(kCalls);
  ProviderConfig config;
  config.api_key = "k";
  config.base_url = server.url("/v1/chat/completions");
  const auto openai = OpenAIProvider::create(std::move(config)).value();
  Runtime runtime(RuntimeOptions{.worker_threads = 2});
  std::atomic<int> succeeded{0};
  std::atomic<int> finished{0};
  for (int at = 0; at < kCalls; ++at) {
    runtime.spawn(openai->complete(hello("nova-1").with_stop_sequences({"END"})),
                  [&](TaskOutcome<Result<CompletionResponse>> outcome) {
                    if (outcome.value && outcome.value->ok()) ++succeeded;
                    ++finished;
                  });
  }
  ASSERT_TRUE(test_support::LoopbackServer::eventually([&] { return finished == kCalls; }));
  EXPECT_EQ(succeeded, kCalls);
  EXPECT_EQ(server.refused(), kCalls);
}

// A call with retries corrects once, whatever the number of its attempts.
TEST(RefusalCorrections, ACallWithRetriesCorrectsOnce) {
  test_support::ScriptedServer server(
      {{400, kStopRefused},
       {503, R"({"error":{"message":"busy","type":"server_error"}})"},
       {400, openai_refusal("Unsupported parameter: 'top_p' is not supported with this model.", "top_p",
                            "unsupported_parameter")},
       {200, kAnswer}});
  RetryConfig quick;
  quick.max_retries = 5;
  quick.initial_delay = std::chrono::milliseconds(1);
  quick.jitter = false;
  RetryingProvider retrying(quick, openai_at(server));
  Result<CompletionResponse> reply =
      run(retrying.complete(hello("nova-1").with_stop_sequences({"END"}).with_top_p(0.5f)));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind(), ErrorKind::InvalidRequest);
  EXPECT_EQ(server.requests().size(), 3u);
}

// A correction that would send the same request again is no correction: the refusal stays the
// error it is, sent once.
TEST(RefusalCorrections, ACorrectionThatChangesNothingIsNotSent) {
  {  // the caller's extra fields set what the service refused
    test_support::ScriptedServer server(
        {{400, openai_refusal("Unsupported value: 'reasoning_effort' does not support 'max' with this model. Supported "
                              "values are: 'low', 'medium', and 'high'.",
                              "reasoning_effort", "unsupported_value")},
         {200, kAnswer}});
    Result<CompletionResponse> reply =
        run(openai_at(server)->complete(hello("nova-1").with_extra(Json{{"reasoning_effort", "max"}})));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {  // a refused summary where none was asked
    test_support::ScriptedServer server(
        {{400, openai_refusal("Your organization must be verified to generate reasoning summaries.", "reasoning.summary",
                              "unsupported_value")},
         {200, kAnswer}});
    ProviderConfig config;
    config.api_key = "k";
    config.base_url = server.url("/v1/chat/completions");
    const auto anthropic_like = openai_at(server);
    test_support::CapturedLog log;
    ASSERT_FALSE(run(anthropic_like->complete(hello("gpt-4o"))).ok());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(log.lines().empty());
  }
}

// Anthropic's refusal of the off form names the adaptive form to use: the model cannot be turned
// off, so nothing is sent for it, and every later call too.
TEST(RefusalCorrections, ARefusedOffFormSendsNoThinkingSetting) {
  constexpr const char* kMessage =
      R"({"id":"m","type":"message","role":"assistant","model":"x","content":[{"type":"text","text":"Hi"}],)"
      R"("stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})";
  const std::string refusal =
      Json{{"type", "error"},
           {"error",
            {{"type", "invalid_request_error"},
             {"message", R"("thinking.type.disabled" is not supported for this model. Use "thinking.type.adaptive" and )"
                         R"("output_config.effort" to control thinking behavior.)"}}}}
          .dump();
  test_support::ScriptedServer server({{400, refusal}, {200, kMessage}});
  ProviderConfig config;
  config.api_key = "k";
  config.base_url = server.url("/v1/messages");
  const auto anthropic = AnthropicProvider::create(std::move(config)).value();
  test_support::CapturedLog log;
  ASSERT_TRUE(run(anthropic->complete(hello("claude-opus-5-0").with_thinking_config(ThinkingConfig::disabled()))).ok());
  ASSERT_TRUE(run(anthropic->complete(hello("claude-opus-5-0").with_thinking_config(ThinkingConfig::disabled()))).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Json::parse(requests[0].body).at("thinking").at("type"), "disabled");
  EXPECT_FALSE(Json::parse(requests[1].body).contains("thinking"));
  EXPECT_FALSE(Json::parse(requests[2].body).contains("thinking"));
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("thinking left unset") != std::string::npos; }),
            2);
}

// The Responses API's form names the refused value, not the field: its structure does. A
// deployment whose chat completions refuse tools with reasoning sends them by the Responses API.
TEST(RefusalCorrections, TheResponsesRouteAndAzuresToolRouteAreCorrected) {
  constexpr const char* kResponse =
      R"({"id":"r","model":"m","status":"completed","output":[{"type":"message","role":"assistant",)"
      R"("content":[{"type":"output_text","text":"Hi"}]}]})";
  const auto tools = [](std::string model) {
    CompletionRequest request = hello(std::move(model));
    request.with_tools({ToolDefinition{"f", "", Json{{"type", "object"}}}}).with_thinking_effort(ThinkingEffort::Low);
    return request;
  };
  {
    test_support::ScriptedServer server(
        {{400, openai_refusal("Unsupported value: 'low' is not supported with the 'nova-9' model. Supported values "
                              "are: 'medium', 'high', and 'xhigh'.",
                              "reasoning.effort", "unsupported_value")},
         {200, kResponse}});
    ASSERT_TRUE(run(openai_at(server)->complete(tools("nova-9"))).ok());
    const std::vector<Json> sent = bodies(server);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("reasoning").at("effort"), "low");
    EXPECT_EQ(sent[1].at("reasoning").at("effort"), "medium");
  }
  {
    test_support::ScriptedServer server(
        {{400, openai_refusal("Function tools with reasoning_effort are not supported for gpt-6-astra in "
                              "/v1/chat/completions. To use function tools, use /v1/responses or set reasoning_effort "
                              "to 'none'.",
                              "reasoning_effort", nullptr)},
         {200, kResponse}});
    AzureConfig config = AzureConfig::make("res", "prod-agent", "k");
    config.base_url = server.url("");
    const auto azure = AzureProvider::create(std::move(config)).value();
    test_support::CapturedLog log;
    ASSERT_TRUE(run(azure->complete(tools("x"))).ok());
    ASSERT_TRUE(run(azure->complete(tools("x"))).ok());
    EXPECT_EQ(log.lines().front(),
              "WARN function tools with reasoning sent again by the Responses API: chat completions refused them "
              "provider=azure model=prod-agent");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].target.find("/chat/completions"), std::string::npos);
    EXPECT_NE(requests[1].target.find("/responses"), std::string::npos);
    EXPECT_NE(requests[2].target.find("/responses"), std::string::npos);  // kept for the deployment
  }
}

namespace {

constexpr const char* kResponsesAnswer =
    R"({"id":"r","model":"m","status":"completed","output":[{"type":"message","role":"assistant",)"
    R"("content":[{"type":"output_text","text":"Hi"}]}]})";

// OpenAI's answer on chat completions to a model it serves on the Responses API alone: a 404
// with param "model" and no code.
const std::string kOnlyOnResponses = openai_refusal(
    "This model is only supported in v1/responses and not in v1/chat/completions.", "model", nullptr);

std::shared_ptr<AzureProvider> azure_at(const test_support::ScriptedServer& server, std::string deployment) {
  AzureConfig config = AzureConfig::make("res", std::move(deployment), "k");
  config.base_url = server.url("");
  return AzureProvider::create(std::move(config)).value();
}

// Each call of `calls` sync, then each streamed, against a fresh server with `script`: the
// targets and bodies the server received.
struct Sent {
  std::vector<std::string> targets;
  std::vector<Json> bodies;
};

template <class Make>
Sent sent_by(const std::vector<test_support::ScriptedReply>& script, Make make,
             const std::vector<CompletionRequest>& calls, bool streamed) {
  test_support::ScriptedServer server(script);
  const auto provider = make(server);
  for (const CompletionRequest& call : calls) {
    if (streamed) {
      Result<CompletionStream> stream = run(provider->complete_stream(call));
      EXPECT_TRUE(stream.ok()) << stream.error().to_string();
    } else {
      Result<CompletionResponse> reply = run(provider->complete(call));
      EXPECT_TRUE(reply.ok()) << reply.error().to_string();
    }
  }
  Sent sent;
  for (const auto& request : server.requests()) {
    sent.targets.push_back(request.target.find("/responses") != std::string::npos ? "responses" : "chat");
    sent.bodies.push_back(Json::parse(request.body));
  }
  return sent;
}

}  // namespace

// A model served on the Responses API alone refuses chat completions by naming that route: the
// call goes once more by it, and every later call to the model goes there first; on OpenAI and on
// an Azure deployment, sync and streamed.
TEST(RefusalCorrections, AModelRefusedOnChatCompletionsGoesByTheResponsesRoute) {
  const std::vector<test_support::ScriptedReply> script = {{404, kOnlyOnResponses}, {200, kResponsesAnswer}};
  const std::vector<CompletionRequest> calls = {hello("gpt-6.1-sol-healthcare"), hello("gpt-6.1-sol-healthcare")};
  for (const bool streamed : {false, true}) {
    test_support::CapturedLog log;
    const Sent openai = sent_by(script, [](auto& server) { return openai_at(server); }, calls, streamed);
    EXPECT_EQ(openai.targets, (std::vector<std::string>{"chat", "responses", "responses"})) << streamed;
    const Sent azure =
        sent_by(script, [](auto& server) { return azure_at(server, "prod-health"); }, calls, streamed);
    EXPECT_EQ(azure.targets, (std::vector<std::string>{"chat", "responses", "responses"})) << streamed;
    EXPECT_EQ(azure.bodies[1].at("model"), "prod-health");
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "WARN sent again by the Responses API: chat completions refused the model provider=openai "
              "model=gpt-6.1-sol-healthcare");
  }
}

// What fuzzing the corrections found, each over several calls of one model, sync and streamed:
// the corrected plan is never the refused one, and a correction of one field takes no other.
TEST(RefusalCorrections, ACorrectionChangesWhatWasRefusedAndNothingElse) {
  CompletionRequest sampled = hello("gpt-5.2");
  sampled.with_temperature(0.5f);
  CompletionRequest reasoned = hello("gpt-5.2");
  reasoned.with_temperature(0.5f).with_thinking_effort(ThinkingEffort::Low);
  for (const bool streamed : {false, true}) {
    {  // "Only the default (1) value is supported": sampling goes with no effort either
      const Sent sent = sent_by(
          {{400, openai_refusal("Unsupported value: 'temperature' does not support 0.5 with this model. Only the "
                                "default (1) value is supported.",
                                "temperature", "unsupported_value")},
           {200, kAnswer}},
          [](auto& server) { return openai_at(server); }, {sampled, sampled}, streamed);
      ASSERT_EQ(sent.bodies.size(), 3u) << streamed;
      EXPECT_EQ(sent.bodies[0].at("temperature"), 0.5);
      EXPECT_FALSE(sent.bodies[1].contains("temperature"));
      EXPECT_FALSE(sent.bodies[2].contains("temperature"));
    }
    {  // the same refusal in Azure's words
      const Sent sent = sent_by(
          {{400, R"({"error":{"code":"BadRequest","message":"Unrecognized request argument supplied: temperature"}})"},
           {200, kAnswer}},
          [](auto& server) { return azure_at(server, "gpt-5.2"); }, {sampled, sampled}, streamed);
      ASSERT_EQ(sent.bodies.size(), 3u) << streamed;
      EXPECT_FALSE(sent.bodies[1].contains("temperature"));
      EXPECT_FALSE(sent.bodies[2].contains("temperature"));
    }
    {  // an effort refused with no values named leaves the effort out, and sampling as the model takes it
      const Sent sent = sent_by(
          {{400, R"({"error":{"code":"BadRequest","message":"Unrecognized request argument supplied: reasoning_effort"}})"},
           {200, kAnswer}},
          [](auto& server) { return azure_at(server, "gpt-5.2"); }, {reasoned, sampled}, streamed);
      ASSERT_EQ(sent.bodies.size(), 3u) << streamed;
      EXPECT_EQ(sent.bodies[0].at("reasoning_effort"), "low");
      EXPECT_FALSE(sent.bodies[0].contains("temperature"));
      EXPECT_FALSE(sent.bodies[1].contains("reasoning_effort"));
      EXPECT_EQ(sent.bodies[1].at("temperature"), 0.5);
      EXPECT_EQ(sent.bodies[2].at("temperature"), 0.5);
    }
  }
}

// A server that keeps no table of its models is sent what is asked, in OpenAI's spelling, and its
// refusal corrects it: gpt-oss takes low to high (its model card), so Max goes as "high" once
// refused; off goes as "none"; a refused field is left out, with the note.
TEST(RefusalCorrections, AServerWithoutATableIsSentWhatIsAsked) {
  const auto custom = [](auto& server) {
    return OpenAICompatibleProvider::custom("local", server.url("/v1/chat/completions"), std::string("k")).value();
  };
  CompletionRequest max = hello("gpt-oss-120b");
  max.with_thinking_effort(ThinkingEffort::Max);
  CompletionRequest off = hello("gpt-oss-120b");
  off.with_thinking_config(ThinkingConfig::disabled());
  for (const bool streamed : {false, true}) {
    {
      const Sent sent = sent_by(
          {{400, openai_refusal("Unsupported value: 'reasoning_effort' does not support 'max' with this model. "
                                "Supported values are: 'low', 'medium', and 'high'.",
                                "reasoning_effort", "unsupported_value")},
           {200, kAnswer}},
          custom, {max, max}, streamed);
      ASSERT_EQ(sent.bodies.size(), 3u) << streamed;
      EXPECT_EQ(sent.bodies[0].at("reasoning_effort"), "max");
      EXPECT_EQ(sent.bodies[1].at("reasoning_effort"), "high");
      EXPECT_EQ(sent.bodies[2].at("reasoning_effort"), "high");
    }
    {
      test_support::CapturedLog log;
      const Sent sent = sent_by(
          {{400, openai_refusal("Unsupported parameter: 'reasoning_effort' is not supported with this model.",
                                "reasoning_effort", "unsupported_parameter")},
           {200, kAnswer}},
          custom, {off, max}, streamed);
      ASSERT_EQ(sent.bodies.size(), 3u) << streamed;
      EXPECT_EQ(sent.bodies[0].at("reasoning_effort"), "none");
      EXPECT_FALSE(sent.bodies[1].contains("reasoning_effort"));
      EXPECT_FALSE(sent.bodies[2].contains("reasoning_effort"));
      EXPECT_EQ(log.lines().back(),
                "WARN thinking settings left out: the model takes no reasoning effort provider=local "
                "model=gpt-oss-120b");
    }
  }
}

// A call says what its request lost once, for the body it sent last: a corrected call of gpt-5.5
// with temperature and stop says the correction, then the two notes of its second body, not the
// first body's notes as well; streamed the same.
TEST(RefusalCorrections, ACallSaysItsNotesOnceForTheBodyItSent) {
  for (const bool streamed : {false, true}) {
    test_support::ScriptedServer server({{400, kStopRefused}, {200, kAnswer}});
    const auto openai = openai_at(server);
    CompletionRequest request = hello("gpt-5.5");
    request.with_temperature(0.5f).with_stop_sequences({"END"});
    test_support::CapturedLog log;
    if (streamed) {
      ASSERT_TRUE(run(openai->complete_stream(request)).ok());
    } else {
      ASSERT_TRUE(run(openai->complete(request)).ok());
    }
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "WARN stop corrected and the request sent again: the model refused it provider=openai model=gpt-5.5",
                  "WARN temperature and top_p left out: reasoning models refuse them provider=openai model=gpt-5.5",
                  "WARN stop sequences left out: the model refuses them provider=openai model=gpt-5.5"}))
        << streamed;
  }
}

// A service that refuses both of Claude's thinking forms, in either order, is sent neither from
// then on: the calls no longer flip between two refused forms.
TEST(RefusalCorrections, ClaudeRefusedBothThinkingFormsIsSentNeither) {
  const Refusal enabled{"thinking.type.enabled", {"adaptive"}};
  const Refusal adaptive{"thinking.type.adaptive", {}};
  for (const auto& refused : {std::vector{enabled, adaptive}, std::vector{adaptive, enabled}}) {
    EXPECT_EQ(claude::corrected_rules_for("claude-opus-4-6", refused).thinking, claude::ThinkingForm::Neither);
    CompletionRequest request = hello("claude-opus-4-6");
    request.with_thinking_effort(ThinkingEffort::High);
    test_support::CapturedLog log;
    const claude::Settings settings =
        claude::settings_for(request, "anthropic", claude::corrected_rules_for(request.model, refused));
    EXPECT_FALSE(settings.thinking_type);
    EXPECT_FALSE(settings.effort);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "WARN thinking settings left out: the model refused both ways to set them "
                               "provider=anthropic model=claude-opus-4-6"}));
  }
}
