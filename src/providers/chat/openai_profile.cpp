#include "providers/chat/openai_profile.hpp"

#include <algorithm>
#include <utility>

#include "providers/chat/openai_responses.hpp"
#include "providers/request_notes.hpp"

namespace vantor::openai_profile {

namespace {

using providers::ModelVersion;

// Rules of the shapes the tables repeat.
constexpr ModelRules before_reasoning() { return {.tokens = TokenField::MaxTokens, .sampling = true}; }

constexpr ModelRules reasoning(std::string_view lowest, std::string_view highest,
                               ChatTools tools = ChatTools::WithAnyEffort) {
  return {.lowest = lowest, .highest = highest, .tools = tools};
}

constexpr ModelRules without_stop(ModelRules rules) {
  rules.stop = false;
  return rules;
}

constexpr ModelRules capped_on_chat(ModelRules rules, std::string_view chat_highest) {
  rules.chat_highest = chat_highest;
  return rules;
}

// The newest rules: an id no row knows takes them.
constexpr ModelRules kGpt61 = reasoning("low", "max", ChatTools::Never);

constexpr Row kOpenAIRows[] = {
    // family   variant      since    rules
    {"gpt", "", {0, 0}, before_reasoning()},  // gpt-3.5, gpt-4, gpt-4o, gpt-4.1
    {"gpt", "", {5, 0}, without_stop(reasoning("minimal", "high"))},
    {"gpt", "pro", {5, 0}, without_stop(reasoning("high", "high"))},
    {"gpt", "", {5, 1}, without_stop(reasoning("none", "high"))},
    {"gpt", "codex-max", {5, 1}, without_stop(reasoning("none", "xhigh"))},
    {"gpt", "", {5, 2}, without_stop(reasoning("none", "xhigh"))},
    {"gpt", "", {5, 4}, without_stop(reasoning("none", "xhigh", ChatTools::WithoutReasoning))},
    {"gpt", "", {5, 5}, reasoning("none", "xhigh", ChatTools::WithoutReasoning)},
    {"gpt", "", {5, 6}, reasoning("none", "max", ChatTools::WithoutReasoning)},
    {"gpt", "", {6, 0}, reasoning("none", "max", ChatTools::WithoutReasoning)},
    {"gpt", "astra", {6, 0}, without_stop(capped_on_chat(reasoning("low", "max", ChatTools::Never), "xhigh"))},
    {"gpt", "", {6, 1}, kGpt61},
    {"o", "", {1, 0}, reasoning("low", "high")},
    // o1-preview and o1-mini came before reasoning_effort.
    {"o", "preview", {1, 0}, {}},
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
};

// xAI takes the token limit as max_tokens and sampling with reasoning.
constexpr ModelRules grok(std::string_view lowest, std::string_view highest) {
  return {.tokens = TokenField::MaxTokens, .sampling = true, .lowest = lowest, .highest = highest};
}

constexpr ModelRules kGrok46 = without_stop(grok("low", "xhigh"));

constexpr Row kXaiRows[] = {
    // family  variant  since    rules
    {"grok", "", {0, 0}, grok("", "")},
    {"grok", "", {4, 0}, without_stop(grok("", ""))},
    {"grok", "", {4, 3}, grok("none", "high")},
    {"grok", "", {4, 5}, without_stop(grok("low", "high"))},
    {"grok", "", {4, 6}, kGrok46},
};

constexpr VariantWord kXaiWords[] = {
    {"non", VariantWord::Effect::NoReasoning},  // "grok-4.20-non-reasoning"
};

bool variant_matches(std::string_view row_variant, std::string_view variant) {
  if (row_variant.empty()) return true;
  if (!variant.starts_with(row_variant)) return false;
  return variant.size() == row_variant.size() || variant[row_variant.size()] == '-';
}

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

// The range named by `values`, known efforts only; false when they name none.
bool effort_range(const std::vector<std::string>& values, std::string_view& lowest, std::string_view& highest) {
  std::size_t low = kEfforts.size();
  std::size_t high = 0;
  for (const std::string& value : values) {
    const std::size_t rank = effort_rank(value);
    if (rank == kEfforts.size()) continue;
    low = std::min(low, rank);
    high = std::max(high, rank);
  }
  if (low == kEfforts.size()) return false;
  lowest = kEfforts[low];
  highest = kEfforts[high];
  return true;
}

void note(std::string_view provider, std::string_view model, std::string_view change) {
  providers::note_request_change(provider, model, change);
}

}  // namespace

const ModelTable kOpenAIModels{kOpenAIRows, kOpenAIWords, kGpt61};
const ModelTable kXaiModels{kXaiRows, kXaiWords, kGrok46};

namespace {

// Whether the id's family or a word of its variant is `word` ("codex-mini-latest", "gpt-5-codex").
bool names(const providers::ModelId& id, std::string_view word) { return id.family == word || id.has_word(word); }

// The row of `id`, or its family's oldest row for a variant that takes no reasoning; none when no
// row names its family.
const ModelRules* row_of(const ModelTable& table, const providers::ModelId& id) {
  const Row* found = nullptr;
  const Row* oldest = nullptr;
  for (const Row& row : table.rows) {
    if (row.family != id.family) continue;
    if (!oldest || row.since < oldest->since) oldest = &row;
    if (!variant_matches(row.variant, id.variant)) continue;
    // An id naming no version is of the family's newest models.
    if (id.version && *id.version < row.since) continue;
    // The latest version wins; of one version, the row naming the variant.
    if (!found || found->since < row.since || (found->since == row.since && !row.variant.empty())) found = &row;
  }
  if (!oldest) return nullptr;
  for (const VariantWord& word : table.words) {
    if (word.effect == VariantWord::Effect::NoReasoning && names(id, word.word)) return &oldest->rules;
  }
  return found ? &found->rules : nullptr;
}

ModelRules with_words(const ModelTable& table, const providers::ModelId& id, ModelRules rules) {
  for (const VariantWord& word : table.words) {
    if (word.effect == VariantWord::Effect::ResponsesOnly && names(id, word.word)) rules.responses_only = true;
  }
  return rules;
}

}  // namespace

std::optional<ModelRules> known_rules(const ModelTable& table, std::string_view model) {
  const providers::ModelId id = providers::parse_model_id(model);
  const ModelRules* row = row_of(table, id);
  if (!row) return std::nullopt;
  return with_words(table, id, *row);
}

ModelRules rules_for(const ModelTable& table, std::string_view model) {
  const providers::ModelId id = providers::parse_model_id(model);
  const ModelRules* row = row_of(table, id);
  return with_words(table, id, row ? *row : table.newest);
}

ModelRules corrected(ModelRules rules, std::span<const providers::RefusedField> refused) {
  for (const providers::RefusedField& field : refused) {
    if (field.field == "stop") rules.stop = false;
    if (field.field == "temperature" || field.field == "top_p") rules.sampling = false;
    if (field.field == "max_tokens") rules.tokens = TokenField::MaxCompletionTokens;
    if (field.field == "max_completion_tokens") rules.tokens = TokenField::MaxTokens;
    if (field.field == "reasoning.summary") rules.summary = false;
    if (field.field != "reasoning_effort" && field.field != "reasoning.effort") continue;
    std::string_view lowest;
    std::string_view highest;
    if (!effort_range(field.values, lowest, highest)) {
      rules.lowest = rules.highest = rules.chat_highest = {};
      continue;
    }
    rules.lowest = lowest;
    if (field.field == "reasoning_effort") {
      rules.chat_highest = highest;  // what chat completions take; the Responses API may take more
      if (effort_rank(rules.highest) < effort_rank(highest)) rules.highest = highest;
    } else {
      rules.highest = highest;
      if (!rules.chat_highest.empty() && effort_rank(highest) < effort_rank(rules.chat_highest)) {
        rules.chat_highest = highest;
      }
    }
  }
  return rules;
}

bool correctable(std::string_view field) {
  constexpr std::string_view kFields[] = {"stop", "temperature", "top_p", "max_tokens", "max_completion_tokens",
                                          "reasoning_effort", "reasoning.effort", "reasoning.summary"};
  return std::find(std::begin(kFields), std::end(kFields), field) != std::end(kFields);
}

Profile profile_for(const CompletionRequest& request, const ModelRules& rules, Routes routes) {
  Profile profile{.tokens = rules.tokens, .sampling = rules.sampling, .stop = rules.stop, .summary = rules.summary};
  const bool tools = has_tools(request);
  const bool chat_refuses_tools = tools && rules.takes_effort() &&
                                  (rules.tools == ChatTools::Never ||
                                   (rules.tools == ChatTools::WithoutReasoning && thinking_asked(request)));
  if ((rules.responses_only || chat_refuses_tools) && routes == Routes::ChatAndResponses) {
    profile.route = Route::Responses;
    profile.sampling = false;
    // That API takes no stop sequences: a model served there alone goes without them.
    if (rules.responses_only) profile.stop = false;
  }
  const std::optional<std::string_view> asked = asked_effort(request.thinking);
  if (!rules.takes_effort()) {
    if (asked) profile.thinking_note = "thinking settings left out: the model takes no reasoning effort";
    return profile;
  }
  // Tools on chat completions of a model that takes them only without reasoning: "none", also
  // when nothing was asked (the model's own default may not be "none").
  if (profile.route == Route::ChatCompletions && tools && rules.tools == ChatTools::WithoutReasoning) {
    profile.effort = "none";
    return profile;
  }
  if (!asked) return profile;
  if (*asked == "none" && !rules.off_as_lowest && rules.lowest != "none") {
    profile.thinking_note = R"(thinking left unset: the model is not known to take reasoning effort "none")";
    return profile;
  }
  const std::string_view highest =
      profile.route == Route::ChatCompletions && !rules.chat_highest.empty() ? rules.chat_highest : rules.highest;
  const std::size_t rank = std::clamp(effort_rank(*asked), effort_rank(rules.lowest), effort_rank(highest));
  profile.effort = std::string(kEfforts[rank]);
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

void note_responses_changes(const Profile& profile, const CompletionRequest& request, std::string_view provider,
                            std::string_view model) {
  note_sampling_left_out(request, provider, model);
  if (!profile.stop && request.stop_sequences && !request.stop_sequences->empty()) {
    note(provider, model, "stop sequences left out: the model refuses them");
  }
  if (!profile.thinking_note.empty()) note(provider, model, profile.thinking_note);
  if (request.max_tokens && *request.max_tokens < openai_responses::kMinOutputTokens) {
    note(provider, model,
         "max_tokens of " + std::to_string(*request.max_tokens) + " raised to " +
             std::to_string(openai_responses::kMinOutputTokens) + ": the Responses API takes no lower limit");
  }
}

}  // namespace vantor::openai_profile
