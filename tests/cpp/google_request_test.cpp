// What the Gemini API and Vertex AI providers put on the wire: request bodies byte for byte, the
// endpoint URLs, and the settings refused before they can form a host or a path.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "auth/google/token_source.hpp"
#include "core/log.hpp"
#include "providers/chat/google.hpp"
#include "providers/chat/vertex.hpp"
#include "planned_support.hpp"

namespace vantor {
namespace {

// A schema of the kinds only full JSON Schema takes; its text is the byte order the writer keeps.
constexpr std::string_view kFullSchemaText =
    R"({"$defs":{"color":{"enum":["red","blue"],"type":"string"}},"additionalProperties":false,)"
    R"("properties":{"color":{"$ref":"#/$defs/color"},"kind":{"const":"paint"},"note":{"type":["string","null"]}},)"
    R"("type":"object"})";
const JsonValue kFullSchema = JsonValue::parse(kFullSchemaText);

const JsonValue kWeatherSchema = JsonValue::parse(R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})");

struct BodyCase {
  std::string name;
  std::function<CompletionRequest()> request;
  std::string gemini;  // the Gemini API body; the Vertex body is the same unless `vertex` is set
  std::string vertex = {};
};

CompletionRequest hello() { return CompletionRequest("gemini-test", {Message::user("Hi")}); }

constexpr std::string_view kHello = R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}])";

std::string with_hello(std::string_view rest) { return std::string(kHello) + std::string(rest); }

std::vector<BodyCase> body_cases() {
  return {
      {"nothing but a message: the generation config is still sent", hello, with_hello(R"(,"generationConfig":{}})")},
      {"no messages", [] { return CompletionRequest("m", {}); }, R"({"contents":[],"generationConfig":{}})"},
      {"sampling, limit and stop sequences in declared order",
       [] {
         CompletionRequest request = hello();
         request.with_max_tokens(1024).with_temperature(0.7f).with_top_p(1.0f).with_stop_sequences({"END"});
         return request;
       },
       with_hello(R"(,"generationConfig":{"temperature":0.7,"topP":1.0,"maxOutputTokens":1024,"stopSequences":["END"]}})")},
      {"roles: system and user are user turns, assistant is model; the system text stands apart",
       [] {
         CompletionRequest request("m", {Message::system("S"), Message::user("U"), Message::assistant("A")});
         request.with_system("P");
         return request;
       },
       R"({"contents":[{"role":"user","parts":[{"text":"S"}]},{"role":"user","parts":[{"text":"U"}]},)"
       R"({"role":"model","parts":[{"text":"A"}]}],"generationConfig":{},"systemInstruction":{"parts":[{"text":"P"}]}})"},
      {"images, documents with their media type, cached text as text; messages left with no part go",
       [] {
         return CompletionRequest(
             "m", {Message::user_with_content({ContentBlock::thinking("t")}),
                   Message::user_with_content({ContentBlock::pdf("JVBER"), ContentBlock::text("Summarise")}),
                   Message::user_with_content({ContentBlock::image("image/png", "iVBOR"), ContentBlock::text_cached("c")}),
                   Message::user_with_content({ContentBlock::image_url("gs://bucket/cat.png"),
                                               ContentBlock::Document{{DocumentSource::Url{"gs://bucket/a.pdf"}}}}),
                   Message{Role::User, {}}});
       },
       R"({"contents":[{"role":"user","parts":[{"inlineData":{"mimeType":"application/pdf","data":"JVBER"}},)"
       R"({"text":"Summarise"}]},)"
       R"({"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"iVBOR"}},{"text":"c"}]},)"
       R"({"role":"user","parts":[{"fileData":{"fileUri":"gs://bucket/cat.png"}},{"fileData":{"fileUri":"gs://bucket/a.pdf"}}]}],)"
       R"("generationConfig":{}})"},
      {"an empty text gives no part (the service refuses one), unless it carries a signature",
       [] {
         return CompletionRequest(
             "m", {Message::user_with_content({ContentBlock::text(""), ContentBlock::text("Hi")}),
                   Message::assistant_with_content(
                       {ContentBlock::text(""), ContentBlock::tool_use("c1", "a", JsonValue::object(), "c2ln")}),
                   Message::assistant_with_content({ContentBlock::text("", "c2lnLXRleHQ=")}),
                   Message::user_with_content({ContentBlock::text_cached("")})});
       },
       R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]},)"
       R"({"role":"model","parts":[{"functionCall":{"name":"a","args":{}},"thoughtSignature":"c2ln"}]},)"
       R"({"role":"model","parts":[{"text":"","thoughtSignature":"c2lnLXRleHQ="}]}],"generationConfig":{}})"},
      {"a tool result answers the function of its tool use, by name",
       [] {
         return CompletionRequest(
             "m", {Message::user("Weather?"),
                   Message::assistant_with_content(
                       {ContentBlock::tool_use("call-1", "get_weather", JsonValue::parse(R"({"city":"Oslo"})"))}),
                   Message::tool_results({ContentBlock::tool_result("call-1", "42", false),
                                          ContentBlock::tool_result("unknown-id", "oops", true)})});
       },
       R"({"contents":[{"role":"user","parts":[{"text":"Weather?"}]},)"
       R"({"role":"model","parts":[{"functionCall":{"name":"get_weather","args":{"city":"Oslo"}},)"
       R"("thoughtSignature":"skip_thought_signature_validator"}]},)"
       R"({"role":"user","parts":[{"functionResponse":{"name":"get_weather","response":{"is_error":false,"result":"42"}}},)"
       R"({"functionResponse":{"name":"unknown-id","response":{"is_error":true,"result":"oops"}}}]}],"generationConfig":{}})"},
      {"tools: one entry with every declaration; schema keys in byte order",
       [] {
         return hello().with_tools({ToolDefinition{"get_weather", "Weather of a city", kWeatherSchema},
                                    ToolDefinition{"now", "", JsonValue::object()}});
       },
       with_hello(R"(,"generationConfig":{},"tools":[{"functionDeclarations":[{"name":"get_weather",)"
                  R"("description":"Weather of a city","parametersJsonSchema":{"properties":{"city":{"type":"string"}},)"
                  R"("required":["city"],"type":"object"}},{"name":"now","description":"","parametersJsonSchema":{}}]}]})")},
      {"full JSON Schema travels as it is: additionalProperties, $defs and $ref, const, type lists",
       [] {
         return hello()
             .with_tools({ToolDefinition{"pick", "Pick one", kFullSchema}})
             .with_json_schema("choice", kFullSchema);
       },
       with_hello(R"(,"generationConfig":{"responseMimeType":"application/json","responseJsonSchema":)" +
                  std::string(kFullSchemaText) +
                  R"(},"tools":[{"functionDeclarations":[{"name":"pick","description":"Pick one",)"
                  R"("parametersJsonSchema":)" + std::string(kFullSchemaText) + "}]}]}")},
      {"tools given as an empty list", [] { return hello().with_tools({}); },
       with_hello(R"(,"generationConfig":{},"tools":[{"functionDeclarations":[]}]})")},
      {"JSON object output", [] { return hello().with_json_output(); },
       with_hello(R"(,"generationConfig":{"responseMimeType":"application/json"}})")},
      {"JSON schema output: the schema alone",
       [] { return hello().with_json_schema("weather", kWeatherSchema); },
       with_hello(R"(,"generationConfig":{"responseMimeType":"application/json","responseJsonSchema":)"
                  R"({"properties":{"city":{"type":"string"}},"required":["city"],"type":"object"}}})")},
      {"text output asks for nothing", [] { return hello().with_response_format(StructuredOutput::text()); },
       with_hello(R"(,"generationConfig":{}})")},
      {"thinking with a budget goes in the generation config; on a budget model the budget wins over the effort",
       [] {
         return CompletionRequest("gemini-2.5-flash", {Message::user("Hi")})
             .with_thinking_config(ThinkingConfig::with_effort_and_budget(ThinkingEffort::Low, 10));
       },
       with_hello(R"(,"generationConfig":{"thinkingConfig":{"thinkingBudget":10,"includeThoughts":true}}})")},
      {"thinking by effort alone is a level, its thoughts left out of the answer",
       [] {
         ThinkingConfig thinking = ThinkingConfig::with_effort(ThinkingEffort::High);
         thinking.exclude_from_response = true;
         return hello().with_max_tokens(64).with_thinking_config(thinking);
       },
       with_hello(R"(,"generationConfig":{"maxOutputTokens":64,"thinkingConfig":{"thinkingLevel":"HIGH"}}})")},
      {"the levels of the efforts",
       [] {
         return CompletionRequest("m", {}).with_thinking_config(ThinkingConfig::with_effort(ThinkingEffort::Max));
       },
       R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingLevel":"HIGH","includeThoughts":true}}})"},
      {"medium effort",
       [] {
         return CompletionRequest("m", {}).with_thinking_config(ThinkingConfig::with_effort(ThinkingEffort::Medium));
       },
       R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingLevel":"MEDIUM","includeThoughts":true}}})"},
      {"low effort",
       [] { return CompletionRequest("m", {}).with_thinking_config(ThinkingConfig::with_effort(ThinkingEffort::Low)); },
       R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingLevel":"LOW","includeThoughts":true}}})"},
      {"signatures go back on the parts they came with; signed thoughts as thoughts",
       [] {
         return CompletionRequest(
             "m", {Message::user("Weather?"),
                   Message::assistant_with_content(
                       {ContentBlock::thinking("Look it up", "c2lnLXRob3VnaHQ="), ContentBlock::thinking("unsigned"),
                        ContentBlock::redacted_thinking("ZGF0YQ=="),
                        ContentBlock::tool_use("c1", "get_weather", JsonValue::parse(R"({"city":"Oslo"})"), "c2lnLWNhbGw="),
                        ContentBlock::tool_use("c2", "get_weather", JsonValue::parse(R"({"city":"Rome"})"))}),
                   Message::tool_results({ContentBlock::tool_result("c1", "4"), ContentBlock::tool_result("c2", "20")}),
                   Message::assistant_with_content({ContentBlock::text("Cold and warm.", "c2lnLXRleHQ=")})});
       },
       R"({"contents":[{"role":"user","parts":[{"text":"Weather?"}]},{"role":"model","parts":[)"
       R"({"text":"Look it up","thought":true,"thoughtSignature":"c2lnLXRob3VnaHQ="},)"
       R"({"functionCall":{"name":"get_weather","args":{"city":"Oslo"}},"thoughtSignature":"c2lnLWNhbGw="},)"
       R"({"functionCall":{"name":"get_weather","args":{"city":"Rome"}}}]},)"
       R"({"role":"user","parts":[{"functionResponse":{"name":"get_weather","response":{"is_error":false,"result":"4"}}},)"
       R"({"functionResponse":{"name":"get_weather","response":{"is_error":false,"result":"20"}}}]},)"
       R"({"role":"model","parts":[{"text":"Cold and warm.","thoughtSignature":"c2lnLXRleHQ="}]}],"generationConfig":{}})"},
      {"only the first call of a turn without signatures gets the placeholder",
       [] {
         return CompletionRequest(
             "m", {Message::assistant_with_content(
                      {ContentBlock::text("Checking"), ContentBlock::tool_use("c1", "a", JsonValue::object()),
                       ContentBlock::tool_use("c2", "b", JsonValue::object())}),
                   Message::user_with_content({ContentBlock::tool_use("c3", "c", JsonValue::object())})});
       },
       R"({"contents":[{"role":"model","parts":[{"text":"Checking"},)"
       R"({"functionCall":{"name":"a","args":{}},"thoughtSignature":"skip_thought_signature_validator"},)"
       R"({"functionCall":{"name":"b","args":{}}}]},)"
       R"({"role":"user","parts":[{"functionCall":{"name":"c","args":{}}}]}],"generationConfig":{}})"},
      {"thinking turned off sends nothing to a model without a way to turn it off",
       [] { return hello().without_thinking(); }, with_hello(R"(,"generationConfig":{}})")},
      {"thinking turned off on Gemini 2.5 Flash is a budget of 0",
       [] { return CompletionRequest("gemini-2.5-flash-lite", {}).without_thinking(); },
       R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})"},
      {"a model path names its family too",
       [] { return CompletionRequest("models/gemini-2.5-flash", {}).without_thinking(); },
       R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})"},
      {"Gemini 2.5 Pro always thinks, and refuses a budget of 0: nothing is sent",
       [] { return CompletionRequest("gemini-2.5-pro", {}).without_thinking(); },
       R"({"contents":[],"generationConfig":{}})"},
      {"what neither service takes: prediction, caching marks, the stream flag; extra fields go last",
       [] {
         CompletionRequest request = hello().with_prediction("p").with_extra(JsonValue::parse(R"({"x":1})"));
         request.with_system("S").with_system_caching().with_streaming();
         return request;
       },
       with_hello(R"(,"generationConfig":{},"systemInstruction":{"parts":[{"text":"S"}]},"x":1})")},
      {"text is escaped; non-ASCII travels as UTF-8",
       [] { return CompletionRequest("m", {Message::user("a\n\"b\"\x01 \xc3\xa9")}); },
       R"({"contents":[{"role":"user","parts":[{"text":"a\n\"b\"\u0001 )" "\xc3\xa9" R"("}]}],"generationConfig":{}})"},
  };
}

TEST(GoogleRequest, BodiesByteForByte) {
  for (const BodyCase& c : body_cases()) {
    const CompletionRequest request = c.request();
    EXPECT_EQ(test_support::planned_body(test_support::google(), request), c.gemini) << c.name;
    EXPECT_EQ(test_support::planned_body(test_support::vertex(), request), c.vertex.empty() ? c.gemini : c.vertex) << c.name;
  }
}

// The body of a request without messages whose generation config holds only the thinking
// configuration `config` (empty: none).
std::string body_with_thinking_config(std::string_view config) {
  const std::string member = config.empty() ? "" : R"("thinkingConfig":)" + std::string(config);
  return R"({"contents":[],"generationConfig":{)" + member + "}}";
}

// without_thinking() as each model's version and variant take it: a budget of 0, the level
// MINIMAL, or nothing, with a note where the model goes on thinking.
TEST(GoogleRequest, EachModelIsToldNotToThinkAsItTakes) {
  struct Case {
    std::string model;
    std::string thinking_config;  // empty: none sent
    bool noted;
  };
  const std::vector<Case> cases = {
      {"gemini-2.5-flash", R"({"thinkingBudget":0})", false},
      {"gemini-2.5-flash-lite", R"({"thinkingBudget":0})", false},
      {"models/gemini-2.5-flash", R"({"thinkingBudget":0})", false},
      {"gemini-3-flash-preview", R"({"thinkingLevel":"MINIMAL"})", false},
      {"gemini-3.5-flash", R"({"thinkingLevel":"MINIMAL"})", false},
      {"publishers/google/models/gemini-3.6-flash", R"({"thinkingLevel":"MINIMAL"})", false},
      {"gemini-3.1-flash-lite", R"({"thinkingLevel":"MINIMAL"})", false},
      {"gemini-3.5-flash-lite", R"({"thinkingLevel":"MINIMAL"})", false},
      {"gemini-3.7-flash", "", true},
      {"GEMINI-3.8-FLASH", "", true},
      {"gemini-3.8-flash-cyber", "", true},
      {"gemini-2.5-pro", "", true},
      {"gemini-3.1-pro-preview", "", true},
      // A newer version takes its variant's latest row, an alias the latest row of its variant,
      // a variant no row knows Google's newest rules.
      {"gemini-3.9-flash", "", true},
      {"gemini-4.2-flash-lite", R"({"thinkingLevel":"MINIMAL"})", false},
      {"gemini-flash-lite-latest", R"({"thinkingLevel":"MINIMAL"})", false},
      {"gemini-pro-latest", "", true},
      {"gemini-4-argon", "", true},
      // Models before thinking think only when asked: nothing to turn off.
      {"gemini-2.0-flash", "", false},
      {"gemini-1.5-pro", "", false},
  };
  for (const Case& c : cases) {
    int notes = 0;
    log::set_sink([&notes](const log::Event& event) { notes += event.target == "vantor::providers"; });
    CompletionRequest request(c.model, {});
    request.without_thinking();
    EXPECT_EQ(test_support::planned_body(test_support::google(), request), body_with_thinking_config(c.thinking_config)) << c.model;
    EXPECT_EQ(test_support::planned_body(test_support::vertex(), request), body_with_thinking_config(c.thinking_config)) << c.model;
    log::set_sink({});
    EXPECT_EQ(notes, c.noted ? 2 : 0) << c.model;
  }
}

// What a model was found to refuse corrects its plan by Google's one list: levels refused, a
// budget (and stopping by a budget of 0); a level refused, the next the model takes (with MINIMAL,
// no way to stop); stopping refused, no setting.
TEST(GoogleRequest, ARefusedThinkingSettingCorrectsThePlan) {
  struct Case {
    std::string model;
    std::optional<ThinkingEffort> effort;  // none: thinking off
    Refusal refused;
    std::string thinking_config;  // empty: none sent
  };
  const std::vector<Case> cases = {
      {"gemini-3-flash-preview", ThinkingEffort::Medium, {"thinkingLevel", {}, {}},
       R"({"thinkingBudget":8192,"includeThoughts":true})"},
      {"gemini-3-flash-preview", std::nullopt, {"thinkingLevel", {}, {}}, R"({"thinkingBudget":0})"},
      {"gemini-3-flash-preview", ThinkingEffort::Max, {"thinkingLevel", {}, {}},
       R"({"thinkingBudget":24576,"includeThoughts":true})"},
      {"gemini-3.1-pro-preview", ThinkingEffort::Medium, {"thinkingLevel", {}, "MEDIUM"},
       R"({"thinkingLevel":"HIGH","includeThoughts":true})"},
      {"gemini-3.5-flash", std::nullopt, {"thinkingLevel", {}, "MINIMAL"}, ""},
      {"gemini-3.5-flash", ThinkingEffort::Low, {"thinkingLevel", {}, "MINIMAL"},
       R"({"thinkingLevel":"LOW","includeThoughts":true})"},
      {"gemini-2.5-flash", std::nullopt, {"thinking", {}, "off"}, ""},
      {"gemini-3.5-flash", std::nullopt, {"thinking", {}, "off"}, ""},
  };
  for (const Case& c : cases) {
    CompletionRequest request(c.model, {});
    if (c.effort) {
      request.with_thinking_effort(*c.effort);
    } else {
      request.without_thinking();
    }
    const std::span<const Refusal> refused(&c.refused, 1);
    EXPECT_EQ(test_support::google().body(request, test_support::google().plan(request, refused), false).value(),
              body_with_thinking_config(c.thinking_config))
        << c.model;
    EXPECT_EQ(test_support::vertex().body(request, test_support::vertex().plan(request, refused), false).value(),
              body_with_thinking_config(c.thinking_config))
        << c.model;
  }
}

// How much to think, in the one form each model takes: a 2.5 model a budget within its range, a
// 3.x model one of its levels; every change to what the caller gave is noted.
TEST(GoogleRequest, EachModelIsToldHowMuchToThinkAsItTakes) {
  struct Case {
    std::string model;
    ThinkingConfig thinking;
    std::string thinking_config;
    bool noted;
  };
  const auto effort = ThinkingConfig::with_effort;
  const auto budget = [](std::uint32_t tokens) { return ThinkingConfig{ThinkingType::Enabled, tokens, std::nullopt, false}; };
  const auto level = [](std::string_view name) {
    return R"({"thinkingLevel":")" + std::string(name) + R"(","includeThoughts":true})";
  };
  const auto budget_of = [](std::uint32_t tokens) {
    return R"({"thinkingBudget":)" + std::to_string(tokens) + R"(,"includeThoughts":true})";
  };
  const std::vector<Case> cases = {
      // An effort on a 2.5 model is Google's budget for it (1K, 8K, 24K), Max the most the model takes.
      {"gemini-2.5-pro", effort(ThinkingEffort::Low), budget_of(1024), true},
      {"gemini-2.5-pro", effort(ThinkingEffort::High), budget_of(24576), true},
      {"gemini-2.5-pro", effort(ThinkingEffort::Max), budget_of(32768), true},
      {"gemini-2.5-flash", effort(ThinkingEffort::Medium), budget_of(8192), true},
      {"models/gemini-2.5-flash", effort(ThinkingEffort::Max), budget_of(24576), true},
      {"gemini-2.5-flash-lite", effort(ThinkingEffort::Max), budget_of(24576), true},
      {"gemini-2.5-flash", budget(2048), budget_of(2048), false},
      // A budget outside the model's range is held inside it, with a note.
      {"gemini-2.5-pro", budget(52428), budget_of(32768), true},
      {"gemini-2.5-pro", budget(64), budget_of(128), true},
      {"gemini-2.5-flash", budget(30000), budget_of(24576), true},
      {"gemini-2.5-flash-lite", budget(100), budget_of(512), true},
      {"gemini-2.5-flash", ThinkingConfig::with_effort_and_budget(ThinkingEffort::High, 4096), budget_of(4096), true},
      // A level a 3.x model lacks becomes the nearest it takes; 3 Pro takes LOW and HIGH alone.
      {"gemini-3-pro-preview", effort(ThinkingEffort::Low), level("LOW"), false},
      {"gemini-3-pro-preview", effort(ThinkingEffort::Medium), level("HIGH"), true},
      {"gemini-3.1-pro-preview", effort(ThinkingEffort::Medium), level("MEDIUM"), false},
      {"gemini-3-flash-preview", effort(ThinkingEffort::Medium), level("MEDIUM"), false},
      {"gemini-3.8-flash", effort(ThinkingEffort::Max), level("HIGH"), false},
      {"gemini-flash-latest", effort(ThinkingEffort::Medium), level("MEDIUM"), false},
      // A budget on a 3.x model is the least level that holds it, and an effort beside it wins.
      {"gemini-3.5-flash", budget(1024), level("LOW"), true},
      {"gemini-3.8-flash", budget(2048), level("MEDIUM"), true},
      {"gemini-3-pro-preview", budget(2048), level("HIGH"), true},
      {"gemini-3.5-flash-lite", ThinkingConfig::with_effort_and_budget(ThinkingEffort::High, 100), level("HIGH"), true},
      // A newer version takes its variant's latest row, a variant no row knows Google's newest rules.
      {"gemini-3.9-pro", effort(ThinkingEffort::Medium), level("MEDIUM"), false},
      {"gemini-4-argon", budget(30000), level("HIGH"), true},
      // Gemini 4 Hydrogen takes LOW, MEDIUM, HIGH (its default) and XHIGH (its developer guide):
      // Max asks for XHIGH there; Carbon and Argon keep HIGH, the most they take.
      {"gemini-4-hydrogen", effort(ThinkingEffort::Max), level("XHIGH"), false},
      {"gemini-4-hydrogen", effort(ThinkingEffort::High), level("HIGH"), false},
      {"gemini-4-carbon", effort(ThinkingEffort::Max), level("HIGH"), false},
      {"gemini-4-argon", effort(ThinkingEffort::Max), level("HIGH"), false},
      // A model from before thinking gets what the caller gave.
      {"gemini-2.0-flash", budget(2048), budget_of(2048), false},
  };
  for (const Case& c : cases) {
    int notes = 0;
    log::set_sink([&notes](const log::Event& event) { notes += event.target == "vantor::providers"; });
    const CompletionRequest request = CompletionRequest(c.model, {}).with_thinking_config(c.thinking);
    EXPECT_EQ(test_support::planned_body(test_support::google(), request), body_with_thinking_config(c.thinking_config)) << c.model;
    EXPECT_EQ(test_support::planned_body(test_support::vertex(), request), body_with_thinking_config(c.thinking_config)) << c.model;
    log::set_sink({});
    EXPECT_EQ(notes, c.noted ? 2 : 0) << c.model;
  }
}

// What a model was found to refuse is not sent to it again: a Gemini that refused every level is
// sent none, and one that refused to stop thinking is sent no budget of 0 when asked to think.
TEST(GoogleRequest, WhatAModelRefusedIsNotSentAgain) {
  struct Case {
    std::string model;
    std::vector<Refusal> refused;
    ThinkingConfig thinking;
    std::string thinking_config;
  };
  const std::vector<Case> cases = {
      {"gemini-3.1-pro-preview",
       {{"thinkingLevel", {}, "MEDIUM"}, {"thinkingLevel", {}, "HIGH"}, {"thinkingLevel", {}, "LOW"}},
       ThinkingConfig::with_effort(ThinkingEffort::Medium), R"({"includeThoughts":true})"},
      {"gemini-2.5-flash", {{"thinking", {}, "off"}}, ThinkingConfig{ThinkingType::Enabled, 0, std::nullopt, false},
       R"({"thinkingBudget":512,"includeThoughts":true})"},
  };
  for (const Case& c : cases) {
    const CompletionRequest request = CompletionRequest(c.model, {}).with_thinking_config(c.thinking);
    EXPECT_EQ(test_support::google().body(request, test_support::google().plan(request, c.refused), false).value(),
              body_with_thinking_config(c.thinking_config))
        << c.model;
  }
}

// Every model the Gemini API and Vertex AI list is told not to think as it takes, and a version
// neither names yet as its variant's latest.
TEST(GoogleRequest, EveryListedModelIsToldNotToThinkAsItTakes) {
  const std::string none;
  const std::string minimal = R"({"thinkingLevel":"MINIMAL"})";
  const std::map<std::string_view, std::string> expected = {
      {"gemini-3.8-flash", none},           {"gemini-3.7-flash", none},
      {"gemini-3.6-flash", minimal},        {"gemini-3.5-flash", minimal},
      {"gemini-3.5-flash-lite", minimal},   {"gemini-3.1-flash-lite", minimal},
      {"gemini-3.1-pro-preview", none},     {"gemini-3-flash-preview", minimal},
      {"gemini-2.5-flash-lite", R"({"thinkingBudget":0})"},
      {"gemini-pro-latest", none},          {"gemini-flash-latest", none},
      {"gemini-flash-lite-latest", minimal},
      {"gemini-3.9-flash-lite", minimal},   {"gemini-4.1-pro", none},  // not served yet
  };
  std::vector<std::string_view> listed(GoogleProvider::kRecord.models->begin(), GoogleProvider::kRecord.models->end());
  listed.insert(listed.end(), VertexProvider::kRecord.models->begin(), VertexProvider::kRecord.models->end());
  listed.insert(listed.end(), {"gemini-3.9-flash-lite", "gemini-4.1-pro"});
  for (std::string_view model : listed) {
    const auto found = expected.find(model);
    ASSERT_NE(found, expected.end()) << model << ": no expected form";
    CompletionRequest request{std::string(model), {}};
    EXPECT_EQ(test_support::planned_body(test_support::google(), request.without_thinking()), body_with_thinking_config(found->second))
        << model;
  }
}

TEST(GoogleRequest, GeminiUrlsCarryTheModelAsOneSegmentAndNoKey) {
  struct Case {
    std::optional<std::string> base_url;
    std::string model;
    std::string method;
    std::string url;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "gemini-1.5-pro", "generateContent",
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-pro:generateContent"},
      {std::nullopt, "gemini-pro", "streamGenerateContent",
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:streamGenerateContent"},
      {"https://proxy.example/v1beta", "gemini-pro", "generateContent",
       "https://proxy.example/v1beta/models/gemini-pro:generateContent"},
      {"https://proxy.example/", "gemini-pro", "generateContent", "https://proxy.example//models/gemini-pro:generateContent"},
      {std::nullopt, "../../files?key=x#y", "generateContent",
       "https://generativelanguage.googleapis.com/v1beta/models/..%2F..%2Ffiles%3Fkey%3Dx%23y:generateContent"},
      {std::nullopt, "..", "generateContent", "https://generativelanguage.googleapis.com/v1beta/models/%2E%2E:generateContent"},
  };
  for (const Case& c : cases) {
    ProviderConfig config;
    config.api_key = "secret-key";
    config.base_url = c.base_url;
    Result<std::shared_ptr<GoogleProvider>> provider = GoogleProvider::create(config);
    ASSERT_TRUE(provider) << provider.error().to_string();
    EXPECT_EQ((*provider)->method_url(c.model, c.method), c.url) << c.model;
  }
}

TEST(GoogleRequest, GeminiConstructionRefusesBadSettingsOnly) {
  ProviderConfig keyless;
  EXPECT_TRUE(GoogleProvider::create(keyless)) << "a missing key fails the calls, not the construction";
  ProviderConfig bad_key;
  bad_key.api_key = "key\n";
  Result<std::shared_ptr<GoogleProvider>> refused = GoogleProvider::create(bad_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Provider configuration error: Invalid API key format");
  ProviderConfig file_url;
  file_url.base_url = "file:///etc/passwd";
  EXPECT_FALSE(GoogleProvider::create(file_url));

  using Key = std::optional<std::string>;
  auto key_from = [](Key google, Key gemini) {
    Result<std::shared_ptr<GoogleProvider>> provider =
        GoogleProvider::from_env([&](std::string_view name) -> Key {
          return name == "GOOGLE_API_KEY" ? google : name == "GEMINI_API_KEY" ? gemini : std::nullopt;
        });
    EXPECT_TRUE(provider);
    return provider ? (*provider)->config().api_key : Key("not made");
  };
  EXPECT_EQ(key_from("k", std::nullopt), Key("k"));
  EXPECT_EQ(key_from(std::nullopt, "g"), Key("g")) << "Google's own SDK reads GEMINI_API_KEY";
  EXPECT_EQ(key_from("k", "g"), Key("k"));
  EXPECT_EQ(key_from(std::nullopt, std::nullopt), std::nullopt);
}

class NoTokens final : public google_auth::TokenIssuer {
 public:
  Task<Result<google_auth::AccessToken>> issue() const override { co_return Error::authentication("no tokens here"); }
};

VertexConfig vertex_config(std::string project, std::string location) {
  VertexConfig config;
  config.project = std::move(project);
  config.location = std::move(location);
  config.token_source = std::make_shared<google_auth::TokenSource>(std::make_unique<NoTokens>());
  return config;
}

TEST(GoogleRequest, VertexUrlsByLocation) {
  struct Case {
    std::string project;
    std::string location;
    std::string model;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"p1-project", "europe-west4", "gemini-1.5-pro",
       "https://europe-west4-aiplatform.googleapis.com/v1/projects/p1-project/locations/europe-west4/publishers/google/"
       "models/gemini-1.5-pro:generateContent"},
      {"p1-project", "global", "gemini-2.0-flash",
       "https://aiplatform.googleapis.com/v1/projects/p1-project/locations/global/publishers/google/"
       "models/gemini-2.0-flash:generateContent"},
      {"123456789012", "us-central1", "a/b",
       "https://us-central1-aiplatform.googleapis.com/v1/projects/123456789012/locations/us-central1/publishers/google/"
       "models/a%2Fb:generateContent"},
      {"example.com:my-app", "us-central1", "",
       "https://us-central1-aiplatform.googleapis.com/v1/projects/example.com:my-app/locations/us-central1/"
       "publishers/google/models/:generateContent"},
  };
  for (const Case& c : cases) {
    Result<std::shared_ptr<VertexProvider>> provider = VertexProvider::create(vertex_config(c.project, c.location));
    ASSERT_TRUE(provider) << provider.error().to_string();
    EXPECT_EQ((*provider)->method_url(c.model, "generateContent"), c.url);
  }
}

TEST(GoogleRequest, VertexRefusesLocationsAndProjectsThatWouldReshapeTheUrl) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"p1-project", "evil.com/x"}, {"p1-project", "attacker.example#"}, {"p1-project", ""},
      {"p1-project", "us-central1."}, {"p1/../../x", "us-central1"},   {"p1-project?a=", "us-central1"},
      {"", "us-central1"},           {"Upper-Case1", "us-central1"},   {"proj-", "us-central1"},
      {"short", "us-central1"},      {":my-app", "us-central1"},       {"exa mple.com:my-app", "us-central1"},
  };
  for (const auto& [project, location] : refused) {
    Result<std::shared_ptr<VertexProvider>> provider = VertexProvider::create(vertex_config(project, location));
    ASSERT_FALSE(provider) << project << " / " << location;
    EXPECT_EQ(provider.error().kind(), ErrorKind::Configuration);
  }
  VertexConfig without_credentials = vertex_config("p1-project", "us-central1");
  without_credentials.token_source.reset();
  EXPECT_FALSE(VertexProvider::create(std::move(without_credentials)));
}

TEST(GoogleRequest, VertexDefaultModelIsTheConfiguredOne) {
  Result<std::shared_ptr<VertexProvider>> plain = VertexProvider::create(vertex_config("p1-project", "us-central1"));
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->default_model(), std::optional<std::string_view>("gemini-3.8-flash"));
  VertexConfig config = vertex_config("p1-project", "us-central1");
  config.model = "gemini-2.0-pro";
  Result<std::shared_ptr<VertexProvider>> chosen = VertexProvider::create(std::move(config));
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)->default_model(), std::optional<std::string_view>("gemini-2.0-pro"));
  EXPECT_EQ((*chosen)->config().timeout, std::chrono::seconds(300));
}

}  // namespace
}  // namespace vantor
