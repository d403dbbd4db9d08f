#include "providers/chat/openai_wire.hpp"

#include "providers/refusal_words.hpp"

namespace vantor {

std::optional<Error> openai_error_named(std::string_view name, const std::string& message, std::uint16_t status) {
  if (name == "server_error") return Error::server(status >= 500 ? status : 500, message);
  if (name == "invalid_api_key" || name == "authentication_error") return Error::authentication(message);
  if (name == "model_not_found") return Error::model_not_found(message);
  if (name == "rate_limit_exceeded") return Error::rate_limited(message);
  // A spent balance: no retry helps until it is paid.
  if (name == "insufficient_quota") return Error::other(message);
  if (name == "invalid_request_error") return Error::invalid_request(message);
  if (name == "context_length_exceeded") return Error::context_length_exceeded(message);
  return std::nullopt;
}

std::optional<Error> openai_error_table(std::string_view name, const std::string& message) {
  return openai_error_named(name, message, 500);
}

namespace {

using providers::after;
using providers::name_at;
using providers::quoted_at;
using providers::says;

// The values of "Supported values are: 'low', 'medium', and 'high'.", at most kRefusedValues.
std::vector<std::string> supported_values(std::string_view head) {
  std::vector<std::string> values;
  std::optional<std::string_view> rest = after(head, "Supported values are:");
  if (!rest) return values;
  std::string_view text = *rest;
  while (values.size() < providers::kRefusedValues) {
    const std::size_t start = text.find_first_not_of(" ,");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    if (text.starts_with("and ")) text.remove_prefix(4);
    std::optional<std::string> value = quoted_at(text, '\'');
    if (!value) break;
    text.remove_prefix(value->size() + 2);
    values.push_back(std::move(*value));
  }
  return values;
}

// The value a refusal says was refused: "... does not support 'max' ..." or "Unsupported value:
// 'none' is not supported ..."; empty when it names none.
std::string refused_value(std::string_view head) {
  if (std::optional<std::string_view> rest = after(head, "does not support '")) {
    if (const std::size_t end = rest->substr(0, providers::kRefusedNameBytes + 1).find('\'');
        end != std::string_view::npos) {
      return std::string(rest->substr(0, end));
    }
  }
  if (std::optional<std::string_view> rest = after(head, "Unsupported value: ")) {
    if (std::optional<std::string> value = quoted_at(*rest, '\'');
        value && rest->substr(value->size() + 2).starts_with(" is not supported")) {
      return std::move(*value);
    }
  }
  return {};
}

// A refusal that names the route taking what chat completions refused: function tools with
// reasoning ("... not supported for gpt-6-astra in /v1/chat/completions. To use function tools,
// use /v1/responses or set reasoning_effort to 'none'." and the older "Please use /v1/responses
// instead."), or the model itself ("This model is only supported in v1/responses and not in
// v1/chat/completions.", the 404 every model served on the Responses API alone gives).
std::optional<Refusal> refused_route(std::string_view head) {
  const auto route = [](std::string_view refused) {
    return Refusal{std::string(refused), {"responses"}, {}, Refusal::Kind::Route};
  };
  if (says(head, "Function tools with reasoning_effort are not supported") && says(head, "/v1/responses")) {
    return route("tools");
  }
  if (says(head, "only supported in v1/responses and not in v1/chat/completions")) return route("model");
  return std::nullopt;
}

std::optional<Refusal> by_structure(const std::string& param, std::string_view code, std::string_view head) {
  std::optional<std::string> field = providers::whole_name(param);
  if (!field) return std::nullopt;
  if (code == "unsupported_parameter") return Refusal{std::move(*field), {}, {}};
  if (code != "unsupported_value" && code != "invalid_value") return std::nullopt;
  std::vector<std::string> values = supported_values(head);
  if (code == "invalid_value" && values.empty()) return std::nullopt;
  return Refusal{std::move(*field), std::move(values), refused_value(head)};
}

// The parameter, or a value of it with the values it takes (or only its default).
std::optional<Refusal> by_words(std::string_view head) {
  if (std::optional<std::string_view> rest = after(head, "Unsupported parameter: ")) {
    if (std::optional<std::string> field = quoted_at(*rest, '\'')) return providers::field_refused(name_at(*field));
  }
  if (std::optional<std::string_view> rest = after(head, "Unsupported value: ")) {
    std::optional<std::string> field = quoted_at(*rest, '\'');
    if (field && rest->substr(field->size() + 2).starts_with(" does not support")) {
      std::optional<std::string> name = name_at(*field);
      if (!name) return std::nullopt;
      return Refusal{std::move(*name), supported_values(head), refused_value(head)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> openai_refusal(const Error& error, const std::optional<std::string>& param,
                                      const std::optional<std::string>& code) {
  const std::string_view head = providers::refusal_head(error);
  // OpenAI answers a model it serves on the Responses API alone with a 404, as if chat
  // completions did not know it.
  if (error.kind() != ErrorKind::InvalidRequest && error.kind() != ErrorKind::ModelNotFound) return std::nullopt;
  if (std::optional<Refusal> route = refused_route(head)) return route;
  if (error.kind() != ErrorKind::InvalidRequest) return std::nullopt;
  // OpenAI refuses every reasoning summary to an organisation it has not verified; the reasoning
  // itself goes on without one.
  if (says(head, "must be verified to generate reasoning summaries")) return Refusal{"reasoning.summary", {}, {}};
  if (param && code) return by_structure(*param, *code, head);
  return by_words(head);
}

Error with_openai_refusal(Error error, const std::optional<std::string>& param,
                          const std::optional<std::string>& code) {
  std::optional<Refusal> refusal = openai_refusal(error, param, code);
  return std::move(error).with_refusal(std::move(refusal));
}

}  // namespace vantor
