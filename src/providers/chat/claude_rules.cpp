#include "providers/chat/claude_rules.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "providers/request_notes.hpp"
#include "util/ascii_case.hpp"

namespace vantor::claude {
namespace {

struct Version {
  int major = 0;
  int minor = 0;
  friend constexpr auto operator<=>(const Version&, const Version&) = default;
};

struct FamilyRow {
  std::string_view family;
  Version since;  // the row holds from this version until the family's next row
  ModelRules rules;
};

// Models of a family before its first row, and families without a row, take the budget form,
// both sampling fields, no "max" effort and a "disabled" setting: ModelRules{}.
constexpr FamilyRow kFamilies[] = {
    // family   since    thinking form                  sampling  "max"  "disabled"
    {"opus", {4, 6}, {ThinkingForm::BudgetOrAdaptive, true, true, true}},
    {"opus", {4, 7}, {ThinkingForm::Adaptive, false, true, false}},
    {"sonnet", {4, 6}, {ThinkingForm::BudgetOrAdaptive, true, false, true}},
    {"sonnet", {5, 0}, {ThinkingForm::Adaptive, true, false, false}},
    {"mythos", {0, 0}, {ThinkingForm::Adaptive, true, false, false}},
    {"fable", {0, 0}, {ThinkingForm::Adaptive, true, false, false}},
};

struct ModelName {
  std::string family;
  Version version;
};

bool all_digits(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_letters(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The family is the first word after "claude-", the version the first run of one- or two-digit
// numbers ("claude-opus-4-6-v1", "claude-3-7-sonnet-20250219"); dates and "v1" end the run.
ModelName parse_model_name(std::string_view id) {
  const std::string lower = ascii_lowercase(id);
  ModelName name;
  const std::size_t at = lower.find("claude-");
  if (at == std::string::npos) return name;
  std::string_view rest = std::string_view(lower).substr(at + 7);
  int numbers = 0;
  bool version_ended = false;
  while (!rest.empty()) {
    const std::string_view token = rest.substr(0, rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"));
    rest.remove_prefix(std::min(rest.size(), token.size() + 1));
    if (token.empty()) continue;
    const bool number = all_digits(token) && token.size() <= 2;
    if (number && !version_ended && numbers < 2) {
      (numbers++ == 0 ? name.version.major : name.version.minor) = std::stoi(std::string(token));
      version_ended = numbers == 2;
      continue;
    }
    if (numbers > 0) version_ended = true;
    if (name.family.empty() && all_letters(token)) name.family = token;
  }
  return name;
}

// The effort's wire name is its core name ("low", ..., "max").
struct EffortBudget {
  ThinkingEffort effort;
  std::uint32_t budget;  // the budget that stands for the effort on a model that takes budgets only
};

constexpr std::array<EffortBudget, 4> kEfforts{{
    {ThinkingEffort::Low, 2048},
    {ThinkingEffort::Medium, 8192},
    {ThinkingEffort::High, 16384},
    {ThinkingEffort::Max, 32768},
}};

const EffortBudget& effort_row(ThinkingEffort effort) {
  return *std::find_if(kEfforts.begin(), kEfforts.end(),
                       [effort](const EffortBudget& row) { return row.effort == effort; });
}

// The least effort whose budget holds the given one.
const EffortBudget& effort_for_budget(std::uint32_t budget) {
  for (const EffortBudget& row : kEfforts) {
    if (budget <= row.budget) return row;
  }
  return kEfforts.back();
}

class Planner {
 public:
  Planner(const CompletionRequest& request, std::string_view provider, const ModelRules& rules)
      : request_(request), provider_(provider), rules_(rules) {}

  Settings plan() {
    plan_thinking();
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
      if (rules_.takes_disabled_thinking) {
        settings_.thinking_type = "disabled";
      } else {
        note(R"(thinking left unset: the model takes no "disabled" setting)");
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
          note("thinking sent as a budget of " + std::to_string(row.budget) + " tokens (effort \"" +
               std::string(to_string(row.effort)) + "\"): the model takes a thinking budget only");
          send_budget(row.budget);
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
    }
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
  const ModelName name = parse_model_name(model_id);
  const FamilyRow* found = nullptr;
  for (const FamilyRow& row : kFamilies) {
    if (row.family == name.family && row.since <= name.version && (!found || found->since <= row.since)) found = &row;
  }
  return found ? found->rules : ModelRules{};
}

Settings settings_for(const CompletionRequest& request, std::string_view provider) {
  return settings_for(request, provider, rules_for(request.model));
}

Settings settings_for(const CompletionRequest& request, std::string_view provider, const ModelRules& rules) {
  return Planner(request, provider, rules).plan();
}

}  // namespace vantor::claude
