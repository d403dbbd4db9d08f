// A provider's rules as a call meets them: the plan it makes with nothing refused yet, the body
// and the refusal of that plan. Providers here hold a test key and send nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "auth/google/token_source.hpp"
#include "core/error.hpp"
#include "core/request.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/chat/bedrock.hpp"
#include "providers/chat/google.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/vertex.hpp"

namespace vantor::test_support {

template <class Provider>
Result<std::string> planned_result(const Provider& provider, const CompletionRequest& request, bool streaming = false) {
  return provider.body(request, provider.plan(request, {}), streaming);
}

// The body, or the error's text where it cannot be made.
template <class Provider>
std::string planned_body(const Provider& provider, const CompletionRequest& request, bool streaming = false) {
  Result<std::string> body = planned_result(provider, request, streaming);
  return body ? *body : "error: " + body.error().to_string();
}

template <class Provider>
std::optional<Error> planned_refusal(const Provider& provider, const CompletionRequest& request) {
  return provider.refuse(request, provider.plan(request, {}));
}

inline const OpenAIProvider& openai() {
  static const std::shared_ptr<OpenAIProvider> provider = [] {
    ProviderConfig config;
    config.api_key = "sk-test";
    return OpenAIProvider::create(std::move(config)).value();
  }();
  return *provider;
}

// What the OpenAI provider refuses of `request` before anything goes: its record's rule, then
// its plan's.
inline std::optional<Error> openai_refusal(const CompletionRequest& request) {
  if (std::optional<Error> refusal = refuse_unsendable(request, OpenAIProvider::kRecord)) return refusal;
  return planned_refusal(openai(), request);
}

// Whether an OpenAI-style call of `request` goes through the Responses API by its plan.
template <class Provider>
bool uses_responses(const Provider& provider, const CompletionRequest& request) {
  return provider.plan(request, {}).route == openai_profile::Route::Responses;
}

inline bool openai_uses_responses(const CompletionRequest& request) { return uses_responses(openai(), request); }

inline const AnthropicProvider& anthropic() {
  static const std::shared_ptr<AnthropicProvider> provider = [] {
    ProviderConfig config;
    config.api_key = "sk-ant-test";
    return AnthropicProvider::create(std::move(config)).value();
  }();
  return *provider;
}

inline const GoogleProvider& google() {
  static const std::shared_ptr<GoogleProvider> provider = [] {
    ProviderConfig config;
    config.api_key = "g-test";
    return GoogleProvider::create(std::move(config)).value();
  }();
  return *provider;
}

class IssuesNoTokens final : public google_auth::TokenIssuer {
 public:
  Task<Result<google_auth::AccessToken>> issue() const override { co_return Error::authentication("no tokens here"); }
};

inline const VertexProvider& vertex() {
  static const std::shared_ptr<VertexProvider> provider = [] {
    VertexConfig config;
    config.project = "test-project";
    config.location = "us-central1";
    config.token_source = std::make_shared<google_auth::TokenSource>(std::make_unique<IssuesNoTokens>());
    return VertexProvider::create(std::move(config)).value();
  }();
  return *provider;
}

inline const BedrockProvider& bedrock() {
  static const std::shared_ptr<BedrockProvider> provider =
      BedrockProvider::create(BedrockConfig::defaults(), [](std::string_view) { return std::nullopt; }).value();
  return *provider;
}

}  // namespace vantor::test_support
