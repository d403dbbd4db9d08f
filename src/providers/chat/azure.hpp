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
#include "providers/refusal_corrections.hpp"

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

class AzureProvider final : public RecordedProvider {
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
  // A tool request that chat completions refuse on the deployment's model family (its name tells
  // it, see OpenAIProvider::uses_responses_api), or any request to a model served there alone,
  // goes to the Responses API with the deployment named as the model: on the v1 API at the base
  // URL's "/responses", on the classic endpoint at "/openai/responses?api-version=...".
  bool uses_responses_api(const CompletionRequest& request) const;
  std::string responses_url() const;
  // Every current chat model takes its token limit as max_completion_tokens; the thinking
  // settings go as reasoning_effort by the family the deployment's name tells (none for one that
  // tells a model before reasoning; for a name that tells nothing, the efforts every current
  // reasoning model takes, and nothing for thinking off), and sampling is not sent with an effort
  // or to a deployment whose name tells a reasoning model.
  std::string request_body(const CompletionRequest& request, bool streaming) const;
  static Result<CompletionResponse> decode_response(std::string_view body);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  AzureProvider(AzureConfig config, providers::Engine engine);

 private:
  // The record refuses what the deployment cannot be sent (documents); stop sequences of a tool
  // request the plan sends through the Responses API, which takes none, are refused by that plan.
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  // The rules a call plans by: the deployment's by its name, corrected by what the service
  // refused; and the call's profile by them.
  openai_profile::ModelRules rules_of(std::span<const providers::RefusedField> refused) const;
  openai_profile::Profile profile_of(const CompletionRequest& request, const openai_profile::ModelRules& rules) const;
  openai_profile::Profile profile_of(const CompletionRequest& request) const;
  std::string request_body(const CompletionRequest& request, const openai_profile::Profile& profile,
                           bool streaming) const;

  AzureConfig config_;
  providers::Engine engine_;
  mutable providers::ModelRefusals refusals_;
};

}  // namespace vantor
