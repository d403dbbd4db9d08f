// The Jina provider: a chat completion that embeds its text, reranks documents against a query
// written in it, or reads the web page it names (through the Jina reader), answering with one
// text block that renders the result.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/embedding/text_answers.hpp"
#include "providers/engine.hpp"

namespace vantor {

inline constexpr std::string_view kJinaApiBase = "https://api.jina.ai/v1";
inline constexpr std::string_view kJinaReaderUrl = "https://r.jina.ai/";

class JinaProvider final : public RecordedProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  enum class Mode { Embeddings, Rerank, Reader };

  // "Authorization" (Bearer key) when a key is set and JSON; calls go out without a key too.
  static Result<std::shared_ptr<JinaProvider>> create(ProviderConfig config);
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  // "jina-reader" or "reader..." reads; "...rerank..." or "...colbert..." reranks; else embeds.
  static Mode mode_of(std::string_view model);
  // A base URL is a prefix of "/embeddings" and "/rerank"; the reader's URL is fixed.
  std::string api_url(std::string_view suffix) const;

  static std::string embed_body(const std::string& model, const std::string& text);
  static std::string rerank_body(const std::string& model, std::string query, std::vector<std::string> documents);
  // The page address goes in the body, so no text can change the reader's path or query. It is
  // sent as a browser would request it (util/web_address.hpp), and must be an http(s) URL with
  // an ASCII host and, when it names one, a port from 1 to 65535 (InvalidRequest otherwise).
  static Result<std::string> reader_body(const std::string& address);
  static Result<text_answers::Answer> decode_embed_answer(std::string_view body);
  static Result<text_answers::Answer> decode_rerank_answer(std::string_view body);

  JinaProvider(ProviderConfig config, providers::Engine api, providers::Engine reader);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  // The finished completion, replayed.
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  // The rendered answer of the call the model chooses.
  Task<Result<text_answers::Answer>> answer(const std::string& model, std::string text) const;

  ProviderConfig config_;
  providers::Engine api_;
  providers::Engine reader_;
};

}  // namespace vantor
