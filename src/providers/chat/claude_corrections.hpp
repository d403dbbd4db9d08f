// What a Claude model was found to refuse (providers/refusal_corrections.hpp), laid over the rules
// its table row gives (claude_rules.hpp): Anthropic's Messages API and Bedrock correct the same
// refusals the same way.
#pragma once

#include <span>
#include <string_view>

#include "providers/chat/claude_rules.hpp"
#include "providers/refusal_corrections.hpp"

namespace vantor::claude {

// `rules` with the refused fields taken out: sampling ("`temperature` is deprecated for this
// model."), the budget form (a "thinking.type" that names "adaptive" to use instead), the
// "disabled" setting.
ModelRules corrected(ModelRules rules, std::span<const providers::RefusedField> refused);
// Whether the rules above can correct a refusal of `field`.
bool correctable(std::string_view field);

}  // namespace vantor::claude
