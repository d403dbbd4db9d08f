// The registry's records as the provider tests use them.
#pragma once

#include <string_view>

#include "client/registry.hpp"
#include "providers/chat/openai_compatible.hpp"

namespace vantor {

// The OpenAI-compatible service registered as `name`.
inline const CompatibleService& compatible_service(std::string_view name) {
  return *registry::find(name)->compatible;
}

}  // namespace vantor
