// The Azure OpenAI provider: one deployment of one Azure OpenAI resource. The deployment, not the
// request, chooses the model: the request's model text is sent nowhere.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/env.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/chat/openai_profile.hpp"
#include "providers/engine.hpp"
#include "providers/planned_provider.hpp"

namespace vantor {

// The latest dated API version (the service keeps its latest ones served; later features come
// through the v1 API, which takes none).
inline constexpr std::string_view kAzureDefaultApiVersion = "2025-04-01-preview";
// Follows the resource name in the default host.
inline constexpr std::string_view kAzureOpenAIHostSuffix = ".openai.azure.com";

struct AzureConfig {
  std::string resource_name;
  std::string deployment_id;
  std::string api_key;  // sent in the "api-key" header
  std::string api_version = std::string(kAzureDefaultApiVersion);
  // Replaces scheme and host of the default URL; one ending in "/openai/v1" is the v1 API's.
  std::optional<std::string> base_url;
  std::chrono::nanoseconds timeout = std::chrono::seconds(120);

  static AzureConfig make(std::string resource_name, std::string deployment_id, std::string api_key);
  // AZURE_OPENAI_RESOURCE_NAME (or the first label of AZURE_OPENAI_ENDPOINT's host),
  // AZURE_OPENAI_DEPLOYMENT_ID (or AZURE_OPENAI_DEPLOYMENT), AZURE_OPENAI_API_KEY,
  // AZURE_OPENAI_API_VERSION; AZURE_OPENAI_ENDPOINT, when set, also becomes the base URL.
  static Result<AzureConfig> from_env(const EnvLookup& env = process_env());
  // From a `providers` dictionary entry: "api_key", "deployment", and "endpoint" (else "base_url"),
  // which names the resource and is where requests go.
  static AzureConfig from_settings(ProviderSettings settings);
};

class AzureProvider final : public providers::PlannedProvider<openai_profile::Profile> {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // Checks the key, the host the URL will be built from and the base URL's scheme; builds the
  // HTTP client with "api-key" and JSON headers. Sends nothing.
  static Result<std::shared_ptr<AzureProvider>> create(AzureConfig config);
  // The registry's factories.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);
  static Result<MadeProvider> make_from_env(const ProviderRow& row, const EnvLookup& env);

  const AzureConfig& config() const noexcept { return config_; }

  // The deployment's chat-completions URL; deployment and API version are percent-encoded. On
  // the v1 API (a base URL ending in "/openai/v1"): the base URL's "/chat/completions", with no
  // API version, the deployment named in the body instead.
  std::string deployment_url() const;
  bool uses_v1_api() const;
  // A call to the Responses API names the deployment as the model: on the v1 API at the base
  // URL's "/responses", on the classic endpoint at "/openai/responses?api-version=...".
  std::string responses_url() const;

  // ---- planned calls (providers/planned_provider.hpp)
  // The deployment's rules by the model family its name tells, corrected by what the service
  // refused of it: every current chat model takes its token limit as max_completion_tokens; the
  // thinking settings go as reasoning_effort (none for a name that tells a model before
  // reasoning; for a name that tells nothing, the efforts every current reasoning model takes,
  // and nothing for thinking off), and sampling is not sent with an effort or to a deployment
  // whose name tells a reasoning model. A request chat completions would refuse goes through the
  // Responses API, as on OpenAI.
  openai_profile::Profile plan(const CompletionRequest& request,
                               std::span<const Refusal> refused) const override;
  // Stop sequences of a tool request the plan sends through the Responses API, which takes none.
  std::optional<Error> refuse(const CompletionRequest& request, const openai_profile::Profile& plan) const override;
  Result<std::string> body(const CompletionRequest& request, const openai_profile::Profile& plan,
                           bool streaming) const override;

  static Result<CompletionResponse> decode_response(std::string_view body);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  AzureProvider(AzureConfig config, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> post(const CompletionRequest& request, const openai_profile::Profile& plan,
                                        std::string body) const override;
  Task<Result<CompletionStream>> open(const CompletionRequest& request, const openai_profile::Profile& plan,
                                      std::string body) const override;
  // A deployment's refusals are kept by the deployment, whatever model the request names.
  std::string refusal_key(const CompletionRequest& request) const override;

  AzureConfig config_;
  providers::Engine engine_;
};

}  // namespace vantor
