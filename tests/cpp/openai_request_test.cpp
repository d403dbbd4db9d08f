// Request bodies of the OpenAI-style providers, compared byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "providers/chat/azure.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_compatible.hpp"
#include "providers/chat/openai_family.hpp"
#include "registry_support.hpp"
#include "client_log_capture.hpp"
#include "providers/chat/openrouter.hpp"
#include "planned_support.hpp"

using namespace vantor;
using Json = nlohmann::json;

namespace {

CompletionRequest chat(std::string model, std::vector<Message> messages) {
  return CompletionRequest(std::move(model), std::move(messages));
}

CompletionRequest hello(std::string model = "gpt-4o") { return chat(std::move(model), {Message::user("Hi")}); }

ToolDefinition weather_tool() {
  return {"get_weather", "Look up the weather", Json{{"type", "object"}, {"properties", Json::object()}}};
}

struct BodyCase {
  const char* name;
  CompletionRequest request;
  bool streaming;
  const char* body;
};

}  // namespace

TEST(OpenAIRequest, MessagesAreMappedByRole) {
  CompletionRequest stream_flag = hello();
  stream_flag.stream = true;
  CompletionRequest empty_system = hello();
  empty_system.system = "";

  const BodyCase cases[] = {
      {"plain", hello(), false, R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":false})"},
      {"streamed", hello(), true,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":true,"stream_options":{"include_usage":true}})"},
      {"the operation, not the flag, decides streaming", stream_flag, false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":false})"},
      {"an empty system text is still sent", empty_system, false,
       R"({"model":"gpt-4o","messages":[{"role":"system","content":""},{"role":"user","content":"Hi"}],"stream":false})"},
      {"system message text is joined, empty ones dropped",
       chat("gpt-4o", {Message{Role::System, {ContentBlock::text("a"), ContentBlock::text_cached("b")}},
                       Message{Role::System, {ContentBlock::text("")}}}),
       false, R"({"model":"gpt-4o","messages":[{"role":"system","content":"ab"}],"stream":false})"},
      {"tool results, then the rest of the message",
       chat("gpt-4o", {Message::user_with_content({ContentBlock::text("look"), ContentBlock::tool_result("call_1", "42", true),
                                                   ContentBlock::image("image/png", "AAAA"),
                                                   ContentBlock::tool_result("call_2", "")})}),
       false,
       R"({"model":"gpt-4o","messages":[{"role":"tool","content":"42","tool_call_id":"call_1"},)"
       R"({"role":"tool","content":"","tool_call_id":"call_2"},)"
       R"({"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]}],"stream":false})"},
      {"tool results alone",
       chat("gpt-4o", {Message::tool_results({ContentBlock::tool_result("call_1", "sunny")})}), false,
       R"({"model":"gpt-4o","messages":[{"role":"tool","content":"sunny","tool_call_id":"call_1"}],"stream":false})"},
      {"cached text in a user message is sent as text",
       chat("gpt-4o", {Message::user_with_content({ContentBlock::text_cached("long context")})}), false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"long context"}],"stream":false})"},
      {"one image URL is a one-part list",
       chat("gpt-4o", {Message::user_with_content({ContentBlock::image_url("https://example.com/a.png")})}), false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"https://example.com/a.png"}}]}],"stream":false})"},
      {"two texts are a list",
       chat("gpt-4o", {Message::user_with_content({ContentBlock::text("a"), ContentBlock::text("b")})}), false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}],"stream":false})"},
      {"a user message with nothing to send is left out",
       chat("gpt-4o", {Message::user_with_content({ContentBlock::thinking("hm")})}), false,
       R"({"model":"gpt-4o","messages":[],"stream":false})"},
      {"documents are file parts, by their data or the service's file id",
       chat("gpt-4o", {Message::user_with_content(
                          {ContentBlock::text("sum up"), ContentBlock::pdf("JVBER"),
                           ContentBlock::Document{DocumentSource{DocumentSource::Opaque{"file-abc"}}, std::nullopt}})}),
       false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":[{"type":"text","text":"sum up"},)"
       R"({"type":"file","file":{"filename":"document.pdf","file_data":"data:application/pdf;base64,JVBER"}},)"
       R"({"type":"file","file":{"file_id":"file-abc"}}]}],"stream":false})"},
      {"an empty assistant message keeps its role", chat("gpt-4o", {Message::assistant_with_content({})}), false,
       R"({"model":"gpt-4o","messages":[{"role":"assistant"}],"stream":false})"},
      {"assistant tool calls carry compact arguments with sorted keys",
       chat("gpt-4o", {Message::assistant_with_content(
                          {ContentBlock::text("Let me check."), ContentBlock::thinking("private"),
                           ContentBlock::tool_use("call_9", "get_weather", Json{{"city", "Paris"}, {"b", 1}, {"a", "\u00e9"}})})}),
       false,
       R"({"model":"gpt-4o","messages":[{"role":"assistant","content":"Let me check.","tool_calls":[)"
       R"({"id":"call_9","type":"function","function":{"name":"get_weather","arguments":"{\"a\":\"é\",\"b\":1,\"city\":\"Paris\"}"}}]}],"stream":false})"},
  };
  for (const BodyCase& c : cases) {
    EXPECT_EQ(test_support::planned_body(test_support::openai(), c.request, c.streaming), c.body) << c.name;
  }
}

TEST(OpenAIRequest, FieldsAreWrittenInDeclaredOrder) {
  CompletionRequest full = hello();
  full.with_system("Be brief.")
      .with_max_tokens(500)
      .with_temperature(0.7f)
      .with_top_p(1.0f)
      .with_stop_sequences({"END"})
      .with_tools({weather_tool()})
      .with_json_schema("answer", Json{{"type", "object"}})
      .with_prediction("draft");
  CompletionRequest not_finite = hello();
  not_finite.temperature = std::numeric_limits<float>::quiet_NaN();
  CompletionRequest empty_lists = hello();
  empty_lists.tools = std::vector<ToolDefinition>{};
  empty_lists.stop_sequences = std::vector<std::string>{};
  CompletionRequest formats[3] = {hello(), hello(), hello()};
  formats[0].response_format = StructuredOutput::text();
  formats[1].response_format = StructuredOutput::json_object();
  formats[2].response_format = StructuredOutput{StructuredOutput::Type::JsonSchema, std::nullopt};

  const BodyCase cases[] = {
      {"every field", full, true,
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}],)"
       R"("max_tokens":500,"temperature":0.7,"top_p":1.0,"stop":["END"],"stream":true,)"
       R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Look up the weather","parameters":{"properties":{},"type":"object"}}}],)"
       R"("stream_options":{"include_usage":true},)"
       R"("response_format":{"type":"json_schema","json_schema":{"name":"answer","schema":{"type":"object"},"strict":true}},)"
       R"("prediction":{"type":"content","content":"draft"}})"},
      {"a temperature that is not finite is null", not_finite, false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"temperature":null,"stream":false})"},
      {"empty lists are written", empty_lists, false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stop":[],"stream":false,"tools":[]})"},
      {"text format", formats[0], false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":false,"response_format":{"type":"text"}})"},
      {"json object format", formats[1], false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":false,"response_format":{"type":"json_object"}})"},
      {"a schema format without its schema asks for an object", formats[2], false,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":false,"response_format":{"type":"json_object"}})"},
  };
  for (const BodyCase& c : cases) {
    EXPECT_EQ(test_support::planned_body(test_support::openai(), c.request, c.streaming), c.body) << c.name;
  }
}

TEST(OpenAIRequest, ReasoningModelsAreRecognised) {
  struct Case {
    const char* model;
    bool reasoning;
  };
  const Case cases[] = {
      {"o1", true},          {"o3-mini", true},         {"O3-MINI", true},      {"o4-mini", true},
      {"gpt-5", true},       {"gpt-5.2", true},         {"gpt-5-mini", true},   {"GPT-5-Nano", true},
      {"omni-moderation-latest", false}, {"gpt-5-image-mini", false},
      {"gpt-5-sora", false}, {"gpt-4o", false},         {"gpt-50", true},
      {"gpt-6-sol", true},   {"gpt-6-astra", true},     {"gpt-6.1-sol", true},  {"gpt-6-image", false},
      {"ft:gpt-5-mini-2025-08-07:acme::abc123", true},  {"ft:o4-mini:acme::x", true},
      {"ft:gpt-4o-mini:acme::x", false},
      // A fine-tune is its base model, whatever its own words say.
      {"ft:gpt-5-mini:acme:image-captions:id", true},   {"ft:gpt-5.2:sora-fans::id", true},
      // An id no row knows takes the newest rules.
      {"o", true},           {"", true},                {"ft:", true},          {"gpt-7", true},
      {"next-model", true},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenAIProvider::is_reasoning_model(c.model), c.reasoning) << c.model;
}

TEST(OpenAIRequest, ReasoningModelsKeepToolsAndFormatButNotSampling) {
  CompletionRequest request = hello("o3-mini");
  request.with_tools({weather_tool()}).with_temperature(0.2f).with_top_p(0.9f).with_json_output().with_max_tokens(500);
  EXPECT_EQ(test_support::planned_body(test_support::openai(), request, false),
            R"({"model":"o3-mini","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":500,"stream":false,)"
            R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Look up the weather","parameters":{"properties":{},"type":"object"}}}],)"
            R"("response_format":{"type":"json_object"}})");
}

TEST(OpenAIRequest, ThinkingChoosesTheReasoningEffort) {
  struct Case {
    const char* name;
    std::optional<ThinkingConfig> thinking;
    const char* effort;  // nullptr: no "reasoning_effort" key
  };
  auto enabled = [](std::optional<std::uint32_t> budget, std::optional<ThinkingEffort> effort) {
    return ThinkingConfig{ThinkingType::Enabled, budget, effort, false};
  };
  const Case cases[] = {
      {"no thinking", std::nullopt, nullptr},
      {"budget 2047", enabled(2047, std::nullopt), "low"},
      {"budget 2048", enabled(2048, std::nullopt), "medium"},
      {"budget 6144", enabled(6144, std::nullopt), "medium"},
      {"budget 6145", enabled(6145, std::nullopt), "high"},
      {"no budget", enabled(std::nullopt, std::nullopt), "medium"},
      {"disabled whatever the budget: the lowest effort o4-mini takes", ThinkingConfig{ThinkingType::Disabled, 10000, ThinkingEffort::High, false}, "low"},
      {"the effort wins over the budget", enabled(10000, ThinkingEffort::Low), "low"},
      {"medium effort", enabled(std::nullopt, ThinkingEffort::Medium), "medium"},
      {"high effort", enabled(100, ThinkingEffort::High), "high"},
      {"max effort is the highest the model takes", enabled(std::nullopt, ThinkingEffort::Max), "high"},
  };
  for (const Case& c : cases) {
    CompletionRequest request = hello("o4-mini");
    request.thinking = c.thinking;
    Json body = Json::parse(test_support::planned_body(test_support::openai(), request, false));
    if (c.effort) {
      EXPECT_EQ(body.value("reasoning_effort", ""), c.effort) << c.name;
    } else {
      EXPECT_FALSE(body.contains("reasoning_effort")) << c.name;
    }
    // An ordinary model ignores thinking settings.
    request.model = "gpt-4o";
    EXPECT_FALSE(Json::parse(test_support::planned_body(test_support::openai(), request, false)).contains("reasoning_effort")) << c.name;
  }
}

// Each model family's reasoning rules: the effort range it takes and what it takes of tools on
// chat completions.
TEST(OpenAIRequest, ModelFamiliesDecideEffortTokensAndSampling) {
  enum Tools : bool { NoTools = false, WithTools = true };
  struct Case {
    const char* model;
    Tools tools;
    std::optional<ThinkingConfig> thinking;
    std::string tail;  // the body after the messages
  };
  const ThinkingConfig off = ThinkingConfig::disabled();
  const ThinkingConfig low = ThinkingConfig::with_effort(ThinkingEffort::Low);
  const ThinkingConfig max = ThinkingConfig::with_effort(ThinkingEffort::Max);
  const char* kTool =
      R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Look up the weather","parameters":{"properties":{},"type":"object"}}}])";
  const std::string with_tool = std::string(R"("max_completion_tokens":64,"stream":false,)") + kTool;
  const std::string tools_without_reasoning = with_tool + R"(,"reasoning_effort":"none"})";
  // gpt-5.1 to 5.4 take sampling with no reasoning.
  const std::string sampled_tool = std::string(R"("max_completion_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false,)") + kTool;
  const Case cases[] = {
      {"gpt-4o", NoTools, max, R"("max_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false})"},
      {"o3", NoTools, off, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"low"})"},
      {"o3", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"high"})"},
      {"gpt-5-mini", NoTools, off, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"minimal"})"},

      {"gpt-5.1", NoTools, off,
       R"("max_completion_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false,"reasoning_effort":"none"})"},
      {"gpt-5.2", NoTools, std::nullopt, R"("max_completion_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false})"},
      {"gpt-5.2-chat-latest", NoTools, std::nullopt, R"("max_completion_tokens":64,"stream":false})"},
      {"gpt-5.5", NoTools, off, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"none"})"},
      {"gpt-5.1", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"high"})"},

      {"gpt-5.2", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"xhigh"})"},
      {"gpt-5.2", WithTools, low, with_tool + R"(,"reasoning_effort":"low"})"},  // tools with any effort
      {"gpt-5.4", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"xhigh"})"},
      {"gpt-5.6-sol", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"max"})"},
      {"gpt-6-luna", NoTools, low, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"low"})"},
      {"gpt-6.1-sol", NoTools, off, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"low"})"},
      {"gpt-6-astra", NoTools, off, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"low"})"},
      // "max" only through the Responses API: chat completions take up to "xhigh".
      {"gpt-6-astra", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"xhigh"})"},
      {"gpt-6-astra-law", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"xhigh"})"},
      // A newer version takes its family's latest row; an unknown family the newest rules.
      {"gpt-7", NoTools, off, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"low"})"},
      {"gpt-7", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"max"})"},
      {"o5-mini", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"high"})"},
      {"nova-1", NoTools, low, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"low"})"},
      {"gpt-4.1", NoTools, low, R"("max_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false})"},
      {"gpt-3.5-turbo", NoTools, low, R"("max_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false})"},
      {"o1-preview", NoTools, low, R"("max_completion_tokens":64,"stream":false})"},
      {"ft:gpt-5-mini:acme:image-captions:id", NoTools, low,
       R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"low"})"},
      {"ft:gpt-5-mini:acme::x", NoTools, std::nullopt, R"("max_completion_tokens":64,"stream":false})"},
      // Tools on a model that takes them only without reasoning: "none", asked for or not.
      {"gpt-5.4", WithTools, std::nullopt, sampled_tool + R"(,"reasoning_effort":"none"})"},
      {"gpt-5.5", WithTools, off, tools_without_reasoning},
      {"gpt-5.6-luna", WithTools, std::nullopt, tools_without_reasoning},
      // GPT-6 Sol and 6.1 Terra take sampling with "none" ("When reasoning effort is not none, remove
      // temperature, top_p, and top_logprobs", the deployment checklist); 6.1 Terra takes "none" to
      // "max" (its model page); 6.1 Sol up to "xhigh" on chat completions ("use Responses for max").
      {"gpt-6-sol", WithTools, off, sampled_tool + R"(,"reasoning_effort":"none"})"},
      {"gpt-6.1-terra", NoTools, off,
       R"("max_completion_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false,"reasoning_effort":"none"})"},
      {"gpt-6.1-terra", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"max"})"},
      {"gpt-6.1-sol", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"xhigh"})"},
      {"gpt-6.2-sol", NoTools, max, R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"max"})"},
      {"gpt-6-luna", NoTools, std::nullopt, R"("max_completion_tokens":64,"stream":false})"},  // it reasons unasked
  };
  for (const Case& c : cases) {
    CompletionRequest request = hello(c.model);
    request.with_max_tokens(64).with_temperature(0.5f).with_top_p(0.9f);
    if (c.tools) request.with_tools({weather_tool()});
    request.thinking = c.thinking;
    EXPECT_EQ(test_support::planned_body(test_support::openai(), request, false),
              std::string(R"({"model":")") + c.model + R"(","messages":[{"role":"user","content":"Hi"}],)" + c.tail)
        << c.model;
    EXPECT_FALSE(test_support::openai_refusal(request)) << c.model;
  }
}

std::shared_ptr<AzureProvider> azure_deployment(std::string deployment, std::optional<std::string> base = std::nullopt);

// Tools that chat completions refuse on the model go through the Responses API, at OpenAI and on
// both of Azure's endpoints; without tools the same request goes to chat completions.
TEST(OpenAIRequest, ToolsChatCompletionsRefuseGoThroughResponses) {
  struct Case {
    const char* model;
    std::optional<ThinkingConfig> thinking;
    bool responses;
  };
  const Case cases[] = {
      {"gpt-5.4", ThinkingConfig::with_effort(ThinkingEffort::Low), true},
      {"gpt-5.6-terra", ThinkingConfig::enabled(4096), true},
      {"gpt-6-luna", ThinkingConfig::with_effort(ThinkingEffort::High), true},
      {"gpt-6-astra", std::nullopt, true},
      {"gpt-6.1-sol", ThinkingConfig::disabled(), true},
      {"gpt-5.2", ThinkingConfig::with_effort(ThinkingEffort::High), false},
      {"gpt-5.4", std::nullopt, false},
      {"gpt-4o", ThinkingConfig::enabled(4096), false},
  };
  for (const Case& c : cases) {
    CompletionRequest request = hello(c.model);
    request.with_tools({weather_tool()});
    request.thinking = c.thinking;
    EXPECT_FALSE(test_support::openai_refusal(request)) << c.model;
    EXPECT_EQ(test_support::openai_uses_responses(request), c.responses) << c.model;
    EXPECT_EQ(test_support::uses_responses(*azure_deployment(c.model), request), c.responses) << c.model;
    EXPECT_EQ(test_support::uses_responses(*azure_deployment(c.model, "https://res.openai.azure.com/openai/v1"), request),
              c.responses)
        << c.model;
    request.tools.reset();
    EXPECT_FALSE(test_support::openai_uses_responses(request)) << c.model;
    EXPECT_FALSE(test_support::uses_responses(*azure_deployment(c.model), request)) << c.model;
  }
  CompletionRequest by_url = hello();
  by_url.messages.push_back(Message::user_with_content(
      {ContentBlock::Document{DocumentSource{DocumentSource::Url{"https://x/a.pdf"}}, std::nullopt}}));
  EXPECT_EQ(test_support::openai_refusal(by_url),
            Error::invalid_request("openai cannot send documents by URL: its service takes a document's data or file "
                                   "id, and nothing was sent"));
}

TEST(OpenAICompatibleRequest, BodyCarriesToolsImagesAndTheResponseFormat) {
  CompletionRequest request = chat("llama", {Message::user_with_content({ContentBlock::text("a"), ContentBlock::image("image/png", "AAAA")}),
                                             Message::user_with_content({ContentBlock::image_url("https://x/y.png")})});
  request.with_tools({weather_tool()}).with_json_output().with_thinking(4096).with_prediction("p").with_max_tokens(9);

  auto together = OpenAICompatibleProvider::create(compatible_service("together"), "k");
  auto perplexity = OpenAICompatibleProvider::create(compatible_service("perplexity"), "k");
  ASSERT_TRUE(together.ok() && perplexity.ok());
  EXPECT_EQ(test_support::planned_body(*(*together), request, false),
            R"({"model":"llama","messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]},)"
            R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"https://x/y.png"}}]}],"max_tokens":9,"stream":false,)"
            R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Look up the weather","parameters":{"properties":{},"type":"object"}}}],)"
            R"("response_format":{"type":"json_object"},"reasoning_effort":"medium"})");  // as asked: no table says otherwise
  // A schema goes as OpenAI writes it (the services that take structured output read that form).
  request.with_response_format(StructuredOutput::for_json_schema("answer", Json{{"type", "object"}}));
  EXPECT_TRUE(test_support::planned_body(*(*together), request, false).ends_with(
      R"("response_format":{"type":"json_schema","json_schema":{"name":"answer","schema":{"type":"object"},"strict":true}},)"
      R"("reasoning_effort":"medium"})"));
  // A preset without tools or images never drops them from a body: such a request is refused
  // before any body is made (provider_content_test), so the bodies are alike.
  EXPECT_EQ(test_support::planned_body(*(*perplexity), request, false), test_support::planned_body(*(*together), request, false));
}

std::shared_ptr<AzureProvider> azure_deployment(std::string deployment, std::optional<std::string> base) {
  AzureConfig config = AzureConfig::make("res", std::move(deployment), "k");
  config.base_url = std::move(base);
  return AzureProvider::create(std::move(config)).value();
}

TEST(AzureRequest, BodyHasNoModelAndSendsToolsForEveryModel) {
  CompletionRequest request = hello("o3-mini");
  request.with_tools({weather_tool()}).with_json_output().with_prediction("p").with_temperature(0.5f);
  request.extra = Json{{"seed", 1}};
  const auto azure = azure_deployment("chat");
  EXPECT_EQ(test_support::planned_body(*azure, request, true),
            R"({"messages":[{"role":"user","content":"Hi"}],"temperature":0.5,"stream":true,)"
            R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Look up the weather","parameters":{"properties":{},"type":"object"}}}],)"
            R"("stream_options":{"include_usage":true},"response_format":{"type":"json_object"},"seed":1})");
  CompletionRequest other = request;
  other.model = "anything-else";
  EXPECT_EQ(test_support::planned_body(*azure, request, false), test_support::planned_body(*azure, other, false));
}

// The deployment's name says nothing sure of its model: every body carries max_completion_tokens,
// the thinking settings as an effort (by the family the name tells, if any) and, with an effort,
// no sampling.
TEST(AzureRequest, TokenLimitAndThinkingForEveryDeployment) {
  struct Case {
    const char* deployment;
    std::optional<ThinkingConfig> thinking;
    const char* tail;  // the body after the messages
  };
  const Case cases[] = {
      {"prod", std::nullopt, R"("max_completion_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false})"},
      {"prod", ThinkingConfig::with_effort(ThinkingEffort::Medium),
       R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"medium"})"},
      // Not every current reasoning model takes "none": thinking off sends nothing.
      {"prod", ThinkingConfig::disabled(), R"("max_completion_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false})"},
      // A model before reasoning takes no effort.
      {"gpt-4o", ThinkingConfig::with_effort(ThinkingEffort::High),
       R"("max_completion_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false})"},
      {"gpt-4o", ThinkingConfig::disabled(), R"("max_completion_tokens":64,"temperature":0.5,"top_p":0.9,"stream":false})"},
      {"prod", ThinkingConfig::with_effort(ThinkingEffort::Max),
       R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"high"})"},
      {"gpt-5.6-sol", ThinkingConfig::with_effort(ThinkingEffort::Max),
       R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"max"})"},
      {"o4-mini", ThinkingConfig::disabled(), R"("max_completion_tokens":64,"stream":false,"reasoning_effort":"low"})"},
      {"o4-mini", std::nullopt, R"("max_completion_tokens":64,"stream":false})"},
  };
  for (const Case& c : cases) {
    CompletionRequest request = hello();
    request.with_max_tokens(64).with_temperature(0.5f).with_top_p(0.9f);
    request.thinking = c.thinking;
    EXPECT_EQ(test_support::planned_body(*azure_deployment(c.deployment), request, false),
              std::string(R"({"messages":[{"role":"user","content":"Hi"}],)") + c.tail)
        << c.deployment;
  }
  // On the v1 API the deployment is named in the body.
  EXPECT_EQ(test_support::planned_body(*azure_deployment("gpt-5-mini", "https://res.openai.azure.com/openai/v1"), hello(), false),
            R"({"model":"gpt-5-mini","messages":[{"role":"user","content":"Hi"}],"stream":false})");
}

// Sampling a reasoning model refuses is left out with a warning the application can log, and a
// request that had none to leave out is sent without one.
TEST(OpenAIRequest, SamplingLeftOutForReasoningIsTold) {
  struct Case {
    const char* name;
    std::function<std::string(const CompletionRequest&)> body;
    const char* model;
    const char* expected;  // the warning, or "" for none
  };
  const char* kTold = "WARN temperature and top_p left out: reasoning models refuse them provider=";
  const Case cases[] = {
      {"openai o3", [](const CompletionRequest& r) { return test_support::planned_body(test_support::openai(), r, false); }, "o3",
       "openai model=o3"},
      {"openai gpt-4o", [](const CompletionRequest& r) { return test_support::planned_body(test_support::openai(), r, false); }, "gpt-4o",
       ""},
      {"azure o4-mini", [p = azure_deployment("o4-mini")](const CompletionRequest& r) { return test_support::planned_body(*p, r, false); },
       "o4-mini", "azure model=o4-mini"},
  };
  for (const Case& c : cases) {
    for (const bool sampled : {true, false}) {
      CompletionRequest request = hello(c.model);
      if (sampled) request.with_temperature(0.5f);
      test_support::CapturedLog log;
      c.body(request);
      const std::vector<std::string> lines = log.lines();
      if (sampled && *c.expected) {
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0], std::string(kTold) + c.expected) << c.name;
      } else {
        EXPECT_TRUE(lines.empty()) << c.name << " sampled=" << sampled;
      }
    }
  }
}

TEST(OpenRouterRequest, ReasoningAndNoThinkRule) {
  auto with = [](std::string model, std::optional<std::string> system, std::optional<ThinkingConfig> thinking) {
    CompletionRequest request = hello(std::move(model));
    request.system = std::move(system);
    request.thinking = thinking;
    return request;
  };
  const ThinkingConfig off{ThinkingType::Disabled, std::nullopt, std::nullopt, false};
  const BodyCase cases[] = {
      {"qwen3 with thinking off prefixes the system prompt", with("Qwen/QWEN3-32b", "Sys", off), false,
       R"({"model":"Qwen/QWEN3-32b","messages":[{"role":"system","content":"/no_think\n\nSys"},{"role":"user","content":"Hi"}],"stream":false,"reasoning":{"effort":"none"}})"},
      {"qwen3 with thinking off and no system prompt", with("qwen/qwen3-8b", std::nullopt, off), false,
       R"({"model":"qwen/qwen3-8b","messages":[{"role":"system","content":"/no_think"},{"role":"user","content":"Hi"}],"stream":false,"reasoning":{"effort":"none"}})"},
      {"qwen2 is left alone", with("qwen/qwen2-7b", "Sys", off), false,
       R"({"model":"qwen/qwen2-7b","messages":[{"role":"system","content":"Sys"},{"role":"user","content":"Hi"}],"stream":false,"reasoning":{"effort":"none"}})"},
      // An effort or a budget, never both.
      {"disabled with a budget", with("a/b", std::nullopt, ThinkingConfig{ThinkingType::Disabled, 2048, std::nullopt, false}),
       false, R"({"model":"a/b","messages":[{"role":"user","content":"Hi"}],"stream":false,"reasoning":{"effort":"none"}})"},
      {"enabled with nothing set", with("a/b", std::nullopt, ThinkingConfig{ThinkingType::Enabled, std::nullopt, std::nullopt, false}),
       false, R"({"model":"a/b","messages":[{"role":"user","content":"Hi"}],"stream":false,"reasoning":{"enabled":true}})"},
      {"a budget alone", with("a/b", std::nullopt, ThinkingConfig::enabled(3000)), false,
       R"({"model":"a/b","messages":[{"role":"user","content":"Hi"}],"stream":false,"reasoning":{"max_tokens":3000}})"},
      // "max" | "xhigh" | "high" | ... (OpenRouter's ReasoningEffort type)
      {"max effort is the service's highest, excluded, the budget left out",
       with("a/b", std::nullopt, ThinkingConfig{ThinkingType::Enabled, 9000, ThinkingEffort::Max, true}), true,
       R"({"model":"a/b","messages":[{"role":"user","content":"Hi"}],"stream":true,"stream_options":{"include_usage":true},"reasoning":{"effort":"max","exclude":true}})"},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(OpenRouterProvider::request_body(c.request, c.streaming), c.body) << c.name;

  // Documents are file parts, by their URL too (the service fetches it).
  CompletionRequest documents = chat(
      "a/b", {Message::user_with_content(
                 {ContentBlock::pdf("JVBER"),
                  ContentBlock::Document{DocumentSource{DocumentSource::Url{"https://x.test/a.pdf"}}, std::nullopt}})});
  EXPECT_EQ(OpenRouterProvider::request_body(documents, false),
            R"({"model":"a/b","messages":[{"role":"user","content":[)"
            R"({"type":"file","file":{"filename":"document.pdf","file_data":"data:application/pdf;base64,JVBER"}},)"
            R"({"type":"file","file":{"filename":"document.pdf","file_data":"https://x.test/a.pdf"}}]}],"stream":false})");

  // Stream options follow the operation, never the request's own flag.
  CompletionRequest flagged = hello("a/b");
  flagged.stream = true;
  EXPECT_EQ(OpenRouterProvider::request_body(flagged, false),
            R"({"model":"a/b","messages":[{"role":"user","content":"Hi"}],"stream":false})");
}

// The family's request sends images and documents where the provider's record says its service
// takes them; what it does not take the front check has refused before (request_content_test).
TEST(OpenAIFamilyRequest, ContentGoesWhereTheRecordTakesIt) {
  const CompletionRequest request =
      chat("m", {Message::user_with_content(
                    {ContentBlock::text("see"), ContentBlock::image_url("https://x.test/a.png"), ContentBlock::pdf("JVBER"),
                     ContentBlock::Document{{DocumentSource::Url{"https://x.test/a.pdf"}}, std::nullopt}})});
  constexpr const char* kText = R"({"type":"text","text":"see"})";
  constexpr const char* kImage = R"({"type":"image_url","image_url":{"url":"https://x.test/a.png"}})";
  constexpr const char* kData =
      R"({"type":"file","file":{"filename":"document.pdf","file_data":"data:application/pdf;base64,JVBER"}})";
  constexpr const char* kUrl = R"({"type":"file","file":{"filename":"document.pdf","file_data":"https://x.test/a.pdf"}})";
  struct Case {
    const char* name;
    ProviderRecord record;
    std::string content;
  };
  const Case cases[] = {
      {"text alone", {}, R"("see")"},
      {"images", {.vision = true}, std::string("[") + kText + "," + kImage + "]"},
      {"documents by their data", {.documents = true}, std::string("[") + kText + "," + kData + "]"},
      {"documents by URL too", {.vision = true, .documents = true, .documents_by_url = true},
       std::string("[") + kText + "," + kImage + "," + kData + "," + kUrl + "]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write(openai_family::chat_request(request, std::nullopt, false, c.record)),
              R"({"model":"m","messages":[{"role":"user","content":)" + c.content + R"(}],"stream":false})")
        << c.name;
  }
}

TEST(OpenAIFamilyRequest, StreamOptionsFollowTheOperation) {
  using BodyOf = std::function<std::string(const CompletionRequest&, bool)>;
  auto together = OpenAICompatibleProvider::create(compatible_service("together"), "k");
  ASSERT_TRUE(together.ok());
  struct Case {
    const char* provider;
    BodyOf body;
  };
  const Case cases[] = {
      {"openai", [](const CompletionRequest& r, bool s) { return test_support::planned_body(test_support::openai(), r, s); }},
      {"azure", [p = azure_deployment("d")](const CompletionRequest& r, bool s) { return test_support::planned_body(*p, r, s); }},
      {"openrouter", &OpenRouterProvider::request_body},
      {"compatible", [p = *together](const CompletionRequest& r, bool s) { return test_support::planned_body(*p, r, s); }},
  };
  for (const Case& c : cases) {
    for (bool flag : {false, true}) {
      CompletionRequest request = hello("a/b");
      request.stream = flag;  // the request's own flag never decides
      const Json plain = Json::parse(c.body(request, false));
      EXPECT_EQ(plain.at("stream"), false) << c.provider;
      EXPECT_FALSE(plain.contains("stream_options")) << c.provider << " flag " << flag;
      const Json streamed = Json::parse(c.body(request, true));
      EXPECT_EQ(streamed.at("stream"), true) << c.provider;
      EXPECT_EQ(streamed.value("stream_options", Json()), (Json{{"include_usage", true}})) << c.provider;
    }
  }
}
