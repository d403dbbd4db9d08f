// What each Claude model takes of a request's thinking and sampling settings, in one table keyed
// by model family, and the settings a request therefore sends. Anthropic's Messages API and
// Bedrock (Converse's additionalModelRequestFields) carry them the same way, so both use this.
//
// A setting the model refuses is never sent: it is left out or turned into the nearest form the
// model takes, and the application is told so (providers/request_notes.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/request.hpp"

namespace vantor::claude {

// Room for the answer beside a thinking budget when the caller sets no token limit: the budget
// counts against max_tokens and must stay below it.
inline constexpr std::uint32_t kAnswerRoom = 4096;

enum class ThinkingForm : std::uint8_t {
  Budget,            // {"type":"enabled","budget_tokens":N} only
  BudgetOrAdaptive,  // both; the budget form is deprecated
  Adaptive,          // {"type":"adaptive"} with output_config.effort only
};

struct ModelRules {
  ThinkingForm thinking = ThinkingForm::Budget;
  bool takes_sampling = true;           // temperature and top_p
  bool takes_max_effort = false;        // output_config.effort "max"
  bool takes_disabled_thinking = true;  // {"type":"disabled"}
};

// The rules of the model's family and version, read from an Anthropic, Bedrock or Vertex id
// ("claude-opus-4-7", "us.anthropic.claude-sonnet-4-6", "claude-3-7-sonnet@20250219"); an id the
// table does not name gets the rules of the models before adaptive thinking.
ModelRules rules_for(std::string_view model_id);

// What a request sends to a Claude model.
struct Settings {
  std::optional<std::string> thinking_type;  // "enabled", "adaptive" or "disabled"; none: no setting
  std::optional<std::uint32_t> budget_tokens;
  std::optional<std::string> effort;  // output_config.effort
  std::optional<float> temperature;
  std::optional<float> top_p;
  // The request's limit; without one, the budget plus kAnswerRoom when the caller gave a budget or
  // one is sent.
  std::optional<std::uint32_t> max_tokens;
};

// `provider` names the service in the notes of what was changed.
Settings settings_for(const CompletionRequest& request, std::string_view provider);
// The same by `rules` (the model's, corrected by what its service refused).
Settings settings_for(const CompletionRequest& request, std::string_view provider, const ModelRules& rules);

}  // namespace vantor::claude
