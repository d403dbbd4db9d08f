// What each OpenAI-style model is sent by its maker's table: OpenAI's, Azure's deployments' and
// xAI's models.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "client_log_capture.hpp"
#include "providers/chat/azure.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_compatible.hpp"
#include "providers/chat/openai_profile.hpp"
#include "registry_support.hpp"
#include "planned_support.hpp"

using namespace vantor;
using Json = nlohmann::json;

namespace {

using openai_profile::ChatTools;
using openai_profile::ModelRules;

CompletionRequest hello(std::string model) { return CompletionRequest(std::move(model), {Message::user("Hi")}); }

// The rules in a line a table can hold.
std::string summary(const ModelRules& rules) {
  std::string out = rules.tokens == openai_profile::TokenField::MaxTokens ? "max_tokens" : "max_completion_tokens";
  if (rules.sampling) out += " sampling";
  if (rules.takes_values()) {
    out += ' ';
    for (std::string_view value : rules.values) {
      if (!value.empty()) out += (out.back() == ' ' ? "" : "/") + std::string(value);
    }
  } else if (rules.takes_effort()) {
    out += " " + std::string(rules.responses.lowest) + ".." + std::string(rules.responses.highest);
  }
  if (rules.chat.lowest != rules.responses.lowest) out += " chat:" + std::string(rules.chat.lowest) + "..";
  if (rules.chat.highest != rules.responses.highest) out += " chat.." + std::string(rules.chat.highest);
  if (rules.tools == ChatTools::WithoutReasoning) out += " tools-without-reasoning";
  if (rules.tools == ChatTools::Never) out += " tools-on-responses";
  if (!rules.stop) out += " no-stop";
  if (rules.responses_only) out += " responses-only";
  if (!rules.off_as_lowest) out += " off-sends-nothing";
  if (rules.sampling_without_reasoning) out += " sampling-without-reasoning";
  if (rules.reasons_unasked) out += " reasons-unasked";
  return out;
}

struct Expected {
  const char* model;
  const char* rules;
};

constexpr const char* kBefore = "max_tokens sampling";
constexpr const char* kGpt61 = "max_completion_tokens low..max tools-on-responses";
// GPT-6 Sol and Luna, 6.1 Terra: "When reasoning effort is not none, remove temperature, top_p,
// and top_logprobs" (the deployment checklist); 6.1 Terra takes none..max (its model page); 6.1
// Sol "goes up to xhigh" in Chat Completions ("use Responses for max", a provider's guide).
constexpr const char* kGpt6 =
    "max_completion_tokens none..max tools-without-reasoning sampling-without-reasoning reasons-unasked";
constexpr const char* kGpt56 = "max_completion_tokens none..max tools-without-reasoning";
constexpr const char* kGpt55 = "max_completion_tokens none..xhigh tools-without-reasoning";
constexpr const char* kGpt54 =
    "max_completion_tokens none..xhigh tools-without-reasoning no-stop sampling-without-reasoning";
constexpr const char* kPro = "max_completion_tokens medium..xhigh no-stop responses-only off-sends-nothing";
constexpr const char* kAstra = "max_completion_tokens low..max chat..xhigh tools-on-responses no-stop";
constexpr const char* kGpt5 = "max_completion_tokens minimal..high no-stop";
constexpr const char* kGrok46 = "max_tokens sampling low..xhigh no-stop";

// Every listed model has its line here, so a model added to a list is added here too.
void expect_list(ModelList models, const std::vector<Expected>& expected, const char* provider,
                 const openai_profile::ModelTable& table) {
  for (std::string_view model : models) {
    const auto found = std::find_if(expected.begin(), expected.end(), [model](const Expected& e) { return e.model == model; });
    ASSERT_NE(found, expected.end()) << provider << " lists " << model << " with no expected rules";
    EXPECT_EQ(summary(openai_profile::rules_for(table, model)), found->rules) << provider << " " << model;
  }
}

bool listed(ModelList models, std::string_view model) {
  return std::find(models.begin(), models.end(), model) != models.end();
}

}  // namespace

// Each provider's list against the profile its table gives, and a newer version and an unknown
// family of each maker: what the newest models take.
TEST(OpenAIProfile, TheModelListsHaveTheRulesOfTheirRows) {
  const std::vector<Expected> openai = {
      {"gpt-6.2-sol", kGpt61},
      {"gpt-6.2-astra", kAstra},  // its variant's row, not the family's newer generic one
      {"gpt-6.1-sol", "max_completion_tokens low..max chat..xhigh tools-on-responses"},
      {"gpt-6.1-terra",
       "max_completion_tokens none..max tools-on-responses sampling-without-reasoning reasons-unasked"},
      {"gpt-6-sol", kGpt6},
      {"gpt-6-luna", kGpt6},
      {"gpt-6-astra", kAstra},
      {"gpt-5.6-sol", kGpt56},
      {"gpt-5.6-terra", kGpt56},
      {"gpt-5.6-luna", kGpt56},
      {"gpt-5.5", kGpt55},
      {"gpt-5.4", kGpt54},
      {"gpt-5.4-mini", kGpt54},
      {"gpt-5.4-nano", kGpt54},
      {"gpt-5.2", "max_completion_tokens none..xhigh no-stop sampling-without-reasoning"},
      {"gpt-5.2-pro", kPro},
      {"gpt-5.1", "max_completion_tokens none..high no-stop sampling-without-reasoning"},
      {"gpt-5", kGpt5},
      {"gpt-5-mini", kGpt5},
      {"gpt-5-nano", kGpt5},
      {"gpt-4.1", kBefore},
      {"gpt-4.1-mini", kBefore},
      {"gpt-4.1-nano", kBefore},
      {"gpt-4o", kBefore},
      {"gpt-4o-mini", kBefore},
      {"gpt-4o-realtime-preview", kBefore},
      {"gpt-4o-transcribe", kBefore},
      {"gpt-4-turbo", kBefore},
      {"gpt-4", kBefore},
      {"gpt-35-turbo", kBefore},
      {"gpt-35-turbo-16k", kBefore},
      // Not listed: a newer version, an unknown family, the forms of today's ids.
      {"gpt-7", kGpt61},
      {"gpt-6.5-astra", kAstra},
      {"gpt-6.5-nova", kGpt61},  // an unknown variant of a newer version
      {"gpt-5.4-pro", kPro},
      {"gpt-5.5-pro", kPro},
      {"gpt-5-pro", "max_completion_tokens high..high no-stop responses-only off-sends-nothing"},
      {"gpt-5.2-chat-latest", "max_completion_tokens none..xhigh no-stop"},
      {"nova-1", kGpt61},
      {"o5", "max_completion_tokens low..high"},
      {"gpt-5.3-codex", "max_completion_tokens none..xhigh no-stop responses-only sampling-without-reasoning"},
      {"gpt-5-codex", "max_completion_tokens minimal..high no-stop responses-only"},
      {"gpt-5.1-codex-max", "max_completion_tokens none..xhigh no-stop responses-only"},
      {"codex-mini-latest", "max_completion_tokens low..max tools-on-responses responses-only"},
      {"ft:gpt-5-mini:acme:image-captions:id", kGpt5},
      {"gpt-image-1", kBefore},
      {"o1-preview", "max_completion_tokens"},
      {"o3-preview", "max_completion_tokens low..high"},
      {"o1-mini", "max_completion_tokens"},
      {"o4-mini", "max_completion_tokens low..high"},
  };
  ASSERT_TRUE(OpenAIProvider::kRecord.models);
  ASSERT_TRUE(AzureProvider::kRecord.models);
  expect_list(*OpenAIProvider::kRecord.models, openai, "openai", openai_profile::kOpenAIModels);
  expect_list(*AzureProvider::kRecord.models, openai, "azure", openai_profile::kOpenAIModels);
  for (const Expected& e : openai) {
    EXPECT_EQ(summary(openai_profile::rules_for(openai_profile::kOpenAIModels, e.model)), e.rules) << e.model;
  }
  // The defaults are models still served.
  EXPECT_TRUE(listed(*OpenAIProvider::kRecord.models, *OpenAIProvider::kRecord.default_model));
  EXPECT_TRUE(listed(*AzureProvider::kRecord.models, *AzureProvider::kRecord.default_model));

  const CompatibleService& xai = compatible_service("xai");
  ASSERT_TRUE(xai.record.models && xai.models);
  const std::vector<Expected> grok = {
      {"grok-4.7", kGrok46},
      {"grok-4.6", kGrok46},
      {"grok-4.5", "max_tokens sampling low..high no-stop"},
      {"grok-4.3", "max_tokens sampling none..high"},
      {"grok-4.20-reasoning", "max_tokens sampling no-stop"},  // before 4.3, whatever its number reads
      {"grok-4.20-0309-reasoning", "max_tokens sampling no-stop"},
      {"grok-4.21", kGrok46},
      {"grok-4.20-non-reasoning", "max_tokens sampling"},
      {"grok-5", kGrok46},
      {"grok-4", "max_tokens sampling no-stop"},
      {"grok-3", "max_tokens sampling"},
      {"xyz-1", kGrok46},
  };
  expect_list(*xai.record.models, grok, "xai", *xai.models);
  for (const Expected& e : grok) EXPECT_EQ(summary(openai_profile::rules_for(*xai.models, e.model)), e.rules) << e.model;
  EXPECT_TRUE(listed(*xai.record.models, *xai.record.default_model));

  // The services that list no models: their default, a newer version and an unknown variant.
  const struct {
    const char* service;
    std::vector<Expected> models;
  } unlisted[] = {
      {"deepseek",
       {{"deepseek-v4-flash", "max_tokens sampling high..max"},
        {"deepseek-v4-pro", "max_tokens sampling high..max"},
        {"deepseek-v5", "max_tokens sampling high..max"},
        {"deepseek-chat", "max_tokens sampling"},
        {"deepseek-reasoner", "max_tokens sampling"},
        {"deepseek-v3", "max_tokens sampling"}}},
      {"groq",
       {{"openai/gpt-oss-120b", "max_tokens sampling low..high"},
        {"openai/gpt-oss-20b", "max_tokens sampling low..high"},
        {"qwen/qwen3-32b", "max_tokens sampling none/default"},
        {"llama-3.3-70b-versatile", "max_tokens sampling"}}},
      {"mistral",
       {{"mistral-small-2603", "max_tokens sampling none/high"},
        {"mistral-small-latest", "max_tokens sampling none/high"},
        {"mistral-medium-3-5", "max_tokens sampling none/high"},
        {"mistral-medium-3.5", "max_tokens sampling none/high"},  // the catalog's id of it
        {"Mistral-Medium-Latest", "max_tokens sampling none/high"},
        {"mistral-small-2409", "max_tokens sampling"},
        {"magistral-medium-latest", "max_tokens sampling"},
        {"mistral-large-latest", "max_tokens sampling"}}},
  };
  for (const auto& service : unlisted) {
    const CompatibleService& row = compatible_service(service.service);
    ASSERT_TRUE(row.models) << service.service;
    if (row.record.default_model) {
      EXPECT_NE(std::find_if(service.models.begin(), service.models.end(),
                             [&](const Expected& e) { return e.model == *row.record.default_model; }),
                service.models.end())
          << service.service;
    }
    for (const Expected& e : service.models) {
      EXPECT_EQ(summary(openai_profile::rules_for(*row.models, e.model)), e.rules) << service.service << " " << e.model;
    }
  }
}

// Stop sequences go only to the models that take them; the others go without, with a note.
TEST(OpenAIProfile, StopSequencesGoOnlyWhereTheModelTakesThem) {
  struct Case {
    const char* model;
    bool sent;
  };
  const Case cases[] = {
      {"gpt-5", false},   {"gpt-5-mini", false}, {"gpt-5.1", false},    {"gpt-5.2", false},
      {"gpt-5.4", false}, {"gpt-6-astra", false}, {"gpt-5.5", true},    {"gpt-5.6-sol", true},
      {"gpt-6-sol", true}, {"gpt-6.1-sol", true}, {"gpt-4o", true},     {"gpt-7", true},
  };
  for (const Case& c : cases) {
    CompletionRequest request = hello(c.model);
    request.with_stop_sequences({"END"});
    test_support::CapturedLog log;
    const Json body = Json::parse(test_support::planned_body(test_support::openai(), request, false));
    EXPECT_EQ(body.contains("stop"), c.sent) << c.model;
    const std::vector<std::string> lines = log.lines();
    if (c.sent) {
      EXPECT_TRUE(lines.empty()) << c.model;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.model;
      EXPECT_EQ(lines[0], std::string("WARN stop sequences left out: the model refuses them provider=openai model=") +
                              c.model);
    }
  }
}

// xAI's grok models by version: the effort each takes, stop where it is taken, the token limit
// and sampling as always.
TEST(OpenAIProfile, GrokModelsTakeTheirEffortAndStopByVersion) {
  struct Case {
    const char* model;
    std::optional<ThinkingConfig> thinking;
    const char* tail;  // the body after the messages
  };
  const ThinkingConfig off = ThinkingConfig::disabled();
  const ThinkingConfig low = ThinkingConfig::with_effort(ThinkingEffort::Low);
  const ThinkingConfig max = ThinkingConfig::with_effort(ThinkingEffort::Max);
  const Case cases[] = {
      {"grok-4.3", off, R"("max_tokens":64,"temperature":0.5,"stop":["END"],"stream":false,"reasoning_effort":"none"})"},
      {"grok-4.3", max, R"("max_tokens":64,"temperature":0.5,"stop":["END"],"stream":false,"reasoning_effort":"high"})"},
      {"grok-4.5", off, R"("max_tokens":64,"temperature":0.5,"stream":false,"reasoning_effort":"low"})"},
      {"grok-4.5", max, R"("max_tokens":64,"temperature":0.5,"stream":false,"reasoning_effort":"high"})"},
      {"grok-4.6", max, R"("max_tokens":64,"temperature":0.5,"stream":false,"reasoning_effort":"xhigh"})"},
      {"grok-4.6", std::nullopt, R"("max_tokens":64,"temperature":0.5,"stream":false})"},
      {"grok-5", low, R"("max_tokens":64,"temperature":0.5,"stream":false,"reasoning_effort":"low"})"},
      {"grok-3", low, R"("max_tokens":64,"temperature":0.5,"stop":["END"],"stream":false})"},
  };
  auto xai = OpenAICompatibleProvider::create(compatible_service("xai"), "k");
  ASSERT_TRUE(xai.ok());
  for (const Case& c : cases) {
    CompletionRequest request = hello(c.model);
    request.with_max_tokens(64).with_temperature(0.5f).with_stop_sequences({"END"});
    request.thinking = c.thinking;
    EXPECT_EQ(test_support::planned_body(*(*xai), request, false),
              std::string(R"({"model":")") + c.model + R"(","messages":[{"role":"user","content":"Hi"}],)" + c.tail)
        << c.model;
  }
  // Thinking a model cannot take is told, not dropped in silence.
  CompletionRequest request = hello("grok-3");
  request.with_thinking_effort(ThinkingEffort::High);
  test_support::CapturedLog log;
  test_support::planned_body(*(*xai), request, false);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARN thinking settings left out: the model takes no reasoning effort provider=xai "
                             "model=grok-3"}));
  // A service without a table sends what the caller wrote.
  auto together = OpenAICompatibleProvider::create(compatible_service("together"), "k");
  ASSERT_TRUE(together.ok());
  CompletionRequest plain = hello("grok-4.6");
  plain.with_stop_sequences({"END"}).with_thinking_effort(ThinkingEffort::High);
  EXPECT_TRUE(Json::parse(test_support::planned_body(*(*together), plain, false)).contains("stop"));
}

// What one call's profile sends of the thinking asked, by the model's rules as corrected by what
// its service refused, and what the call's notes say of it.
TEST(OpenAIProfile, EachCallsProfileSaysWhatBecameOfItsThinking) {
  const ThinkingConfig off = ThinkingConfig::disabled();
  const ThinkingConfig low = ThinkingConfig::with_effort(ThinkingEffort::Low);
  const ThinkingConfig high = ThinkingConfig::with_effort(ThinkingEffort::High);
  const ThinkingConfig max = ThinkingConfig::with_effort(ThinkingEffort::Max);
  struct Case {
    const char* name;
    const openai_profile::ModelTable& table;
    const char* model;
    std::vector<Refusal> refused;
    ThinkingConfig thinking;
    bool tools;
    std::optional<std::string> effort;
    openai_profile::Route route;
    std::string note;  // a part of the note; empty: none
    bool summary = false;
  };
  using openai_profile::Route;
  const auto& openai = openai_profile::kOpenAIModels;
  const auto& xai = *compatible_service("xai").models;
  const auto& mistral = *compatible_service("mistral").models;
  const auto& groq = *compatible_service("groq").models;
  const ThinkingConfig medium = ThinkingConfig::with_effort(ThinkingEffort::Medium);
  const Case cases[] = {
      {"pro: off sends nothing", openai, "gpt-5.2-pro", {}, off, false, std::nullopt, Route::Responses,
       "thinking left unset"},
      {"pro: low goes as medium", openai, "gpt-5.4-pro", {}, low, false, "medium", Route::Responses,
       R"(reasoning effort "low" sent as "medium")", true},
      {"gpt-5-pro takes high alone", openai, "gpt-5-pro", {}, max, false, "high", Route::Responses,
       R"(reasoning effort "max" sent as "high")", true},
      {"off where none is taken is said", openai, "gpt-6.1-sol", {}, off, false, "low", Route::ChatCompletions,
       R"(thinking off sent as reasoning effort "low")"},
      {"off on grok 4.6", xai, "grok-4.6", {}, off, false, "low", Route::ChatCompletions,
       R"(thinking off sent as reasoning effort "low")"},
      {"a lowered effort is said every call", openai, "gpt-5.2",
       {{"reasoning_effort", {"low", "medium", "high"}, "xhigh"}}, max, false, "high", Route::ChatCompletions,
       R"(reasoning effort "max" sent as "high")"},
      {"a refused value naming none taken steps past it", openai, "gpt-5.2", {{"reasoning_effort", {}, "xhigh"}}, max,
       false, "high", Route::ChatCompletions, R"(sent as "high")"},
      {"a refused lowest steps up", openai, "nova-1", {{"reasoning_effort", {}, "low"}}, off, false, "medium",
       Route::ChatCompletions, R"(thinking off sent as reasoning effort "medium")"},
      {"tools without reasoning, once none was refused, go by Responses", openai, "gpt-5.4",
       {{"reasoning_effort", {"low", "medium", "high", "xhigh"}, "none"}}, low, true, "low", Route::Responses, "", true},
      // Each route keeps what it was found to take: a Responses refusal moves no chat effort.
      {"a route keeps the efforts its own refusal named", openai, "gpt-6-astra",
       {{"reasoning_effort", {"low"}, "max"}, {"reasoning.effort", {"max"}, "xhigh"}}, high, false, "low",
       Route::ChatCompletions, R"(reasoning effort "high" sent as "low")"},
      {"a chat refusal naming medium, a Responses one naming none and minimal", openai, "gpt-5.2",
       {{"reasoning_effort", {"medium"}, "high"}, {"reasoning.effort", {"none", "minimal"}, "low"}}, high, false,
       "medium", Route::ChatCompletions, R"(reasoning effort "high" sent as "medium")"},
      {"corrections that leave no effort on chat completions send none", openai, "gpt-6-astra",
       {{"reasoning_effort", {}, ""}}, high, false, std::nullopt, Route::ChatCompletions,
       "thinking settings left out: the model takes no reasoning effort on this route"},
      {"a value refusal without its values never steps onto one refused before", openai, "gpt-5.2",
       {{"reasoning_effort", {}, "xhigh"}, {"reasoning_effort", {}, "high"}, {"reasoning.effort", {}, "none"}}, max,
       false, "medium", Route::ChatCompletions, R"(reasoning effort "max" sent as "medium")"},
      {"no effort, no summary", openai, "gpt-5.3-codex", {{"reasoning.effort", {}, ""}}, high, false, std::nullopt,
       Route::Responses, "thinking settings left out"},
      // Models that take separate values, not a range.
      {"mistral: off is none", mistral, "mistral-small-2603", {}, off, false, "none", Route::ChatCompletions, ""},
      {"mistral: high is high", mistral, "mistral-medium-latest", {}, high, false, "high", Route::ChatCompletions, ""},
      {"mistral: low goes as high", mistral, "mistral-small-latest", {}, low, false, "high", Route::ChatCompletions,
       R"(reasoning effort "low" sent as "high": the model takes only "none" and "high")"},
      {"mistral: max goes as high", mistral, "mistral-medium-3-5", {}, max, false, "high", Route::ChatCompletions,
       R"(reasoning effort "max" sent as "high")"},
      {"mistral: a model without an effort", mistral, "mistral-large-latest", {}, high, false, std::nullopt,
       Route::ChatCompletions, "thinking settings left out"},
      {"mistral: a refused none, naming what is taken", mistral, "mistral-small-2603",
       {{"reasoning_effort", {"high"}, "none"}}, off, false, std::nullopt, Route::ChatCompletions,
       "thinking left unset"},
      {"mistral: a refused high naming nothing", mistral, "mistral-small-2603", {{"reasoning_effort", {}, "high"}},
       high, false, std::nullopt, Route::ChatCompletions, "thinking settings left out"},
      {"groq qwen3: on goes as default", groq, "qwen/qwen3-32b", {}, medium, false, "default",
       Route::ChatCompletions, R"(reasoning effort "medium" sent as "default": the model takes only "none" and "default")"},
      {"groq qwen3: off is none", groq, "qwen/qwen3-32b", {}, off, false, "none", Route::ChatCompletions, ""},
  };
  for (const Case& c : cases) {
    CompletionRequest request = hello(c.model);
    request.with_thinking_config(c.thinking);
    if (c.tools) request.with_tools({ToolDefinition{"f", "", Json{{"type", "object"}}}});
    const ModelRules rules = openai_profile::corrected(openai_profile::rules_for(c.table, c.model), c.refused);
    const openai_profile::Profile profile =
        openai_profile::profile_for(request, rules, openai_profile::Routes::ChatAndResponses);
    EXPECT_EQ(profile.effort, c.effort) << c.name;
    EXPECT_EQ(profile.route, c.route) << c.name;
    EXPECT_EQ(profile.summary, c.summary) << c.name;
    if (c.note.empty()) {
      EXPECT_EQ(profile.thinking_note, "") << c.name;
    } else {
      EXPECT_NE(profile.thinking_note.find(c.note), std::string::npos) << c.name << ": " << profile.thinking_note;
    }
  }
}

// A route's efforts as one value: the effort an asked one goes as, the range left past a refused
// one, and the range a refusal's named values give.
TEST(OpenAIProfile, EffortsClampAndStepPastARefusal) {
  using openai_profile::Efforts;
  const Efforts low_high{"low", "high"};
  struct Clamp {
    Efforts efforts;
    std::string_view asked;
    std::string_view sent;
  };
  const Clamp clamps[] = {
      {low_high, "none", "low"},    {low_high, "minimal", "low"}, {low_high, "medium", "medium"},
      {low_high, "xhigh", "high"},  {low_high, "max", "high"},    {{"none", "max"}, "none", "none"},
      {{"none", "max"}, "max", "max"}, {{"medium", "medium"}, "low", "medium"},
  };
  for (const Clamp& c : clamps) {
    EXPECT_EQ(c.efforts.clamp(c.asked), c.sent) << c.efforts.lowest << ".." << c.efforts.highest << " " << c.asked;
  }
  struct Past {
    Efforts efforts;
    std::string_view refused;
    Efforts left;  // {}: none
  };
  const Past steps[] = {
      {low_high, "low", {"medium", "high"}},         // a refused lowest raises the lowest
      {low_high, "minimal", low_high},               // one below it was never sent: no change
      {low_high, "high", {"low", "medium"}},         // any other lowers the highest below it
      {low_high, "medium", {"low", "low"}},
      {{"none", "max"}, "max", {"none", "xhigh"}},
      {{"high", "high"}, "high", {}},                 // nothing left
      {{"max", "max"}, "max", {}},                    // nothing above max
      {low_high, "extreme", {}},                      // an effort the table does not name
      {{}, "low", {}},                                // none to step from
  };
  for (const Past& p : steps) {
    EXPECT_EQ(p.efforts.past(p.refused), p.left) << p.efforts.lowest << ".." << p.efforts.highest << " " << p.refused;
  }
  EXPECT_TRUE((Efforts{"high", "low"}).empty());
  EXPECT_TRUE(Efforts{}.empty());
  EXPECT_FALSE(low_high.empty());
  const std::vector<std::string> named = {"xhigh", "low", "turbo", "medium"};
  EXPECT_EQ(Efforts::of_values(named), (Efforts{"low", "xhigh"}));
  const std::vector<std::string> unknown = {"turbo"};
  EXPECT_EQ(Efforts::of_values(unknown), std::nullopt);
}
