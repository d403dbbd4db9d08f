// The OpenAI chat-completions and embeddings provider. One object serves both interfaces: the
// builder registers it in the chat map and the embedding map under "openai".
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/provider_row.hpp"
#include "interfaces/embedding_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/chat_provider.hpp"
#include "providers/chat/openai_profile.hpp"
#include "providers/engine.hpp"
#include "providers/planned_provider.hpp"

namespace vantor {

// Scheme and host of the default endpoints.
inline constexpr std::string_view kOpenAIApiRoot = "https://api.openai.com";

class OpenAIProvider final
    : public providers::PlannedProvider<openai_profile::Profile, RecordedChatAndEmbeddingProvider> {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;
  // Its embedding models, their vector lengths and its batch limit.
  static const EmbeddingRecord kEmbeddingRecord;

  // "Authorization" (Bearer key) when a key is set, "OpenAI-Organization" when an organization
  // is set, JSON, then the custom headers. No key is needed here: calls fail without one.
  static Result<std::shared_ptr<OpenAIProvider>> create(ProviderConfig config);
  // The registry's factory: the API key and, when given, the base URL; chat and embeddings.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  // ---- embeddings
  Task<Result<EmbeddingResponse>> embed(EmbeddingRequest request) const override;

  const ProviderConfig& config() const noexcept { return config_; }

  // A configured base URL is the whole chat URL; embeddings and responses go to the same URL with
  // "/chat/completions" replaced by "/embeddings" or "/responses". Built once, with the provider.
  const std::string& chat_url() const noexcept { return chat_url_; }
  const std::string& embeddings_url() const noexcept { return embeddings_url_; }
  const std::string& responses_url() const noexcept { return responses_url_; }

  // ---- planned calls (providers/planned_provider.hpp)
  // A call goes by the profile its model's table row gives (openai_profile.hpp), corrected by
  // what the service refused of the model: through the Responses API (openai_responses.hpp) where
  // chat completions would refuse it (function tools on a model that takes them there only
  // without reasoning, or not at all; a model served there alone; an effort above what chat
  // completions take), else chat completions.
  openai_profile::Profile plan(const CompletionRequest& request,
                               std::span<const Refusal> refused) const override;
  // Stop sequences through the Responses API for tools, which that API cannot take: the caller chooses.
  std::optional<Error> refuse(const CompletionRequest& request, const openai_profile::Profile& plan) const override;
  Result<std::string> body(const CompletionRequest& request, const openai_profile::Profile& plan,
                           bool streaming) const override;

  static std::string embedding_request_body(const EmbeddingRequest& request);
  static Result<CompletionResponse> decode_response(std::string_view body);
  static Result<EmbeddingResponse> decode_embedding_response(std::string_view body);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  // Whether the model refuses the sampling fields (and takes its token limit as
  // max_completion_tokens): o1, o3-mini, the gpt-5 and gpt-6 families other than image and video
  // models, fine-tunes of them ("ft:gpt-5-mini:..."), and any id the table does not know.
  static bool is_reasoning_model(std::string_view model);

  OpenAIProvider(ProviderConfig config, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> post(const CompletionRequest& request, const openai_profile::Profile& plan,
                                        std::string body) const override;
  Task<Result<CompletionStream>> open(const CompletionRequest& request, const openai_profile::Profile& plan,
                                      std::string body) const override;
  // Documents by URL, which the record refuses.
  std::optional<Error> refused(const CompletionRequest& request) const override;

  ProviderConfig config_;
  std::string chat_url_;
  std::string embeddings_url_;
  std::string responses_url_;
  providers::Engine engine_;
};

// The error mapping of the OpenAI service, which the compatible servers share: the error
// object's "code", then its "type", picks the kind; failing that, the HTTP status.
Error map_openai_error_response(const http::ResponseHead& head, std::string_view body);

}  // namespace vantor
