#include "providers/chat/openai_profile.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "providers/request_notes.hpp"

namespace vantor::openai_profile {

namespace {

using providers::ModelVersion;

// Rules of the shapes the tables repeat.
constexpr ModelRules before_reasoning() { return {.tokens = TokenField::MaxTokens, .sampling = true}; }

constexpr ModelRules reasoning(std::string_view lowest, std::string_view highest,
                               ChatTools tools = ChatTools::WithAnyEffort) {
  return {.chat = {lowest, highest}, .responses = {lowest, highest}, .tools = tools};
}

constexpr ModelRules without_stop(ModelRules rules) {
  rules.stop = false;
  return rules;
}

constexpr ModelRules capped_on_chat(ModelRules rules, std::string_view chat_highest) {
  rules.chat.highest = chat_highest;
  return rules;
}

constexpr ModelRules sampling_without_reasoning(ModelRules rules) {
  rules.sampling_without_reasoning = true;
  return rules;
}

// Sampling with effort "none" sent, of a model that reasons unasked.
constexpr ModelRules sampling_with_none(ModelRules rules) {
  rules.sampling_without_reasoning = true;
  rules.reasons_unasked = true;
  return rules;
}

// A model whose lowest effort is above "none": thinking turned off sends nothing.
constexpr ModelRules off_unset(ModelRules rules) {
  rules.off_as_lowest = false;
  return rules;
}

// The newest rules: an id no row knows takes them.
constexpr ModelRules kGpt61 = reasoning("low", "max", ChatTools::Never);

constexpr Row kOpenAIRows[] = {
    // family   variant      since    rules
    {"gpt", "", {0, 0}, before_reasoning()},  // gpt-3.5, gpt-4, gpt-4o, gpt-4.1
    {"gpt", "", {5, 0}, without_stop(reasoning("minimal", "high"))},
    // gpt-5-pro takes "high" alone; 5.2-pro, 5.4-pro and 5.5-pro "medium" to "xhigh".
    {"gpt", "pro", {5, 0}, off_unset(without_stop(reasoning("high", "high")))},
    {"gpt", "pro", {5, 2}, off_unset(without_stop(reasoning("medium", "xhigh")))},
    {"gpt", "", {5, 1}, sampling_without_reasoning(without_stop(reasoning("none", "high")))},
    {"gpt", "codex-max", {5, 1}, without_stop(reasoning("none", "xhigh"))},
    {"gpt", "", {5, 2}, sampling_without_reasoning(without_stop(reasoning("none", "xhigh")))},
    {"gpt", "", {5, 4},
     sampling_without_reasoning(without_stop(reasoning("none", "xhigh", ChatTools::WithoutReasoning)))},
    {"gpt", "", {5, 5}, reasoning("none", "xhigh", ChatTools::WithoutReasoning)},
    {"gpt", "", {5, 6}, reasoning("none", "max", ChatTools::WithoutReasoning)},
    // GPT-6 Sol and Luna take temperature and top_p with effort "none" ("When reasoning effort is
    // not none, remove temperature, top_p, and top_logprobs", the deployment checklist).
    {"gpt", "", {6, 0}, sampling_with_none(reasoning("none", "max", ChatTools::WithoutReasoning))},
    {"gpt", "astra", {6, 0}, without_stop(capped_on_chat(reasoning("low", "max", ChatTools::Never), "xhigh"))},
    {"gpt", "", {6, 1}, kGpt61},
    // 6.1 Terra takes "none" to "max" (its model page), and sampling with "none" (the checklist);
    // 6.1 Sol goes up to "xhigh" on chat completions ("use Responses for max").
    {"gpt", "terra", {6, 1}, sampling_with_none(reasoning("none", "max", ChatTools::Never))},
    {"gpt", "sol", {6, 1}, capped_on_chat(kGpt61, "xhigh")},
    {"gpt", "sol", {6, 2}, kGpt61},  // no source caps a later Sol's chat completions
    {"o", "", {1, 0}, reasoning("low", "high")},
    // o1-preview and o1-mini came before reasoning_effort; their successors take it.
    {"o", "preview", {1, 0}, {}},
    {"o", "preview", {3, 0}, reasoning("low", "high")},
    {"o", "mini", {1, 0}, {}},
    {"o", "mini", {3, 0}, reasoning("low", "high")},
    {"chatgpt", "", {0, 0}, before_reasoning()},
    {"omni", "", {0, 0}, before_reasoning()},  // moderation
    {"sora", "", {0, 0}, before_reasoning()},
    {"dall", "", {0, 0}, before_reasoning()},
};

// Variants of every version: Codex and pro models are served on the Responses API alone; image,
// video and audio models take no reasoning.
constexpr VariantWord kOpenAIWords[] = {
    {"codex", VariantWord::Effect::ResponsesOnly},
    {"pro", VariantWord::Effect::ResponsesOnly},
    {"image", VariantWord::Effect::NoReasoning},
    {"sora", VariantWord::Effect::NoReasoning},
    {"audio", VariantWord::Effect::NoReasoning},
    {"chat", VariantWord::Effect::NoSampling},  // "gpt-5.2-chat-latest"
};

// xAI takes the token limit as max_tokens and sampling with reasoning.
constexpr ModelRules grok(std::string_view lowest, std::string_view highest) {
  return {.tokens = TokenField::MaxTokens, .sampling = true, .chat = {lowest, highest}, .responses = {lowest, highest}};
}

constexpr ModelRules kGrok46 = without_stop(grok("low", "xhigh"));

constexpr Row kXaiRows[] = {
    // family  variant  since    rules
    {"grok", "", {0, 0}, grok("", "")},
    {"grok", "", {4, 0}, without_stop(grok("", ""))},
    {"grok", "", {4, 3}, grok("none", "high")},
    {"grok", "", {4, 5}, without_stop(grok("low", "high"))},
    {"grok", "", {4, 6}, kGrok46},
    // grok-4.20 came before 4.3 and takes no effort; the versions after it are read as the newest.
    {"grok", "", {4, 20}, without_stop(grok("", ""))},
    {"grok", "", {4, 21}, kGrok46},
};

// DeepSeek takes the token limit as max_tokens and sampling; V4 takes an effort of "high" or
// "max" beside its thinking switch (lower efforts go as "high"); the models by their aliases
// ("deepseek-chat", "deepseek-reasoner") are not known to take one.
constexpr ModelRules deepseek(std::string_view lowest, std::string_view highest) {
  return {.tokens = TokenField::MaxTokens, .sampling = true, .chat = {lowest, highest},
          .responses = {lowest, highest}, .thinking_by_switch = true};
}

constexpr ModelRules kDeepSeekV4 = deepseek("high", "max");

constexpr Row kDeepSeekRows[] = {
    // family      variant     since    rules
    {"deepseek", "", {0, 0}, deepseek("", "")},
    {"deepseek", "", {4, 0}, kDeepSeekV4},
    {"deepseek", "chat", {0, 0}, deepseek("", "")},
    {"deepseek", "reasoner", {0, 0}, deepseek("", "")},
};

// A service's model known to take no effort (Groq's many makers' models, Mistral's but the named
// ones): the token limit as max_tokens, sampling, and no thinking settings.
constexpr ModelRules kWithoutEffort{.tokens = TokenField::MaxTokens, .sampling = true};

constexpr ModelRules kGptOssRules{
    .tokens = TokenField::MaxTokens, .sampling = true, .chat = {"low", "high"}, .responses = {"low", "high"}};

// Groq: gpt-oss takes "low" to "high"; an id no row knows is sent no effort.
constexpr Row kGroqRows[] = {
    // family  variant  since   rules
    {"gpt", "oss", {0, 0}, kGptOssRules},
};

// qwen3-32b takes thinking off ("none") or on ("default"); it is named, since Qwen's other models
// are not known to take the same values.
constexpr NamedRow kGroqIds[] = {
    {"qwen/qwen3-32b", {.tokens = TokenField::MaxTokens, .sampling = true, .values = {"none", "default"}}},
};

// Mistral: Small 4 and Medium 3.5 take reasoning_effort "none" or "high"; their ids carry dates,
// not versions, so they are named. Every other model is sent no effort.
constexpr ModelRules kMistralOnOff{.tokens = TokenField::MaxTokens, .sampling = true, .values = {"none", "high"}};

constexpr NamedRow kMistralIds[] = {
    {"mistral-small-2603", kMistralOnOff},  {"mistral-small-latest", kMistralOnOff},
    {"mistral-medium-3-5", kMistralOnOff},  {"mistral-medium-3.5", kMistralOnOff},
    {"mistral-medium-2604", kMistralOnOff}, {"mistral-medium-latest", kMistralOnOff},
};

constexpr VariantWord kXaiWords[] = {
    {"non", VariantWord::Effect::NoReasoning},  // "grok-4.20-non-reasoning"
};

std::size_t effort_rank(std::string_view effort) {
  return static_cast<std::size_t>(std::find(kEfforts.begin(), kEfforts.end(), effort) - kEfforts.begin());
}

// The effort the thinking settings ask for: off is "none", an explicit effort chooses (Max the
// highest the service knows), a budget decides only without one.
std::optional<std::string_view> asked_effort(const std::optional<ThinkingConfig>& thinking) {
  if (!thinking) return std::nullopt;
  if (thinking->thinking_type == ThinkingType::Disabled) return "none";
  if (thinking->effort) {
    switch (*thinking->effort) {
      case ThinkingEffort::Low: return "low";
      case ThinkingEffort::Medium: return "medium";
      case ThinkingEffort::High: return "high";
      case ThinkingEffort::Max: return kEfforts.back();
    }
  }
  if (!thinking->budget_tokens) return "medium";
  if (*thinking->budget_tokens < 2048) return "low";
  if (*thinking->budget_tokens <= 6144) return "medium";
  return "high";
}

bool has_tools(const CompletionRequest& request) { return request.tools && !request.tools->empty(); }

bool thinking_asked(const CompletionRequest& request) {
  return request.thinking && request.thinking->thinking_type == ThinkingType::Enabled;
}

void note(std::string_view provider, std::string_view model, std::string_view change) {
  providers::note_request_change(provider, model, change);
}

}  // namespace

bool Efforts::empty() const { return lowest.empty() || effort_rank(lowest) > effort_rank(highest); }

std::string_view Efforts::clamp(std::string_view asked) const {
  return kEfforts[std::clamp(effort_rank(asked), effort_rank(lowest), effort_rank(highest))];
}

Efforts Efforts::past(std::string_view refused) const {
  const std::size_t rank = effort_rank(refused);
  if (empty() || rank == kEfforts.size()) return {};
  Efforts next = *this;
  if (rank <= effort_rank(lowest)) {
    if (rank + 1 >= kEfforts.size()) return {};
    next.lowest = kEfforts[rank + 1];
  } else {
    next.highest = kEfforts[std::min(rank, effort_rank(highest) + 1) - 1];
  }
  return next.empty() ? Efforts{} : next;
}

std::optional<Efforts> Efforts::of_values(std::span<const std::string> values) {
  std::size_t low = kEfforts.size();
  std::size_t high = 0;
  for (const std::string& value : values) {
    const std::size_t rank = effort_rank(value);
    if (rank == kEfforts.size()) continue;
    low = std::min(low, rank);
    high = std::max(high, rank);
  }
  if (low == kEfforts.size()) return std::nullopt;
  return Efforts{kEfforts[low], kEfforts[high]};
}

const ModelTable kOpenAIModels{kOpenAIRows, kOpenAIWords, kGpt61};
const ModelTable kXaiModels{kXaiRows, kXaiWords, kGrok46};
const ModelTable kDeepSeekModels{kDeepSeekRows, {}, kDeepSeekV4};
const ModelTable kGroqModels{kGroqRows, {}, kWithoutEffort, kGroqIds};
const ModelTable kMistralModels{{}, {}, kWithoutEffort, kMistralIds};
const ModelRules kGptOss = kGptOssRules;
const ModelTable kUnlistedModels{
    {}, {}, {.tokens = TokenField::MaxTokens, .sampling = true, .chat = {"none", "max"}, .responses = {"none", "max"}}};

namespace {

// Whether the id's family or a word of its variant is `word` ("codex-mini-latest", "gpt-5-codex").
bool names(const providers::ModelId& id, std::string_view word) { return id.family == word || id.has_word(word); }

// The row of `id`, or its family's oldest row for a variant that takes no reasoning; none when no
// row names its family.
const ModelRules* row_of(const ModelTable& table, const providers::ModelId& id) {
  const providers::RowLookup<ModelRules> found = providers::look_up(table.rows, id.family, id.variant, id.version);
  if (!found.oldest) return nullptr;
  for (const VariantWord& word : table.words) {
    if (word.effect == VariantWord::Effect::NoReasoning && names(id, word.word)) return found.oldest;
  }
  return found.rules;
}

ModelRules with_words(const ModelTable& table, const providers::ModelId& id, ModelRules rules) {
  for (const VariantWord& word : table.words) {
    if (!names(id, word.word)) continue;
    if (word.effect == VariantWord::Effect::ResponsesOnly) rules.responses_only = true;
    if (word.effect == VariantWord::Effect::NoSampling) rules.sampling_without_reasoning = false;
  }
  return rules;
}

// The row naming `model` exactly (case aside); none when no row does.
const ModelRules* named_row(const ModelTable& table, std::string_view model) {
  for (const NamedRow& row : table.ids) {
    if (row.id.size() == model.size() &&
        std::equal(row.id.begin(), row.id.end(), model.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      return &row.rules;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<ModelRules> known_rules(const ModelTable& table, std::string_view model) {
  if (const ModelRules* named = named_row(table, model)) return *named;
  const providers::ModelId id = providers::parse_model_id(model);
  const ModelRules* row = row_of(table, id);
  if (!row) return std::nullopt;
  return with_words(table, id, *row);
}

ModelRules rules_for(const ModelTable& table, std::string_view model) {
  if (const ModelRules* named = named_row(table, model)) return *named;
  const providers::ModelId id = providers::parse_model_id(model);
  const ModelRules* row = row_of(table, id);
  return with_words(table, id, row ? *row : table.newest);
}

namespace {

using Correction = providers::Correction<ModelRules>;

// The route's efforts corrected by a refusal of them: the range of the values it names as taken,
// else past the value it refused, else none at all (the field refused).
Efforts corrected_efforts(const Efforts& efforts, const Refusal& field) {
  if (std::optional<Efforts> named = Efforts::of_values(field.values)) return *named;
  if (field.value.empty()) return {};
  return efforts.past(field.value);
}

// A refused value of a model taking separate values: the values named instead (those the plan
// knows), else the refused one taken out.
void correct_values(ModelRules& rules, const Refusal& field) {
  std::array<std::string_view, 4> kept{};
  std::size_t count = 0;
  for (const std::string_view value : rules.values) {
    if (value.empty()) continue;
    const bool named = std::find(field.values.begin(), field.values.end(), value) != field.values.end();
    if (field.values.empty() ? value != field.value : named) kept[count++] = value;
  }
  if (field.values.empty() && field.value.empty()) kept = {};
  rules.values = kept;
}

// Each route's efforts are its own: a refusal on one says nothing of the other.
void correct_effort(ModelRules& rules, const Refusal& field, Route route) {
  if (rules.takes_values()) return correct_values(rules, field);
  Efforts& efforts = route == Route::ChatCompletions ? rules.chat : rules.responses;
  efforts = corrected_efforts(efforts, field);
}

// Refused sampling is left out with reasoning and without it.
void no_sampling(ModelRules& rules, const Refusal&) {
  rules.sampling = false;
  rules.sampling_without_reasoning = false;
}

constexpr Correction kCorrections[] = {
    {"stop", [](ModelRules& rules, const Refusal&) { rules.stop = false; }},
    {"temperature", &no_sampling},
    {"top_p", &no_sampling},
    {"max_tokens",
     [](ModelRules& rules, const Refusal&) { rules.tokens = TokenField::MaxCompletionTokens; }},
    {"max_completion_tokens",
     [](ModelRules& rules, const Refusal&) { rules.tokens = TokenField::MaxTokens; }},
    {"reasoning.summary", [](ModelRules& rules, const Refusal&) { rules.summary = false; }},
    {"reasoning_effort",
     [](ModelRules& rules, const Refusal& field) { correct_effort(rules, field, Route::ChatCompletions); }},
    {"reasoning.effort",
     [](ModelRules& rules, const Refusal& field) { correct_effort(rules, field, Route::Responses); }},
    // Chat completions refused function tools with reasoning, or the model, and named the
    // Responses API.
    {"tools", [](ModelRules& rules, const Refusal&) { rules.tools = ChatTools::Never; },
     Refusal::Kind::Route},
    {"model", [](ModelRules& rules, const Refusal&) { rules.responses_only = true; },
     Refusal::Kind::Route},
};

}  // namespace

ModelRules corrected(ModelRules rules, std::span<const Refusal> refused) {
  return providers::corrected<ModelRules>(rules, kCorrections, refused);
}

namespace {

std::string quoted_values(const std::array<std::string_view, 4>& values) {
  std::string said;
  for (const std::string_view value : values) {
    if (value.empty()) continue;
    if (!said.empty()) said += " and ";
    said += '"' + std::string(value) + '"';
  }
  return said;
}

// The effort asked of a model that takes separate values: off as "none" where taken; an effort as
// itself where taken, else as the taken value of nearest rank (the higher of two as near), else
// as a value without a rank ("default"). What is changed is noted.
void plan_values(Profile& profile, std::string_view asked, const ModelRules& rules) {
  const auto& values = rules.values;
  const auto taken = [&values](std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
  };
  if (asked == "none") {
    if (taken("none")) {
      profile.effort = "none";
    } else {
      profile.thinking_note = R"(thinking left unset: the model is not known to take reasoning effort "none")";
    }
    return;
  }
  std::string_view chosen;
  std::size_t distance = kEfforts.size();
  for (const std::string_view value : values) {
    if (value.empty() || value == "none") continue;
    const std::size_t rank = effort_rank(value);
    if (rank == kEfforts.size()) {
      if (chosen.empty()) chosen = value;
      continue;
    }
    const std::size_t away = rank > effort_rank(asked) ? rank - effort_rank(asked) : effort_rank(asked) - rank;
    if (away <= distance) {
      distance = away;
      chosen = value;
    }
  }
  if (chosen.empty()) {
    profile.thinking_note = R"(thinking settings left out: the model takes no reasoning effort but "none")";
    return;
  }
  profile.effort = std::string(chosen);
  if (chosen != asked) {
    profile.thinking_note = "reasoning effort \"" + std::string(asked) + "\" sent as \"" + *profile.effort +
                            "\": the model takes only " + quoted_values(values);
  }
}

// The effort of the call, with the note of what became of the thinking settings asked.
void plan_effort(Profile& profile, const CompletionRequest& request, const ModelRules& rules, ChatTools chat_tools,
                 Routes routes) {
  const std::optional<std::string_view> asked = asked_effort(request.thinking);
  const Efforts& efforts = profile.route == Route::ChatCompletions ? rules.chat : rules.responses;
  if (!rules.takes_effort()) {
    if (asked && !rules.thinking_by_switch) {
      profile.thinking_note = "thinking settings left out: the model takes no reasoning effort";
    }
    return;
  }
  if (asked && *asked == "none" && rules.thinking_by_switch) return;
  if (rules.takes_values()) {
    if (asked) plan_values(profile, *asked, rules);
    return;
  }
  // Tools on chat completions of a model that takes them only without reasoning: "none", also
  // when nothing was asked (the model's own default may not be "none").
  if (profile.route == Route::ChatCompletions && has_tools(request) && chat_tools == ChatTools::WithoutReasoning) {
    profile.effort = "none";
    if (!asked) {
      profile.thinking_note =
          R"(reasoning effort "none" sent with the tools: chat completions take them only without reasoning, )"
          "which turns the model's default reasoning off";
    }
  } else if (asked && *asked == "none" && !rules.off_as_lowest && efforts.lowest != "none") {
    profile.thinking_note = R"(thinking left unset: the model is not known to take reasoning effort "none")";
  } else if (asked) {
    // Corrections may leave no effort this route takes: none is sent.
    if (efforts.empty()) {
      profile.thinking_note = routes == Routes::ChatAndResponses
                                  ? "thinking settings left out: the model takes no reasoning effort on this route"
                                  : "thinking settings left out: the model takes no reasoning effort";
      return;
    }
    const std::string_view sent = efforts.clamp(*asked);
    profile.effort = std::string(sent);
    const bool lowered = effort_rank(sent) < effort_rank(*asked);
    if (*asked == "none" && sent != *asked) {
      profile.thinking_note = "thinking off sent as reasoning effort \"" + *profile.effort +
                              "\": the model takes no \"none\"";
    } else if (sent != *asked) {
      const bool capped_on_chat = profile.route == Route::ChatCompletions && rules.chat != rules.responses;
      profile.thinking_note = "reasoning effort \"" + std::string(*asked) + "\" sent as \"" + *profile.effort +
                              "\": the model takes none " + (lowered ? "higher" : "lower") +
                              (lowered && capped_on_chat ? " on chat completions" : "");
    }
  }
}

Profile planned(const CompletionRequest& request, const ModelRules& rules, Routes routes) {
  Profile profile{.tokens = rules.tokens, .sampling = rules.sampling, .stop = rules.stop, .summary = false};
  const bool tools = has_tools(request);
  // Tools without reasoning need "none": a model found to refuse it takes them where it takes
  // none at all.
  const ChatTools chat_tools =
      rules.tools == ChatTools::WithoutReasoning && rules.chat.lowest != "none" ? ChatTools::Never : rules.tools;
  const bool chat_refuses_tools = tools && rules.takes_effort() &&
                                  (chat_tools == ChatTools::Never ||
                                   (chat_tools == ChatTools::WithoutReasoning && thinking_asked(request)));
  if ((rules.responses_only || chat_refuses_tools) && routes == Routes::ChatAndResponses) {
    profile.route = Route::Responses;
    profile.sampling = false;
    // That API takes no stop sequences: a model served there alone goes without them.
    if (rules.responses_only) profile.stop = false;
  }
  plan_effort(profile, request, rules, chat_tools, routes);
  // Sampling goes with no reasoning where the model takes it so.
  if (rules.sampling_without_reasoning && profile.route == Route::ChatCompletions &&
      (profile.effort ? *profile.effort == "none" : !rules.reasons_unasked)) {
    profile.sampling = true;
  }
  return profile;
}

}  // namespace

Profile profile_for(const CompletionRequest& request, const ModelRules& rules, Routes routes) {
  Profile profile = planned(request, rules, routes);
  // A summary goes with the reasoning it sums up: where no effort goes, none is asked.
  profile.summary = rules.summary && profile.effort && profile.route == Route::Responses;
  return profile;
}

void note_sampling_left_out(const CompletionRequest& request, std::string_view provider, std::string_view model) {
  if (!request.temperature && !request.top_p) return;
  note(provider, model, "temperature and top_p left out: reasoning models refuse them");
}

void apply(const Profile& profile, const CompletionRequest& request, openai_wire::OpenAIRequest& wire,
           std::string_view provider, std::string_view model) {
  if (profile.tokens == TokenField::MaxCompletionTokens) {
    wire.max_completion_tokens = std::exchange(wire.max_tokens, std::nullopt);
  }
  if (!profile.sampling) {
    note_sampling_left_out(request, provider, model);
    wire.temperature.reset();
    wire.top_p.reset();
  }
  if (!profile.stop && wire.stop) {
    note(provider, model, "stop sequences left out: the model refuses them");
    wire.stop.reset();
  }
  wire.reasoning_effort = profile.effort;
  if (!profile.thinking_note.empty()) note(provider, model, profile.thinking_note);
}

}  // namespace vantor::openai_profile
