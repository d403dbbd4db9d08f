#include "interfaces/provider_settings.hpp"

namespace vantor {

std::string_view setting_name(SettingKey key) noexcept {
  static constexpr std::array<std::string_view, kSettingKeyCount> kNames = {
      "api_key", "secret_key", "base_url", "endpoint", "deployment", "region", "project", "location",
      "account_id", "api_token", "access_token", "host", "token", "endpoint_id", "model_id",
  };
  return kNames[static_cast<std::size_t>(key)];
}

}  // namespace vantor
