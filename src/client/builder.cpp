#include "client/builder.hpp"

#include <utility>

#include "client/retrying_provider.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/chat/azure.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_compatible.hpp"
#include "providers/chat/openrouter.hpp"

namespace vantor {
namespace {

ProviderConfig with_key(std::string api_key) {
  ProviderConfig config;
  config.api_key = std::move(api_key);
  return config;
}

// The queued providers are made here once their families are part of the library; until then
// an entry is skipped like one whose credentials cannot be found.
Task<Result<SharedChatProvider>> create_vertex_provider(const EnvLookup&) {
  co_return Error::not_supported("Vertex AI is not available in this build");
}

Task<Result<SharedChatProvider>> create_bedrock_provider(std::string /*region*/) {
  co_return Error::not_supported("Bedrock is not available in this build");
}

// The region of a queued Bedrock entry without one: AWS_REGION, AWS_DEFAULT_REGION, us-east-1.
std::string bedrock_region(const ClientBuilder::QueuedBedrock& entry, const EnvLookup& env) {
  if (entry.region) return *entry.region;
  if (auto region = env("AWS_REGION")) return std::move(*region);
  if (auto region = env("AWS_DEFAULT_REGION")) return std::move(*region);
  return "us-east-1";
}

}  // namespace

ClientBuilder::ClientBuilder() : ClientBuilder(process_env()) {}

ClientBuilder::ClientBuilder(EnvLookup env) : env_(std::move(env)) {}

ClientBuilder ClientBuilder::with_provider(std::string name, SharedChatProvider provider) && {
  if (!default_provider_) default_provider_ = name;
  maps_.chat.insert_or_assign(std::move(name), std::move(provider));
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_default_provider(std::string name) && {
  default_provider_ = std::move(name);
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_retry(RetryConfig config) && {
  retry_config_ = config;
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_default_retry() && { return std::move(*this).with_retry(RetryConfig::production()); }

template <class Provider>
Result<ClientBuilder> ClientBuilder::register_explicit(std::string_view name, Result<std::shared_ptr<Provider>> made,
                                                       bool also_embedding) && {
  if (!made) return std::move(made).error();
  std::shared_ptr<Provider> provider = std::move(*made);
  if constexpr (std::is_base_of_v<EmbeddingProvider, Provider>) {
    if (also_embedding) maps_.embedding.insert_or_assign(std::string(name), provider);
  }
  return std::move(*this).with_provider(std::string(name), std::move(provider));
}

template <class Provider>
ClientBuilder ClientBuilder::register_from_env(std::string_view name, Result<std::shared_ptr<Provider>> made,
                                               bool also_embedding) && {
  if (!made) return std::move(*this);  // left out without a word, as a missing variable is
  Result<ClientBuilder> registered = std::move(*this).register_explicit(name, std::move(made), also_embedding);
  return std::move(*registered);
}

ProviderConfig ClientBuilder::config_from_env(std::string_view variable) const {
  ProviderConfig config;
  config.api_key = env_(variable);
  return config;
}

// ---- OpenAI-style providers

Result<ClientBuilder> ClientBuilder::with_openai(std::string api_key) && {
  return std::move(*this).with_openai(std::move(api_key), std::nullopt);
}

Result<ClientBuilder> ClientBuilder::with_openai(std::string api_key, std::optional<std::string> base_url) && {
  ProviderConfig config = with_key(std::move(api_key));
  config.base_url = std::move(base_url);
  return std::move(*this).register_explicit("openai", OpenAIProvider::create(std::move(config)), true);
}

ClientBuilder ClientBuilder::with_openai_from_env() && {
  auto made = OpenAIProvider::create(config_from_env("OPENAI_API_KEY"));
  return std::move(*this).register_from_env("openai", std::move(made), true);
}

Result<ClientBuilder> ClientBuilder::with_azure(AzureConfig config) && {
  return std::move(*this).register_explicit("azure", AzureProvider::create(std::move(config)));
}

ClientBuilder ClientBuilder::with_azure_from_env() && {
  Result<AzureConfig> config = AzureConfig::from_env(env_);
  if (!config) return std::move(*this);
  return std::move(*this).register_from_env("azure", AzureProvider::create(std::move(*config)));
}

Result<ClientBuilder> ClientBuilder::with_openrouter(std::string api_key) && {
  return std::move(*this).register_explicit("openrouter", OpenRouterProvider::create(with_key(std::move(api_key))));
}

ClientBuilder ClientBuilder::with_openrouter_from_env() && {
  auto made = OpenRouterProvider::create(config_from_env("OPENROUTER_API_KEY"));
  return std::move(*this).register_from_env("openrouter", std::move(made));
}

Result<ClientBuilder> ClientBuilder::with_openai_compatible(std::string name, std::string base_url,
                                                            std::optional<std::string> api_key) && {
  std::string registered = name;
  auto made = OpenAICompatibleProvider::custom(std::move(name), std::move(base_url), std::move(api_key));
  return std::move(*this).register_explicit(registered, std::move(made));
}

Result<ClientBuilder> ClientBuilder::with_preset(std::string_view registry_key, const ProviderInfo& preset,
                                                 std::string api_key) && {
  return std::move(*this).register_explicit(registry_key, OpenAICompatibleProvider::create(preset, std::move(api_key)));
}

ClientBuilder ClientBuilder::with_preset_from_env(std::string_view registry_key, const ProviderInfo& preset) && {
  ProviderConfig config = config_from_env(preset.env_var);
  config.base_url = preset.base_url;
  return std::move(*this).register_from_env(registry_key, OpenAICompatibleProvider::with_config(std::move(config), preset));
}

#define VANTOR_PRESET_REGISTRATIONS(method, key, preset)                                        \
  Result<ClientBuilder> ClientBuilder::with_##method(std::string api_key) && {                  \
    return std::move(*this).with_preset(key, presets::preset(), std::move(api_key));           \
  }                                                                                             \
  ClientBuilder ClientBuilder::with_##method##_from_env() && {                                  \
    return std::move(*this).with_preset_from_env(key, presets::preset());                      \
  }

VANTOR_PRESET_REGISTRATIONS(together, "together", together)
VANTOR_PRESET_REGISTRATIONS(perplexity, "perplexity", perplexity)
VANTOR_PRESET_REGISTRATIONS(anyscale, "anyscale", anyscale)
VANTOR_PRESET_REGISTRATIONS(deepinfra, "deepinfra", deepinfra)
VANTOR_PRESET_REGISTRATIONS(novita, "novita", novita)
VANTOR_PRESET_REGISTRATIONS(hyperbolic, "hyperbolic", hyperbolic)
VANTOR_PRESET_REGISTRATIONS(xai, "xai", xai)
VANTOR_PRESET_REGISTRATIONS(lambda, "lambda", lambda)
VANTOR_PRESET_REGISTRATIONS(friendli, "friendli", friendli)
VANTOR_PRESET_REGISTRATIONS(volcengine, "volcengine", volcengine)
VANTOR_PRESET_REGISTRATIONS(nvidia, "nvidia_nim", nvidia)

#undef VANTOR_PRESET_REGISTRATIONS

// ---- Other families

Result<ClientBuilder> ClientBuilder::with_anthropic(std::string api_key) && {
  return std::move(*this).register_explicit("anthropic", AnthropicProvider::create(with_key(std::move(api_key))));
}

ClientBuilder ClientBuilder::with_anthropic_from_env() && {
  auto made = AnthropicProvider::create(config_from_env("ANTHROPIC_API_KEY"));
  return std::move(*this).register_from_env("anthropic", std::move(made));
}

// ---- Queued providers

ClientBuilder ClientBuilder::with_bedrock(std::string region) && {
  queued_bedrock_.push_back({"bedrock", std::move(region)});
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_bedrock_from_env() && {
  queued_bedrock_.push_back({"bedrock", std::nullopt});
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_vertex_from_env() && {
  queued_vertex_.push_back({"vertex"});
  return std::move(*this);
}

// ---- LightOn

namespace {
Error lighton_refusal() {
  return Error::configuration("LightOn API access requires partnership approval. Contact LightOn via " +
                              std::string(kLightOnContact));
}
}  // namespace

Result<ClientBuilder> ClientBuilder::with_lighton(std::string /*api_key*/) && { return lighton_refusal(); }

ClientBuilder ClientBuilder::with_lighton_from_env() && { return std::move(*this); }

// ---- Build

Task<Result<VantorClient>> ClientBuilder::build() && {
  // Taken out first: the builder is spent whatever happens below.
  ClientBuilder self = std::move(*this);

  for (const QueuedVertex& entry : self.queued_vertex_) {
    Result<SharedChatProvider> made = co_await create_vertex_provider(self.env_);
    if (made) self.maps_.chat.insert_or_assign(entry.name, std::move(*made));
  }
  for (const QueuedBedrock& entry : self.queued_bedrock_) {
    Result<SharedChatProvider> made = co_await create_bedrock_provider(bedrock_region(entry, self.env_));
    if (made) self.maps_.chat.insert_or_assign(entry.name, std::move(*made));
  }

  if (self.maps_.chat.empty()) co_return Error::configuration("No providers configured");

  if (self.retry_config_) {
    ProviderMap<ChatProvider> wrapped;
    wrapped.reserve(self.maps_.chat.size());
    for (auto& [name, provider] : self.maps_.chat) {
      wrapped.emplace(name, std::make_shared<const RetryingProvider>(*self.retry_config_, std::move(provider)));
    }
    self.maps_.chat = std::move(wrapped);
  }
  co_return VantorClient(std::move(self.default_provider_), std::move(self.maps_));
}

}  // namespace vantor
