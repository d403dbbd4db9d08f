#include "providers/chat/bedrock_wire.hpp"

#include "providers/http_errors.hpp"

namespace vantor::bedrock_wire {

Usage usage_from(const BedrockTokenUsage& usage) {
  return Usage{.input_tokens = usage.input_tokens,
               .output_tokens = usage.output_tokens,
               .cache_creation_input_tokens = usage.cache_write_input_tokens,
               .cache_read_input_tokens = usage.cache_read_input_tokens};
}

StopReason parse_stop_reason(std::string_view text) {
  if (text == "tool_use") return StopReason::ToolUse;
  if (text == "max_tokens") return StopReason::MaxTokens;
  if (text == "stop_sequence") return StopReason::StopSequence;
  if (text == "model_context_window_exceeded") return StopReason::MaxTokens;
  if (text == "content_filtered" || text == "guardrail_intervened") return StopReason::ContentFilter;
  return StopReason::EndTurn;  // end_turn, malformed_*, unknown
}

namespace {

// "throttlingException" (an event's member name) and "ThrottlingException" name the same error.
std::string canonical_type(std::string_view type) {
  std::string out(type);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::uint16_t server_status(const http::ResponseHead* head, std::uint16_t otherwise) {
  return head != nullptr && head->status() >= 500 ? head->status() : otherwise;
}

}  // namespace

Error error_from_service(std::string_view prefix, std::string_view type, std::string_view message,
                         const http::ResponseHead* head) {
  std::string text(prefix);
  text += ": ";
  if (!type.empty()) {
    text += type;
    if (!message.empty()) text += ": ";
  }
  text += message;
  if (type.empty() && message.empty()) text += head ? http::status_display(head->status()) : "unknown error";

  const std::string kind = canonical_type(type);
  if (kind == "ThrottlingException") {
    return Error::rate_limited(std::move(text), head ? providers::retry_after(head->headers()) : std::nullopt);
  }
  if (kind == "AccessDeniedException" || kind == "UnrecognizedClientException" || kind == "ExpiredTokenException") {
    return Error::authentication(std::move(text));
  }
  if (kind == "ValidationException") return Error::invalid_request(std::move(text));
  if (kind == "ResourceNotFoundException") return Error::model_not_found(std::move(text));
  if (kind == "InternalServerException") return Error::server(server_status(head, 500), std::move(text));
  if (kind == "ServiceUnavailableException" || kind == "ModelNotReadyException") {
    return Error::server(server_status(head, 503), std::move(text));
  }
  if (head == nullptr) return Error::server(500, std::move(text));
  // Beyond the shared status rule: a 4xx is never a retried server fault.
  const std::uint16_t status = head->status();
  Error otherwise = status == 404   ? Error::model_not_found(text)
                    : status >= 400 ? Error::invalid_request(text)
                                    : Error::server(500, text);
  return providers::error_from_status(*head, std::move(text), std::move(otherwise));
}

}  // namespace vantor::bedrock_wire
