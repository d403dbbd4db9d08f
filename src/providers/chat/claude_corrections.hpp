// What a Claude model refuses, as its service words it, and what it was found to refuse
// (providers/refusal_corrections.hpp) laid over the rules its table row gives (claude_rules.hpp):
// Anthropic's Messages API and Bedrock read and correct the same refusals the same way.
#pragma once

#include <span>

#include "providers/chat/claude_rules.hpp"
#include "providers/refusal_corrections.hpp"

namespace vantor::claude {

// `error` with what it refused of the request, read from its words (Anthropic's errors carry no
// field): a form of a field ('"thinking.type.enabled" is not supported for this model. Use
// "thinking.type.adaptive" ...', with the last word of the form to use instead where it names
// one) or a field the model no longer takes ('`temperature` is deprecated for this model.').
Error with_refusal(Error error);

// `rules` with the refused fields taken out, by the one list of the fields the rules choose:
// sampling ("`temperature` is deprecated for this model."), a thinking form ("thinking.type.enabled"
// refused: adaptive; "thinking.type.adaptive" refused: the budget), an off form
// ("thinking.type.disabled" or "between_tools" refused: the model cannot be turned off, and
// nothing is sent, whatever form the refusal says to use).
ModelRules corrected(ModelRules rules, std::span<const Refusal> refused);

// The rules of `model` with what its service refused of it: what a call plans by.
ModelRules corrected_rules_for(std::string_view model, std::span<const Refusal> refused);

}  // namespace vantor::claude
