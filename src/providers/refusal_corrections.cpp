#include "providers/refusal_corrections.hpp"

#include <algorithm>
#include <regex>

namespace vantor::providers {

namespace {

// "presencePenalty" as "presence_penalty": xAI names some fields as its gRPC API spells them.
std::string snake_case(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// The quoted values of "Supported values are: 'low', 'medium', and 'high'."
std::vector<std::string> quoted_values(const std::string& list) {
  static const std::regex kQuoted("'([^']*)'");
  std::vector<std::string> values;
  for (auto at = std::sregex_iterator(list.begin(), list.end(), kQuoted); at != std::sregex_iterator(); ++at) {
    values.push_back((*at)[1].str());
  }
  return values;
}

}  // namespace

std::optional<RefusedField> refused_field_of(const Error& error) {
  if (error.kind() != ErrorKind::InvalidRequest) return std::nullopt;
  const std::string& message = error.message();
  std::smatch match;
  // OpenAI: the parameter, or a value of it with the values it takes (or only its default).
  static const std::regex kParameter(R"(Unsupported parameter: '([A-Za-z_.]+)')");
  static const std::regex kValue(R"(Unsupported value: '([A-Za-z_.]+)' does not support .*?(Supported values are: (.*))?$)");
  // Azure's refusal of a field its deployment's model does not know.
  static const std::regex kUnrecognised(R"(Unrecognized request argument supplied: ([A-Za-z_]+(\.[A-Za-z_]+)*))");
  // xAI, in its older and its current form.
  static const std::regex kArgument(R"(Argument not supported on this model: ([A-Za-z_]+(\.[A-Za-z_]+)*))");
  static const std::regex kModelParameter(R"(Model \S+ does not support parameter ([A-Za-z_]+(\.[A-Za-z_]+)*))");
  // Anthropic: a form of a field ("thinking.type.enabled"), with the one to use when it names it;
  // a field the model no longer takes.
  static const std::regex kForm(R"re("([a-z_.]+)\.([a-z_]+)" is not supported for this model\.(?: Use "\1\.([a-z_]+)")?)re");
  static const std::regex kDeprecated(R"(`([a-z_.]+)` is deprecated for this model)");
  if (std::regex_search(message, match, kParameter)) return RefusedField{match[1].str(), {}};
  if (std::regex_search(message, match, kValue)) {
    return RefusedField{match[1].str(), match[3].matched ? quoted_values(match[3].str()) : std::vector<std::string>{}};
  }
  if (std::regex_search(message, match, kUnrecognised)) return RefusedField{match[1].str(), {}};
  if (std::regex_search(message, match, kArgument) || std::regex_search(message, match, kModelParameter)) {
    return RefusedField{snake_case(match[1].str()), {}};
  }
  if (std::regex_search(message, match, kForm)) {
    if (match[3].matched) return RefusedField{match[1].str(), {match[3].str()}};
    return RefusedField{match[1].str() + "." + match[2].str(), {}};
  }
  if (std::regex_search(message, match, kDeprecated)) return RefusedField{match[1].str(), {}};
  // OpenAI refuses every reasoning summary to an organisation it has not verified; the reasoning
  // itself goes on without one.
  if (message.find("must be verified to generate reasoning summaries") != std::string::npos) {
    return RefusedField{"reasoning.summary", {}};
  }
  return std::nullopt;
}

std::vector<RefusedField> ModelRefusals::of(std::string_view model) const {
  const std::lock_guard lock(mutex_);
  const auto found = refused_.find(model);
  return found == refused_.end() ? std::vector<RefusedField>{} : found->second;
}

bool ModelRefusals::keep(std::string_view model, RefusedField refused) {
  const std::lock_guard lock(mutex_);
  auto found = refused_.find(model);
  if (found == refused_.end()) {
    if (refused_.size() >= kModels) return false;
    found = refused_.emplace(std::string(model), std::vector<RefusedField>{}).first;
  }
  std::vector<RefusedField>& fields = found->second;
  if (std::find(fields.begin(), fields.end(), refused) != fields.end() || fields.size() >= kFieldsPerModel) {
    return false;
  }
  fields.push_back(std::move(refused));
  return true;
}

void note_correction(std::string_view provider, std::string_view model, const RefusedField& refused) {
  std::string change = refused.field + " corrected and the request sent again: the model refused it";
  if (!refused.values.empty()) {
    change += ", taking ";
    for (std::size_t at = 0; at < refused.values.size(); ++at) {
      if (at > 0) change += ", ";
      change += '"' + refused.values[at] + '"';
    }
  }
  note_request_change(provider, model, change);
}

}  // namespace vantor::providers
