// What a Claude model was found to refuse (providers/refusal_corrections.hpp), laid over the rules
// its table row gives (claude_rules.hpp): Anthropic's Messages API and Bedrock correct the same
// refusals the same way.
#pragma once

#include <span>

#include "providers/chat/claude_rules.hpp"
#include "providers/refusal_corrections.hpp"

namespace vantor::claude {

// `rules` with the refused fields taken out, by the one list of the fields the rules choose:
// sampling ("`temperature` is deprecated for this model."), a thinking form ("thinking.type.enabled"
// refused: adaptive; "thinking.type.adaptive" refused: the budget), an off form
// ("thinking.type.disabled" or "between_tools" refused: the model cannot be turned off, and
// nothing is sent, whatever form the refusal says to use).
ModelRules corrected(ModelRules rules, std::span<const providers::RefusedField> refused);

// The rules of `model` with what its service refused of it: what a call plans by.
ModelRules corrected_rules_for(std::string_view model, std::span<const providers::RefusedField> refused);

}  // namespace vantor::claude
