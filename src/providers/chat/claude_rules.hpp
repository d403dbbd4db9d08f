// What each Claude model takes of a request's thinking and sampling settings, in one table keyed
// by model family and version, and the settings a request therefore sends. Anthropic's Messages
// API and Bedrock (Converse's additionalModelRequestFields) carry them the same way, so both use
// this.
//
// A setting the model refuses is never sent: it is left out or turned into the nearest form the
// model takes, and the application is told so (providers/request_notes.hpp). What cannot be
// turned into anything the model takes is refused before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/request.hpp"

namespace vantor::claude {

// Room for the answer beside a thinking budget when the caller sets no token limit: the budget
// counts against max_tokens and must stay below it.
inline constexpr std::uint32_t kAnswerRoom = 4096;

enum class ThinkingForm : std::uint8_t {
  Budget,            // {"type":"enabled","budget_tokens":N} only
  BudgetOrAdaptive,  // both; the budget form is deprecated
  Adaptive,          // {"type":"adaptive"} with output_config.effort only
  Neither,           // the service refused both forms: no thinking setting goes, and the model decides
};

// How the model is told not to think.
enum class ThinkingOff : std::uint8_t {
  Disabled,      // {"type":"disabled"}
  BetweenTools,  // {"type":"between_tools"}: no thinking before the answer, short notes between tool calls only
  Never,         // it takes neither: thinking is left unset, and the model decides
};

struct ModelRules {
  ThinkingForm thinking = ThinkingForm::Budget;
  bool takes_sampling = true;    // temperature and top_p
  bool takes_max_effort = false;  // output_config.effort "max"; below it "low", "medium", "high"
  ThinkingOff off = ThinkingOff::Disabled;
  bool text_asked = false;  // its thinking text comes back only when thinking.display asks for it
  friend constexpr bool operator==(const ModelRules&, const ModelRules&) = default;
};

// The rules of the models before adaptive thinking: ids recognisably older than the table
// (claude-2, claude-3*, claude-instant, a family's versions before its first row).
inline constexpr ModelRules kOldestRules{};
// Anthropic's newest rules, which an id no row knows takes: next month's model is sent what this
// month's newest take.
inline constexpr ModelRules kNewestRules{ThinkingForm::Adaptive, false, true, ThinkingOff::Never, true};

// The rules of the model's family and version, read from an Anthropic, Bedrock or Vertex id
// ("claude-opus-4-7", "us.anthropic.claude-sonnet-4-6", "claude-3-7-sonnet@20250219"). A newer
// version of a family takes the family's latest row.
ModelRules rules_for(std::string_view model_id);

// What a request sends to a Claude model.
struct Settings {
  // "enabled", "adaptive", "disabled" or "between_tools"; none: no setting
  std::optional<std::string> thinking_type;
  std::optional<std::uint32_t> budget_tokens;
  std::optional<std::string> display;  // "summarized" where the thinking text must be asked for
  std::optional<std::string> effort;   // output_config.effort
  std::optional<float> temperature;
  std::optional<float> top_p;
  // The request's limit; without one, the budget plus kAnswerRoom when the caller gave a budget or
  // one is sent.
  std::optional<std::uint32_t> max_tokens;
};

// `provider` names the service in the notes of what was changed. Meant for a request that
// refused() let go.
Settings settings_for(const CompletionRequest& request, std::string_view provider);
// The same by `rules` (the model's, corrected by what its service refused).
Settings settings_for(const CompletionRequest& request, std::string_view provider, const ModelRules& rules);

// What of the request the model cannot be sent in any form (InvalidRequest): an effort that must
// become a budget where the limit leaves no room for the least one. None: it may go.
// `rules`: the model's as the call plans by them.
std::optional<Error> refused(const CompletionRequest& request, const ModelRules& rules);

}  // namespace vantor::claude
