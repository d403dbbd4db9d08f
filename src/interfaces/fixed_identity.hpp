// The chat interface's identity answers (name, capabilities, model list, default model) of a
// provider whose identity is one constant record of interfaces/provider_identities.hpp.
#pragma once

#include <optional>
#include <string_view>

#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_identities.hpp"

namespace vantor {

template <const ChatIdentity& Identity>
class FixedIdentity : public ChatProvider {
 public:
  std::string_view name() const override { return Identity.name; }
  bool supports_tools() const override { return Identity.supports_tools; }
  bool supports_vision() const override { return Identity.supports_vision; }
  bool supports_streaming() const override { return Identity.supports_streaming; }
  std::optional<ModelList> supported_models() const override { return Identity.supported_models; }
  std::optional<std::string_view> default_model() const override { return Identity.default_model; }
};

}  // namespace vantor
