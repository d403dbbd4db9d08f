#include "providers/chat/openai_wire.hpp"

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

}  // namespace vantor
