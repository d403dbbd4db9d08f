// Collecting providers before a client exists. Each registration creates one provider, from the
// caller's arguments or from environment variables, and stores it under its registration name
// (the provider part of "interfaces/model" texts); build() turns the builder into a VantorClient.
//
//   Result<ClientBuilder> builder = ClientBuilder().with_openai(key);
//   if (!builder) return builder.error();
//   VantorClient client = (co_await std::move(*builder).with_openrouter_from_env().build()).value();
//
// Every operation consumes the builder and gives it back; an explicit registration whose provider
// cannot be made gives back only the error. Registrations from the environment never fail: a
// missing variable or a refused value leaves that provider out, silently. The environment is read
// through an EnvLookup (the process environment unless one is given) and never written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "interfaces/env.hpp"
#include "client/retry_config.hpp"
#include "core/result.hpp"
#include "interfaces/provider_config.hpp"
#include "runtime/task.hpp"

namespace vantor {

struct AzureConfig;
struct ProviderInfo;

class ClientBuilder {
 public:
  // Providers whose creation waits for the build (credential chains that have to be awaited).
  struct QueuedVertex {
    std::string name = "vertex";
  };
  struct QueuedBedrock {
    std::string name = "bedrock";
    std::optional<std::string> region;  // none: found from the environment at build time
  };

  ClientBuilder();
  explicit ClientBuilder(EnvLookup env);

  ClientBuilder(ClientBuilder&&) noexcept = default;
  ClientBuilder& operator=(ClientBuilder&&) noexcept = default;
  ClientBuilder(const ClientBuilder&) = delete;
  ClientBuilder& operator=(const ClientBuilder&) = delete;

  // The registration primitive of the chat map: replaces a provider of the same name; the first
  // name registered becomes the default provider unless one is set.
  ClientBuilder with_provider(std::string name, SharedChatProvider provider) &&;
  // Wins over every automatic choice, before or after; not checked against the registrations.
  ClientBuilder with_default_provider(std::string name) &&;
  ClientBuilder with_retry(RetryConfig config) &&;
  ClientBuilder with_default_retry() &&;  // the production preset

  // ---- OpenAI-style providers
  Result<ClientBuilder> with_openai(std::string api_key) &&;  // also the "openai" embedding provider
  // The same at a configured endpoint: `base_url`, when given, is the whole chat URL, and the
  // embeddings URL is derived from it (OpenAIProvider::chat_url, embeddings_url).
  Result<ClientBuilder> with_openai(std::string api_key, std::optional<std::string> base_url) &&;
  Result<ClientBuilder> with_azure(AzureConfig config) &&;
  Result<ClientBuilder> with_openrouter(std::string api_key) &&;
  // A custom OpenAI-compatible endpoint, registered and named as `name`.
  Result<ClientBuilder> with_openai_compatible(std::string name, std::string base_url,
                                               std::optional<std::string> api_key) &&;
  Result<ClientBuilder> with_together(std::string api_key) &&;
  Result<ClientBuilder> with_perplexity(std::string api_key) &&;
  Result<ClientBuilder> with_anyscale(std::string api_key) &&;
  Result<ClientBuilder> with_deepinfra(std::string api_key) &&;
  Result<ClientBuilder> with_novita(std::string api_key) &&;
  Result<ClientBuilder> with_hyperbolic(std::string api_key) &&;
  Result<ClientBuilder> with_xai(std::string api_key) &&;
  Result<ClientBuilder> with_lambda(std::string api_key) &&;
  Result<ClientBuilder> with_friendli(std::string api_key) &&;
  Result<ClientBuilder> with_volcengine(std::string api_key) &&;
  Result<ClientBuilder> with_nvidia(std::string api_key) &&;  // registered as "nvidia_nim"

  ClientBuilder with_openai_from_env() &&;       // OPENAI_API_KEY
  ClientBuilder with_azure_from_env() &&;        // the AZURE_OPENAI_* variables
  ClientBuilder with_openrouter_from_env() &&;   // OPENROUTER_API_KEY
  ClientBuilder with_together_from_env() &&;     // TOGETHER_API_KEY
  ClientBuilder with_perplexity_from_env() &&;   // PERPLEXITY_API_KEY
  ClientBuilder with_anyscale_from_env() &&;     // ANYSCALE_API_KEY
  ClientBuilder with_deepinfra_from_env() &&;    // DEEPINFRA_API_KEY
  ClientBuilder with_novita_from_env() &&;       // NOVITA_API_KEY
  ClientBuilder with_hyperbolic_from_env() &&;   // HYPERBOLIC_API_KEY
  ClientBuilder with_xai_from_env() &&;          // XAI_API_KEY
  ClientBuilder with_lambda_from_env() &&;       // LAMBDA_API_KEY
  ClientBuilder with_friendli_from_env() &&;     // FRIENDLI_API_KEY
  ClientBuilder with_volcengine_from_env() &&;   // VOLCENGINE_API_KEY
  ClientBuilder with_nvidia_from_env() &&;       // NVIDIA_API_KEY, registered as "nvidia_nim"

  // ---- Providers of the other families register here, each as one explicit and one
  // environment operation built on register_explicit / register_from_env (builder.cpp).
  Result<ClientBuilder> with_anthropic(std::string api_key) &&;
  ClientBuilder with_anthropic_from_env() &&;  // ANTHROPIC_API_KEY
  // Still to come: google, groq, mistral, deepseek, sambanova, cerebras, jina, voyage, fireworks,
  // huggingface, replicate, baseten, runpod, databricks, cloudflare, cohere (also embedding),
  // ai21, watsonx, alibaba, maritaca, baidu, stability, datarobot (environment only).

  // ---- Queued: created when the client is built; never fail, never become the default.
  ClientBuilder with_bedrock(std::string region) &&;
  ClientBuilder with_bedrock_from_env() &&;
  ClientBuilder with_vertex_from_env() &&;

  // LightOn's API is closed to the public: the explicit form fails, the environment form adds
  // nothing.
  Result<ClientBuilder> with_lighton(std::string api_key) &&;
  ClientBuilder with_lighton_from_env() &&;

  // Creates the queued providers, refuses a client without any chat provider (Configuration
  // "No providers configured") and, with a retry configuration, puts every chat provider behind a
  // RetryingProvider under its own name. The embedding map is never wrapped.
  Task<Result<VantorClient>> build() &&;

  // Read access for callers that report on a builder, and for tests.
  const ProviderMaps& maps() const noexcept { return maps_; }
  const std::optional<std::string>& default_provider() const noexcept { return default_provider_; }
  const std::optional<RetryConfig>& retry_config() const noexcept { return retry_config_; }
  const std::vector<QueuedVertex>& queued_vertex() const noexcept { return queued_vertex_; }
  const std::vector<QueuedBedrock>& queued_bedrock() const noexcept { return queued_bedrock_; }

 private:
  template <class Provider>
  Result<ClientBuilder> register_explicit(std::string_view name, Result<std::shared_ptr<Provider>> made,
                                          bool also_embedding = false) &&;
  template <class Provider>
  ClientBuilder register_from_env(std::string_view name, Result<std::shared_ptr<Provider>> made,
                                  bool also_embedding = false) &&;
  Result<ClientBuilder> with_preset(std::string_view registry_key, const ProviderInfo& preset,
                                    std::string api_key) &&;
  ClientBuilder with_preset_from_env(std::string_view registry_key, const ProviderInfo& preset) &&;
  ProviderConfig config_from_env(std::string_view variable) const;

  EnvLookup env_;
  std::vector<QueuedVertex> queued_vertex_;
  std::vector<QueuedBedrock> queued_bedrock_;
  std::optional<std::string> default_provider_;
  std::optional<RetryConfig> retry_config_;
  ProviderMaps maps_;
};

// The domain LightOn's refusal points to.
inline constexpr std::string_view kLightOnContact = "lighton.ai";

}  // namespace vantor
