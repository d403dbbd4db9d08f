#include "interfaces/provider_record.hpp"

#include <algorithm>
#include <string>

namespace vantor {

namespace {

// The first kind of content that cannot go, in the order the request is read: definitions first,
// then the conversation's blocks.
std::optional<std::string_view> first_unsendable(const CompletionRequest& request, const ProviderRecord& can_send) {
  if (!can_send.tools && request.tools && !request.tools->empty()) return "tool definitions";
  if (!can_send.stop_sequences && request.stop_sequences && !request.stop_sequences->empty()) return "stop sequences";
  if (!can_send.json_object_output && request.response_format &&
      request.response_format->format_type == StructuredOutput::Type::JsonObject) {
    return "JSON-object output without a schema";
  }
  if (!can_send.extra_fields && request.extra && !request.extra->empty()) return "extra fields";
  for (const Message& message : request.messages) {
    for (const ContentBlock& block : message.content) {
      if (!can_send.tools && block.is_tool_use()) return "tool calls";
      if (!can_send.tools && block.is_tool_result()) return "tool results";
      if (!can_send.vision && block.is_image()) return "images";
      if (!can_send.documents && block.is_document()) return "documents";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> refuse_unsendable(const CompletionRequest& request, const ProviderRecord& record,
                                       std::string_view subject) {
  std::optional<std::string_view> what = first_unsendable(request, record);
  if (!what) return std::nullopt;
  if (record.refusal) return record.refusal(*what);
  return Error::invalid_request(std::string(subject) + " cannot send " + std::string(*what) +
                                ": its service does not take them, and nothing was sent");
}

std::optional<std::size_t> EmbeddingRecord::embedding_dimensions(std::string_view model) const noexcept {
  for (const auto& [id, length] : dimensions) {
    if (id == model) return length;
  }
  return std::nullopt;
}

bool EmbeddingRecord::supports_dimensions(std::string_view model) const noexcept {
  return std::find(dimension_models.begin(), dimension_models.end(), model) != dimension_models.end();
}

}  // namespace vantor
