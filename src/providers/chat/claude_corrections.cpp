#include "providers/chat/claude_corrections.hpp"

#include <algorithm>

#include "providers/refusal_words.hpp"

namespace vantor::claude {

namespace {

std::optional<Refusal> refused_form(std::string_view head) {
  const std::optional<providers::QuotedBefore> found =
      providers::quoted_before(head, '"', "\" is not supported for this model.");
  if (!found) return std::nullopt;
  const std::string_view form = found->quoted;
  const std::size_t dot = form.rfind('.');
  if (!providers::whole_name(form) || dot == std::string_view::npos) return std::nullopt;
  Refusal refused{std::string(form), {}, {}};
  if (found->rest.starts_with(" Use \"")) {
    const std::optional<std::string> use = providers::quoted_at(found->rest.substr(5), '"');
    const std::string_view prefix = form.substr(0, dot + 1);  // "thinking.type."
    if (use && std::string_view(*use).starts_with(prefix) && use->size() > prefix.size()) {
      refused.values.push_back(use->substr(prefix.size()));
    }
  }
  return refused;
}

std::optional<Refusal> refused_field(std::string_view head) {
  const std::optional<providers::QuotedBefore> found =
      providers::quoted_before(head, '`', "` is deprecated for this model");
  if (!found) return std::nullopt;
  return providers::field_refused(providers::whole_name(found->quoted));
}

using Correction = providers::Correction<ModelRules>;

void no_sampling(ModelRules& rules, const Refusal&) { rules.takes_sampling = false; }
void never_off(ModelRules& rules, const Refusal&) { rules.off = ThinkingOff::Never; }

constexpr Correction kCorrections[] = {
    {"temperature", &no_sampling},
    {"top_p", &no_sampling},
    {"thinking.type.enabled", [](ModelRules& rules, const Refusal&) { rules.thinking = ThinkingForm::Adaptive; }},
    {"thinking.type.adaptive", [](ModelRules& rules, const Refusal&) { rules.thinking = ThinkingForm::Budget; }},
    {"thinking.type.disabled", &never_off},
    {"thinking.type.between_tools", &never_off},
};

bool refuses(std::span<const Refusal> refused, std::string_view field) {
  return std::any_of(refused.begin(), refused.end(),
                     [field](const Refusal& each) { return each.field == field; });
}

}  // namespace

// Each refused form turns to the other; a model found to refuse both is sent neither, whichever
// it refused last, so that its calls do not go back and forth between two refused forms.
ModelRules corrected(ModelRules rules, std::span<const Refusal> refused) {
  rules = providers::corrected<ModelRules>(rules, kCorrections, refused);
  if (refuses(refused, "thinking.type.enabled") && refuses(refused, "thinking.type.adaptive")) {
    rules.thinking = ThinkingForm::Neither;
  }
  return rules;
}

Error with_refusal(Error error) {
  if (error.kind() != ErrorKind::InvalidRequest) return error;
  const std::string_view head = providers::refusal_head(error);
  std::optional<Refusal> refusal = refused_form(head);
  if (!refusal) refusal = refused_field(head);
  return std::move(error).with_refusal(std::move(refusal));
}

ModelRules corrected_rules_for(std::string_view model, std::span<const Refusal> refused) {
  return corrected(rules_for(model), refused);
}

}  // namespace vantor::claude
