#include "providers/chat/claude_corrections.hpp"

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

}  // namespace

ModelRules corrected(ModelRules rules, std::span<const providers::RefusedField> refused) {
  return providers::corrected<ModelRules>(rules, kCorrections, refused);
}

ModelRules corrected_rules_for(std::string_view model, std::span<const providers::RefusedField> refused) {
  return corrected(rules_for(model), refused);
}

}  // namespace vantor::claude
