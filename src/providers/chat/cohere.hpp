// The Cohere provider: its version-1 chat API (one current message, a role-tagged history and a
// preamble; a stream of newline-delimited JSON events) and its embed API. One object serves both
// interfaces: the registry puts it into the chat map and the embedding map under "cohere".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/completion_stream.hpp"
#include "core/result.hpp"
#include "http/framing/ndjson.hpp"
#include "http/http_client.hpp"
#include "interfaces/embedding_provider.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"
#include "providers/framed_decoder.hpp"

namespace vantor {

inline constexpr std::string_view kCohereChatUrl = "https://api.cohere.com/v1/chat";
inline constexpr std::string_view kCohereEmbedUrl = "https://api.cohere.com/v1/embed";

class CohereProvider final : public RecordedChatAndEmbeddingProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;
  // Its embedding models, their vector lengths and its batch limit.
  static const EmbeddingRecord kEmbeddingRecord;

  // Bearer key when set, JSON; calls fail without a key.
  static Result<std::shared_ptr<CohereProvider>> create(ProviderConfig config);
  // The registry's factory: the API key and, when given, the base URL; chat and embeddings.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  // ---- embeddings
  Task<Result<EmbeddingResponse>> embed(EmbeddingRequest request) const override;

  // A configured base URL is the whole chat URL; the embed URL is that URL with its last path
  // segment replaced by "embed" (its host, query and other segments untouched).
  std::string chat_url() const;
  std::string embed_url() const;

  static std::string request_body(const CompletionRequest& request, bool streaming);
  static std::string embed_request_body(const EmbeddingRequest& request);
  static Result<CompletionResponse> decode_response(std::string_view body);
  static Result<EmbeddingResponse> decode_embed_response(std::string_view body, std::string model);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);
  // "COMPLETE" end_turn, "MAX_TOKENS" max_tokens, "TOOL_CALL" tool_use, the "ERROR" values
  // content_filter; anything else end_turn. Replies and streams alike.
  static StopReason stop_reason_from(std::string_view finish_reason);

  CohereProvider(ProviderConfig config, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  ProviderConfig config_;
  providers::Engine engine_;
};

// The chat stream: one JSON event per line. "stream-start" gives the start marker (once),
// "text-generation" text deltas at index 0, "tool-calls-generation" one tool-use delta per call
// (blocks 1, 2, ...), "stream-end" the stop reason with the usage, then the end marker. A line that
// does not read is an error item that ends the stream (a "stream-end" whose details do not read
// still ends it well); a last line without its line feed is still read, and a body that ends
// before "stream-end" gives an error item.
class CohereStreamDecoder : public providers::FramedDecoder<CohereStreamDecoder, NdjsonDecoder> {
  friend FramedDecoder;

  void handle(std::string_view line, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);  // a body without "stream-end" was cut short
  void end(const std::optional<std::string>& finish_reason, std::optional<Usage> usage,
           CompletionStream::ItemQueue& out);

  bool started_ = false;
  bool ended_ = false;  // "stream-end" was read
  std::uint64_t next_tool_block_ = 1;
};

}  // namespace vantor
