// The settings of one provider registration: the keys a `providers` dictionary entry may hold, or
// the values read from a provider's environment variables. Each provider's factory reads the ones
// it needs; the rest are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantor {

enum class SettingKey : std::uint8_t {
  ApiKey,
  SecretKey,
  BaseUrl,
  Endpoint,
  Deployment,
  Region,
  Project,
  Location,
  AccountId,
  ApiToken,
  AccessToken,
  Host,
  Token,
  EndpointId,
  ModelId,
};

inline constexpr std::size_t kSettingKeyCount = 15;

// The dictionary key of a setting: "api_key", "secret_key", ...
std::string_view setting_name(SettingKey key) noexcept;

struct ProviderSettings {
  std::array<std::optional<std::string>, kSettingKeyCount> values;

  std::optional<std::string>& operator[](SettingKey key) noexcept { return values[static_cast<std::size_t>(key)]; }
  const std::optional<std::string>& operator[](SettingKey key) const noexcept {
    return values[static_cast<std::size_t>(key)];
  }
  // The value taken out, leaving none.
  std::optional<std::string> take(SettingKey key) noexcept {
    std::optional<std::string> value = std::move((*this)[key]);
    (*this)[key].reset();
    return value;
  }
};

}  // namespace vantor
