#include "providers/chat/claude_corrections.hpp"

#include <algorithm>

namespace vantor::claude {

namespace {

using Correction = providers::Correction<ModelRules>;

void no_sampling(ModelRules& rules, const providers::RefusedField&) { rules.takes_sampling = false; }
void never_off(ModelRules& rules, const providers::RefusedField&) { rules.off = ThinkingOff::Never; }

constexpr Correction kCorrections[] = {
    {"temperature", &no_sampling},
    {"top_p", &no_sampling},
    {"thinking.type.enabled", [](ModelRules& rules, const providers::RefusedField&) { rules.thinking = ThinkingForm::Adaptive; }},
    {"thinking.type.adaptive", [](ModelRules& rules, const providers::RefusedField&) { rules.thinking = ThinkingForm::Budget; }},
    {"thinking.type.disabled", &never_off},
    {"thinking.type.between_tools", &never_off},
};

bool refuses(std::span<const providers::RefusedField> refused, std::string_view field) {
  return std::any_of(refused.begin(), refused.end(),
                     [field](const providers::RefusedField& each) { return each.field == field; });
}

}  // namespace

// Each refused form turns to the other; a model found to refuse both is sent neither, whichever
// it refused last, so that its calls do not go back and forth between two refused forms.
ModelRules corrected(ModelRules rules, std::span<const providers::RefusedField> refused) {
  rules = providers::corrected<ModelRules>(rules, kCorrections, refused);
  if (refuses(refused, "thinking.type.enabled") && refuses(refused, "thinking.type.adaptive")) {
    rules.thinking = ThinkingForm::Neither;
  }
  return rules;
}

ModelRules corrected_rules_for(std::string_view model, std::span<const providers::RefusedField> refused) {
  return corrected(rules_for(model), refused);
}

}  // namespace vantor::claude
