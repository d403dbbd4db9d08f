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
#include "providers/refusal_corrections.hpp"

namespace vantor {

// Scheme and host of the default endpoints.
inline constexpr std::string_view kOpenAIApiRoot = "https://api.openai.com";

class OpenAIProvider final : public RecordedChatAndEmbeddingProvider {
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

  // The JSON bodies; `streaming` is the calling operation's choice, not the request's own flag.
  // A request goes by the profile its model's table row gives (openai_profile.hpp): through the
  // Responses API (openai_responses.hpp) where the profile's route is that, else chat completions.
  static std::string request_body(const CompletionRequest& request, bool streaming);
  static std::string request_body(const CompletionRequest& request, const openai_profile::Profile& profile,
                                  bool streaming);
  static std::string embedding_request_body(const EmbeddingRequest& request);
  static Result<CompletionResponse> decode_response(std::string_view body);
  static Result<EmbeddingResponse> decode_embedding_response(std::string_view body);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  // Whether the model refuses the sampling fields (and takes its token limit as
  // max_completion_tokens): o1, o3-mini, the gpt-5 and gpt-6 families other than image and video
  // models, fine-tunes of them ("ft:gpt-5-mini:..."), and any id the table does not know.
  static bool is_reasoning_model(std::string_view model);

  // The profile the model's table row gives the request, before any refusal corrected it.
  static openai_profile::Profile table_profile(const CompletionRequest& request);
  // Whether the request goes through the Responses API by that profile: function tools that
  // chat completions refuse on the model, because it takes them there only without reasoning
  // (and thinking is asked for) or not at all, or a model served there alone (Codex, pro).
  static bool uses_responses_api(const CompletionRequest& request);
  // The Responses API body of `request` sent to `model` (named in the body) by `profile`, with
  // the content `record` lets go; the record's name names the service in the notes of what was
  // left out.
  static std::string responses_body(const CompletionRequest& request, std::string_view model,
                                    const openai_profile::Profile& profile, const ProviderRecord& record,
                                    bool streaming);

  // The refusal, before anything is sent, of what the service would refuse: content its record
  // says it cannot take (documents by URL), and stop sequences through the Responses API.
  static std::optional<Error> refuse_request(const CompletionRequest& request);
  static std::optional<Error> refuse_request(const CompletionRequest& request, const openai_profile::Profile& profile);
  // The stop sequences of a request that goes through the Responses API for its tools, which
  // that API cannot take.
  static std::optional<Error> refuse_on_responses(const CompletionRequest& request, std::string_view model,
                                                  const openai_profile::Profile& profile);

  OpenAIProvider(ProviderConfig config, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  std::optional<Error> refused(const CompletionRequest& request) const override;
  // The rules a call plans by: the table's, corrected by what the service refused of the model.
  static openai_profile::ModelRules rules_of(std::string_view model, std::span<const providers::RefusedField> refused);

  ProviderConfig config_;
  std::string chat_url_;
  std::string embeddings_url_;
  std::string responses_url_;
  providers::Engine engine_;
  mutable providers::ModelRefusals refusals_;
};

// The error mapping of the OpenAI service, which the compatible servers share: the error
// object's "code", then its "type", picks the kind; failing that, the HTTP status.
Error map_openai_error_response(const http::ResponseHead& head, std::string_view body);

}  // namespace vantor
