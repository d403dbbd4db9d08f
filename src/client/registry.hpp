// The provider registry: one row per provider (interfaces/provider_row.hpp), the only place that
// lists them. Everything that names providers reads it: the builder's generic registrations
// (builder.hpp), the Python `providers={...}` dictionary, the `from_env` constructors and the
// ClientBuilder methods, and the "Unknown provider" text.
//
// Adding a provider: its own files (with its record and a factory), then one row in registry.cpp
// that points at the factory; an OpenAI-compatible service is one CompatibleService there and a
// row that points at it, served by OpenAICompatibleProvider. A row without a factory is a provider this build does not contain: an
// explicit registration fails with "<name> is not available in this build", one from the
// environment adds nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "interfaces/env.hpp"
#include "interfaces/provider_row.hpp"
#include "interfaces/provider_settings.hpp"

namespace vantor::registry {

// Every row: first those of the `providers` dictionary, in the order its "Supported providers"
// text lists them, then those it does not accept.
std::span<const ProviderRow> rows();

// The row of a registry name or alias, exactly as written (callers lower-case first).
const ProviderRow* find(std::string_view name_or_alias);

// The registry names of the dictionary's rows, in order, joined by ", ": those a client can use
// (not the services closed to the public, whose rows only say why they fail).
std::string supported_names();

// The rows the `from_env` constructors register, in their fixed order (the first that registers
// a provider is the default).
std::span<const ProviderRow* const> environment_order();

// The message of the first requirement that `settings` fails; none when all are met.
std::optional<std::string> missing_requirement(const ProviderRow& row, const ProviderSettings& settings);

// Whether the row's provider reads the setting `key` (its row lists it).
bool takes_setting(const ProviderRow& row, SettingKey key);
// "Unknown setting for <name>: '<key>'. Supported settings: api_key, base_url, timeout".
std::string unknown_setting(const ProviderRow& row, std::string_view key);
// unknown_setting() for the first setting present in `settings` that the row does not take.
std::optional<std::string> refused_setting(const ProviderRow& row, const ProviderSettings& settings);

// The settings a registration from the environment reads; none when a required variable is
// unset.
std::optional<ProviderSettings> settings_from_env(const ProviderRow& row, const EnvLookup& env);

// The provider of a row: from settings (explicit), or from the environment.
Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);
Result<MadeProvider> make_from_env(const ProviderRow& row, const EnvLookup& env);

// "<name> is not available in this build", of kind Configuration.
Error provider_unavailable(std::string_view name);

}  // namespace vantor::registry
