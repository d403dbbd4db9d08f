#include "providers/chat/claude_corrections.hpp"

#include <algorithm>
#include <array>

namespace vantor::claude {

ModelRules corrected(ModelRules rules, std::span<const providers::RefusedField> refused) {
  for (const providers::RefusedField& field : refused) {
    if (field.field == "temperature" || field.field == "top_p") rules.takes_sampling = false;
    // A model that refuses the form it was told not to think by is left to decide.
    if (field.field == "thinking.type.disabled" || field.field == "thinking.type.between_tools") {
      rules.off = ThinkingOff::Never;
    }
    const bool adaptive_named = std::find(field.values.begin(), field.values.end(), "adaptive") != field.values.end();
    if ((field.field == "thinking.type" && adaptive_named) || field.field == "thinking.type.enabled") {
      rules.thinking = ThinkingForm::Adaptive;
    }
  }
  return rules;
}

bool correctable(std::string_view field) {
  constexpr std::array<std::string_view, 6> kFields = {"temperature",           "top_p",
                                                       "thinking.type",         "thinking.type.enabled",
                                                       "thinking.type.disabled", "thinking.type.between_tools"};
  return std::find(kFields.begin(), kFields.end(), field) != kFields.end();
}

}  // namespace vantor::claude
