#include "interfaces/provider_row.hpp"

namespace vantor {

ProviderConfig provider_config(const ProviderRow& row, ProviderSettings& settings) {
  ProviderConfig config;
  config.api_key = settings.take(SettingKey::ApiKey);
  if (auto timeout = settings.timeout()) config.timeout = *timeout;
  config.provider_name = row.name;
  // The variables a missing key is asked for by: the key's, or the token's of a service that
  // names its key so (Databricks, Cloudflare), each one that is read.
  for (const EnvSetting& setting : row.environment) {
    const bool names_the_key =
        setting.key == SettingKey::ApiKey || setting.key == SettingKey::Token || setting.key == SettingKey::ApiToken;
    if (names_the_key && !setting.variables.empty()) {
      config.api_key_variables = setting.variables;
      break;
    }
  }
  return config;
}

}  // namespace vantor
