// Collecting providers before a client exists. Each registration creates one provider, from the
// caller's settings or from environment variables, and stores it under its registration name
// (the provider part of "provider/model" texts); build() turns the builder into a VantorClient.
//
//   ProviderSettings settings;
//   settings[SettingKey::ApiKey] = key;
//   Result<ClientBuilder> builder = ClientBuilder().with("openai", std::move(settings));
//   if (!builder) return builder.error();
//   VantorClient client = (co_await std::move(*builder).with_from_env("openrouter").build()).value();
//
// The providers and their settings are the registry's rows (registry.hpp); the named operations
// below are shorthands of `with` kept for the providers callers name most. Every operation consumes
// the builder and gives it back; an explicit registration whose provider cannot be made gives back
// only the error. Registrations from the environment never fail: a missing variable or a refused
// value leaves that provider out, silently. The environment is read through an EnvLookup (the
// process environment unless one is given) and never written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "client/retry_config.hpp"
#include "core/result.hpp"
#include "interfaces/env.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "interfaces/provider_settings.hpp"
#include "runtime/task.hpp"

namespace vantor {

struct AzureConfig;

class ClientBuilder {
 public:
  // A provider whose creation waits for the build (its credentials and configuration are read
  // then). Without settings, they are read from the environment at build time.
  struct Deferred {
    const ProviderRow* row;
    std::optional<ProviderSettings> settings;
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

  // ---- by registry name (or alias, exactly as written)
  // Checks the row's required settings (Configuration "<name> requires '<key>'"), then makes the
  // provider; a deferred provider is queued instead. An unknown name is Configuration too.
  Result<ClientBuilder> with(std::string_view name, ProviderSettings settings) &&;
  // The provider from its environment variables; adds nothing when they do not suffice, the name
  // is unknown, or the provider cannot be made.
  ClientBuilder with_from_env(std::string_view name) &&;
  // Every provider of the `from_env` constructors, in their order.
  ClientBuilder with_all_from_env() &&;

  // ---- shorthands
  Result<ClientBuilder> with_openai(std::string api_key) &&;  // also the "openai" embedding provider
  // The same at a configured endpoint: `base_url`, when given, is the whole chat URL, and the
  // embeddings URL is derived from it (OpenAIProvider::chat_url, embeddings_url).
  Result<ClientBuilder> with_openai(std::string api_key, std::optional<std::string> base_url) &&;
  Result<ClientBuilder> with_azure(AzureConfig config) &&;
  Result<ClientBuilder> with_anthropic(std::string api_key) &&;
  Result<ClientBuilder> with_openrouter(std::string api_key) &&;
  // A custom OpenAI-compatible endpoint, registered and named as `name`.
  Result<ClientBuilder> with_openai_compatible(std::string name, std::string base_url,
                                               std::optional<std::string> api_key) &&;
  // Queued: made when the client is built; never fails, never becomes the default.
  ClientBuilder with_bedrock(std::string region) &&;

  // Creates the deferred providers (one that cannot be made is skipped), refuses a client without
  // any chat provider (Configuration "No providers configured") and, with a retry configuration,
  // puts every chat provider behind a RetryingProvider under its own name. The embedding map is
  // never wrapped.
  Task<Result<VantorClient>> build() &&;

  // Read access for callers that report on a builder, and for tests.
  const ProviderMaps& maps() const noexcept { return maps_; }
  const std::optional<std::string>& default_provider() const noexcept { return default_provider_; }
  const std::optional<RetryConfig>& retry_config() const noexcept { return retry_config_; }
  const std::vector<Deferred>& deferred() const noexcept { return deferred_; }

 private:
  // Stores a made provider under its name; only a registration (not the build) may make it the
  // default.
  void store(const ProviderRow& row, MadeProvider made, bool may_become_default);

  EnvLookup env_;
  std::vector<Deferred> deferred_;
  std::optional<std::string> default_provider_;
  std::optional<RetryConfig> retry_config_;
  ProviderMaps maps_;
};

}  // namespace vantor
