#include "providers/chat/claude_corrections.hpp"

#include <algorithm>
#include <array>

namespace vantor::claude {

ModelRules corrected(ModelRules rules, std::span<const providers::RefusedField> refused) {
  for (const providers::RefusedField& field : refused) {
    if (field.field == "temperature" || field.field == "top_p") rules.takes_sampling = false;
    if (field.field == "thinking.type.disabled") rules.takes_disabled_thinking = false;
    const bool adaptive_named = std::find(field.values.begin(), field.values.end(), "adaptive") != field.values.end();
    if ((field.field == "thinking.type" && adaptive_named) || field.field == "thinking.type.enabled") {
      rules.thinking = ThinkingForm::Adaptive;
    }
  }
  return rules;
}

bool correctable(std::string_view field) {
  constexpr std::array<std::string_view, 5> kFields = {"temperature", "top_p", "thinking.type",
                                                       "thinking.type.enabled", "thinking.type.disabled"};
  return std::find(kFields.begin(), kFields.end(), field) != kFields.end();
}

}  // namespace vantor::claude
