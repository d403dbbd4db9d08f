// The registry's records as the provider tests use them.
#pragma once

#include <string_view>

#include "client/registry.hpp"
#include "providers/chat/openai_compatible.hpp"

namespace vantor {

// The ProviderInfo of the OpenAI-compatible preset registered as `name`.
inline ProviderInfo preset_of(std::string_view name) {
  return OpenAICompatibleProvider::preset_info(*registry::find(name));
}

}  // namespace vantor
