// What a provider is and can take, said once: its record. Each provider defines its record in
// its own source, its model list with it; the registry row points at it (client/registry.cpp),
// and the chat interface answers its queries and checks every request by it
// (interfaces/chat_provider.hpp). A request holding what the service cannot be sent is refused
// before anything is sent, with an error naming what could not go: content is never dropped in
// silence.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/request.hpp"

namespace vantor {

// A constant list of model ids, living as long as the program or the provider.
using ModelList = std::span<const std::string_view>;

struct ProviderRecord {
  std::string_view name;  // also the registration name, but for a preset that names itself
  std::optional<std::string_view> default_model;
  std::optional<ModelList> models;  // none: the provider publishes no list (any model may be asked for)
  // Capabilities, each also what its service is sent: tool definitions, tool calls and tool
  // results; images by data or by URL; a streamed reply.
  bool tools = false;
  bool vision = false;
  bool streaming = true;
  // What else it is sent besides plain text.
  bool documents = false;         // document blocks (PDF and the like) by their data or file id
  bool documents_by_url = false;  // documents by their URL too, which the service fetches itself
  bool stop_sequences = false;    // the request's stop sequences
  // A JSON-object output without a schema; most services that take an output format take this
  // one, a few only schemas.
  bool json_object_output = true;
  // The caller's extra fields, as top-level members of the request body
  // (providers/extra_fields.hpp): a chat body that is one JSON object of the provider's making
  // carries them; a form, a multipart body, or another API's request standing in for the chat
  // does not.
  bool extra_fields = true;
  // How a refusal reads, for a route whose format says it its own way; none: "<subject> cannot
  // send <what>: its service does not take them, and nothing was sent" (documents by URL: "its
  // service takes a document's data or file id").
  Error (*refusal)(std::string_view what) = nullptr;

  // Nothing to check: every request may go as it is.
  constexpr bool takes_everything() const noexcept {
    return tools && vision && documents && documents_by_url && stop_sequences && json_object_output && extra_fields;
  }
};

// InvalidRequest naming the first kind of content in `request` that `record` cannot be sent, as
// its refusal reads, naming `subject`; none when everything can go. An empty tool list or stop
// list asks for nothing.
std::optional<Error> refuse_unsendable(const CompletionRequest& request, const ProviderRecord& record,
                                       std::string_view subject);
inline std::optional<Error> refuse_unsendable(const CompletionRequest& request, const ProviderRecord& record) {
  return refuse_unsendable(request, record, record.name);
}

// The constant answers of an embedding provider.
struct EmbeddingRecord {
  std::string_view name;
  std::string_view default_embedding_model;
  ModelList supported_embedding_models;
  std::size_t max_batch_size = 0;
  std::span<const std::pair<std::string_view, std::size_t>> dimensions;  // model id -> vector length
  ModelList dimension_models;  // models whose requests may ask for a vector length

  // Whole-id, case-sensitive matches; no prefixes or aliases.
  std::optional<std::size_t> embedding_dimensions(std::string_view model) const noexcept;
  bool supports_dimensions(std::string_view model) const noexcept;
};

}  // namespace vantor
