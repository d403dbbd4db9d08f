#include "providers/chat/claude_rules.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "providers/model_id.hpp"
#include "providers/version_table.hpp"
#include "providers/request_notes.hpp"

namespace vantor::claude {
namespace {

using Version = providers::ModelVersion;
using FamilyRow = providers::VersionRow<ModelRules>;

using enum ThinkingForm;
using enum ThinkingOff;

// A family's versions before its first row take kOldestRules; a version after its last row, or
// an id that names none, takes the last row.
constexpr FamilyRow kFamilies[] = {
    // family  variant  since  thinking form     sampling "max"  not thinking  text asked
    {"opus", "", {4, 6}, {BudgetOrAdaptive, true, true, Disabled, false}},
    {"opus", "", {4, 7}, {Adaptive, false, true, Never, true}},
    {"opus", "", {5, 0}, {Adaptive, false, true, Disabled, true}},
    {"opus", "", {5, 5}, {Adaptive, false, true, Never, true}},
    // "max ... Available on Claude Fable 5, Claude Mythos 5, Claude Opus 5, Claude Opus 4.8, Claude
    // Mythos Preview, Claude Opus 4.7, Claude Opus 4.6, Claude Sonnet 5, and Claude Sonnet 4.6"
    // (the effort page).
    {"sonnet", "", {4, 6}, {BudgetOrAdaptive, true, true, Disabled, false}},
    {"sonnet", "", {5, 0}, {Adaptive, false, true, Disabled, true}},
    {"sonnet", "", {5, 5}, {Adaptive, false, true, BetweenTools, true}},
    {"haiku", "", {5, 5}, {Adaptive, false, true, Disabled, true}},
    {"mythos", "", {0, 0}, {Adaptive, false, true, Never, true}},
    {"fable", "", {0, 0}, {Adaptive, false, true, Never, true}},
};

struct ModelName {
  std::string_view family;  // "opus", "sonnet", "mythos": the first word after "claude"
  std::optional<Version> version;
  // Named as the models before Claude 3 were, with no family word ("claude-2.1", "claude-v2") or
  // as "claude-instant".
  bool older_naming = false;
};

ModelName claude_name(const providers::ModelId& id) {
  ModelName name;
  if (id.family != "claude") return name;
  name.family = std::string_view(id.variant).substr(0, id.variant.find('-'));
  name.version = id.version;
  name.older_naming = name.family == "instant" || (name.family.empty() && (!id.version || id.version->major <= 3));
  return name;
}

// The effort's wire name is its core name ("low", ..., "max").
struct EffortBudget {
  ThinkingEffort effort;
  std::uint32_t budget;  // the budget that stands for the effort on a model that takes budgets only
};

constexpr EffortBudget kEfforts[] = {
    {ThinkingEffort::Low, 2048},
    {ThinkingEffort::Medium, 8192},
    {ThinkingEffort::High, 16384},
    {ThinkingEffort::Max, 32768},
};

const EffortBudget& effort_row(ThinkingEffort effort) {
  return providers::effort_row<EffortBudget>(kEfforts, effort);
}

// The least effort whose budget holds the given one.
const EffortBudget& effort_for_budget(std::uint32_t budget) {
  return providers::effort_for_budget<EffortBudget>(kEfforts, budget);
}

class Planner {
 public:
  Planner(const CompletionRequest& request, std::string_view provider, const ModelRules& rules)
      : request_(request), provider_(provider), rules_(rules) {}

  Settings plan() {
    plan_thinking();
    plan_display();
    plan_sampling();
    settings_.max_tokens = request_.max_tokens;
    // The caller's budget counts even where it went out as an effort: the thinking it asked for
    // still comes out of the same limit.
    std::optional<std::uint32_t> budget = settings_.budget_tokens;
    if (!budget && settings_.thinking_type == "adaptive") budget = request_.thinking->budget_tokens;
    if (!settings_.max_tokens && budget) {
      settings_.max_tokens = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{*budget} + kAnswerRoom, std::numeric_limits<std::uint32_t>::max()));
    }
    return std::move(settings_);
  }

 private:
  void note(const std::string& change) const { providers::note_request_change(provider_, request_.model, change); }

  void send_budget(std::uint32_t budget) {
    settings_.thinking_type = "enabled";
    settings_.budget_tokens = budget;
  }

  void send_adaptive(std::optional<ThinkingEffort> effort) {
    settings_.thinking_type = "adaptive";
    if (!effort) return;
    if (*effort == ThinkingEffort::Max && !rules_.takes_max_effort) {
      note(R"(thinking effort "max" sent as "high": the model takes no "max")");
      effort = ThinkingEffort::High;
    }
    settings_.effort = std::string(to_string(*effort));
  }

  void plan_thinking() {
    if (!request_.thinking) return;
    const ThinkingConfig& thinking = *request_.thinking;
    if (thinking.thinking_type == ThinkingType::Disabled) {
      switch (rules_.off) {
        case ThinkingOff::Disabled: settings_.thinking_type = "disabled"; return;
        case ThinkingOff::BetweenTools: settings_.thinking_type = "between_tools"; return;
        case ThinkingOff::Never: note(R"(thinking left unset: the model takes no "disabled" setting)"); return;
      }
      return;
    }
    const std::optional<std::uint32_t> budget = thinking.budget_tokens;
    const std::optional<ThinkingEffort> effort = thinking.effort;
    switch (rules_.thinking) {
      case ThinkingForm::Budget:
        if (budget) {
          if (effort) note("thinking effort left out: the model takes a thinking budget only");
          send_budget(*budget);
        } else {
          const EffortBudget& row = effort_row(effort.value_or(ThinkingEffort::Medium));
          // The budget must stay below the caller's limit and not below the least one; refused()
          // lets through only limits with room for both.
          const std::uint32_t fitted =
              request_.max_tokens ? std::max(kMinThinkingBudget, std::min(row.budget, *request_.max_tokens - 1))
                                  : row.budget;
          note("thinking sent as a budget of " + std::to_string(fitted) + " tokens (effort \"" +
               std::string(to_string(row.effort)) + "\"): the model takes a thinking budget only");
          send_budget(fitted);
        }
        return;
      case ThinkingForm::BudgetOrAdaptive:
        if (budget && !effort) return send_budget(*budget);
        if (budget) note("thinking budget left out: an effort chooses adaptive thinking, which takes none");
        return send_adaptive(effort);
      case ThinkingForm::Adaptive:
        if (budget && effort) note("thinking budget left out: the model takes an effort only");
        if (budget && !effort) {
          const EffortBudget& row = effort_for_budget(*budget);
          note("thinking budget of " + std::to_string(*budget) + " tokens sent as effort \"" +
               std::string(to_string(row.effort)) + "\": the model takes an effort only");
          return send_adaptive(row.effort);
        }
        return send_adaptive(effort);
      case ThinkingForm::Neither:
        note("thinking settings left out: the model refused both ways to set them");
        return;
    }
  }

  // Where the model leaves its thinking text out unless asked, it is asked for, unless the caller
  // wants the thinking kept out of the answer.
  void plan_display() {
    const bool thinking = settings_.thinking_type == "enabled" || settings_.thinking_type == "adaptive";
    if (thinking && rules_.text_asked && !request_.thinking->exclude_from_response) settings_.display = "summarized";
  }

  void plan_sampling() {
    settings_.temperature = request_.temperature;
    settings_.top_p = request_.top_p;
    if (!rules_.takes_sampling) {
      if (settings_.temperature || settings_.top_p) note("temperature and top_p left out: the model refuses them");
      settings_.temperature.reset();
      settings_.top_p.reset();
      return;
    }
    const bool thinking = settings_.thinking_type == "enabled" || settings_.thinking_type == "adaptive";
    if (thinking && settings_.temperature && *settings_.temperature != 1.0f) {
      note("temperature left out: with thinking the model takes only 1");
      settings_.temperature.reset();
    }
    if (thinking && settings_.top_p && (*settings_.top_p < 0.95f || *settings_.top_p > 1.0f)) {
      note("top_p left out: with thinking the model takes only 0.95 to 1");
      settings_.top_p.reset();
    }
    if (settings_.temperature && settings_.top_p) {
      note("top_p left out: the model takes temperature or top_p, not both");
      settings_.top_p.reset();
    }
  }

  const CompletionRequest& request_;
  std::string_view provider_;
  ModelRules rules_;
  Settings settings_;
};

}  // namespace

ModelRules rules_for(std::string_view model_id) {
  const providers::ModelId id = providers::parse_model_id(model_id);
  const ModelName name = claude_name(id);
  return providers::rules_of<ModelRules>(kFamilies, name.family, {}, name.version,
                                         {.newest = kNewestRules, .older = kOldestRules},
                                         name.older_naming ? providers::IdAge::Older : providers::IdAge::Unknown);
}

Settings settings_for(const CompletionRequest& request, std::string_view provider) {
  return settings_for(request, provider, rules_for(request.model));
}

Settings settings_for(const CompletionRequest& request, std::string_view provider, const ModelRules& rules) {
  return Planner(request, provider, rules).plan();
}

std::optional<Error> refused(const CompletionRequest& request, const ModelRules& rules) {
  const std::optional<ThinkingConfig>& thinking = request.thinking;
  if (!thinking || thinking->thinking_type != ThinkingType::Enabled || thinking->budget_tokens) return std::nullopt;
  if (!request.max_tokens || *request.max_tokens > kMinThinkingBudget) return std::nullopt;
  if (rules.thinking != ThinkingForm::Budget) return std::nullopt;
  return Error::invalid_request(request.model + " takes thinking only as a budget of at least " +
                                std::to_string(kMinThinkingBudget) + " tokens below max_tokens, which is " +
                                std::to_string(*request.max_tokens) +
                                ": raise max_tokens or ask for no thinking; nothing was sent");
}

}  // namespace vantor::claude
