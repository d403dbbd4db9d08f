// One provider as the registry declares it (client/registry.hpp holds the table): how it is
// named, configured from settings or the environment, and made. Declared here, below the
// providers, so that a provider's factory can be written in the provider's own file.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/embedding_provider.hpp"
#include "interfaces/env.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_settings.hpp"

namespace vantor {

struct ProviderRow;
struct CompatibleService;  // providers/chat/openai_compatible.hpp

// What a factory makes: a chat provider and, for a provider that also embeds, the embedding
// provider (usually the same object).
struct MadeProvider {
  SharedChatProvider chat;
  std::shared_ptr<const EmbeddingProvider> embedding;
  // The name it is registered under, when not the row's (a custom endpoint names itself).
  std::optional<std::string> registered_name;
};

// Makes the provider from its settings; `env` serves credential chains that read further
// variables at call time. Never reads the process environment on its own.
using ProviderFactory = Result<MadeProvider> (*)(const ProviderRow& row, ProviderSettings settings,
                                                 const EnvLookup& env);
// A registration from the environment that does not fit the setting-by-variable table.
using EnvironmentFactory = Result<MadeProvider> (*)(const ProviderRow& row, const EnvLookup& env);

// A required setting; with `otherwise`, either of two ("<name> requires '<a>' or '<b>'"), the
// first present one winning. `message`, when set, replaces the standard text.
struct Requirement {
  SettingKey key;
  std::optional<SettingKey> otherwise = std::nullopt;
  std::string_view message = {};
};

// A setting read from the environment: the first of `variables` that is set fills it.
struct EnvSetting {
  SettingKey key;
  std::span<const std::string_view> variables;
  bool required = false;  // unset: the registration from the environment adds nothing
};

// A factory's answer from a provider constructor's: the provider for the chat map, and for the
// embedding map too when `embeds`.
template <class Provider>
Result<MadeProvider> made(Result<std::shared_ptr<Provider>> provider, bool embeds = false) {
  if (!provider) return std::move(provider).error();
  MadeProvider out;
  if constexpr (std::is_base_of_v<EmbeddingProvider, Provider>) {
    if (embeds) out.embedding = *provider;
  }
  out.chat = std::move(*provider);
  return out;
}

struct ProviderRow {
  std::string_view name;  // the provider part of "provider/model"
  std::span<const std::string_view> aliases = {};
  std::span<const SettingKey> settings = {};         // what its factory reads; a dictionary may hold no other
  std::span<const Requirement> required = {};        // for explicit registrations
  std::span<const EnvSetting> environment = {};       // for registrations from the environment
  ProviderFactory make = nullptr;                     // none: not available in this build
  EnvironmentFactory make_from_env = nullptr;         // replaces `environment` + `make` there
  const CompatibleService* compatible = nullptr;      // an OpenAI-compatible service's
  bool embeds = false;     // also fills the embedding map
  bool deferred = false;   // made when the client is built; never the default provider
  bool in_dictionary = true;
  bool in_environment = true;
};

// The common settings of a row's provider: the API key and the request timeout taken from
// `settings`, and the row's name and first key variable for the missing-key error.
ProviderConfig provider_config(const ProviderRow& row, ProviderSettings& settings);

}  // namespace vantor
