#include "interfaces/provider_record.hpp"

#include <algorithm>
#include <string>

namespace vantor {

namespace {

// Content that cannot go, and why, as a refusal says it.
struct Unsendable {
  std::string_view what;
  std::string_view why = "its service does not take them";
};

bool is_document_by_url(const ContentBlock& block) {
  const auto* document = block.get_if<ContentBlock::Document>();
  return document && std::holds_alternative<DocumentSource::Url>(document->source.value);
}

// The first kind of content that cannot go, in the order the request is read: definitions first,
// then the conversation's blocks.
std::optional<Unsendable> first_unsendable(const CompletionRequest& request, const ProviderRecord& can_send) {
  if (!can_send.tools && request.tools && !request.tools->empty()) return Unsendable{"tool definitions"};
  if (!can_send.stop_sequences && request.stop_sequences && !request.stop_sequences->empty()) {
    return Unsendable{"stop sequences"};
  }
  if (!can_send.json_object_output && request.response_format &&
      request.response_format->format_type == StructuredOutput::Type::JsonObject) {
    return Unsendable{"JSON-object output without a schema"};
  }
  if (!can_send.extra_fields && request.extra && !request.extra->empty()) return Unsendable{"extra fields"};
  for (const Message& message : request.messages) {
    for (const ContentBlock& block : message.content) {
      if (!can_send.tools && block.is_tool_use()) return Unsendable{"tool calls"};
      if (!can_send.tools && block.is_tool_result()) return Unsendable{"tool results"};
      if (!can_send.vision && block.is_image()) return Unsendable{"images"};
      if (!can_send.documents && block.is_document()) return Unsendable{"documents"};
      if (!can_send.documents_by_url && is_document_by_url(block)) {
        return Unsendable{"documents by URL", "its service takes a document's data or file id"};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> refuse_unsendable(const CompletionRequest& request, const ProviderRecord& record,
                                       std::string_view subject) {
  std::optional<Unsendable> unsendable = first_unsendable(request, record);
  if (!unsendable) return std::nullopt;
  if (record.refusal) return record.refusal(unsendable->what);
  return Error::invalid_request(std::string(subject) + " cannot send " + std::string(unsendable->what) + ": " +
                                std::string(unsendable->why) + ", and nothing was sent");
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
