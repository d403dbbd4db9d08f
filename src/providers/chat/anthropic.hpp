// The Anthropic Messages API provider: completions, streamed completions (server-sent events,
// decoded in providers/chat/anthropic_stream.hpp) and token counting through the service.
//
// Its pieces are public and pure so that they can be checked on their own: the request mapping
// (convert_request and the bodies), the reply mapping (decode_response) and the error mapping
// (handle_error_response).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/chat/anthropic_wire.hpp"
#include "providers/chat/claude_rules.hpp"
#include "providers/engine.hpp"
#include "providers/planned_provider.hpp"

namespace vantor {

// Scheme and host of the default endpoints.
inline constexpr std::string_view kAnthropicApiRoot = "https://api.anthropic.com";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
inline constexpr std::uint32_t kAnthropicDefaultMaxTokens = 4096;
// The signer of reasoning that Claude signed, on Anthropic's API or on another service that
// serves Claude: its signatures hold on each of them.
inline constexpr std::string_view kAnthropicSigner = "anthropic";

class AnthropicProvider final : public providers::PlannedProvider<claude::ModelRules> {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // Default headers: "x-api-key" when a key is set, "anthropic-version", JSON, then the custom
  // headers (which replace built-in ones of the same name). A key is not needed here: calls fail
  // without one. A base URL must be an absolute http(s) URL.
  static Result<std::shared_ptr<AnthropicProvider>> create(ProviderConfig config);
  // The registry's factory: the API key alone.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  Task<Result<TokenCountResult>> count_tokens(TokenCountRequest request) const override;
  bool supports_token_counting() const override { return true; }

  const ProviderConfig& config() const noexcept { return config_; }

  // A configured base URL is the whole Messages URL, used as it is.
  std::string messages_url() const;
  // On the configured base URL's host when one is set (so the key goes nowhere else): its path
  // with "/count_tokens" added when it ends in "/v1/messages", else "/v1/messages/count_tokens".
  std::string count_tokens_url() const;

  // ---- planned calls (providers/planned_provider.hpp)
  // The model's rules (providers/chat/claude_rules.hpp) corrected by what the service refused of
  // it (claude_corrections.hpp); what they cannot send (claude::refused) is refused unsent.
  claude::ModelRules plan(const CompletionRequest& request,
                          std::span<const Refusal> refused) const override;
  std::optional<Error> refuse(const CompletionRequest& request, const claude::ModelRules& plan) const override;
  // System-role messages leave the conversation; the system prompt is the request's own, else the
  // text of the first system message. Thinking and sampling follow the plan; a JSON-schema
  // answer is asked for in output_config.
  Result<std::string> body(const CompletionRequest& request, const claude::ModelRules& plan,
                           bool streaming) const override;

  // ---- request mapping
  static anthropic_wire::AnthropicRequest convert_request(const CompletionRequest& request,
                                                          const claude::ModelRules& rules);
  // Roles: assistant stays assistant, everything else is "user".
  static anthropic_wire::AnthropicMessage convert_message(const Message& message);
  // Reasoning goes back as thinking only when Claude signed it (or no signer is known); other
  // reasoning is sent as text, or left out when it has none. An empty text, which the service
  // refuses, is left out too; nothing else is.
  static std::optional<anthropic_wire::AnthropicContent> convert_content(const ContentBlock& block);
  // Every message (a system one as "user"), the request's own system text, the tools.
  static std::string token_count_body(const TokenCountRequest& request);

  // ---- response mapping
  // A body that does not read is Error::json: the request was served and must not be sent again.
  static Result<CompletionResponse> decode_response(std::string_view body);
  static ContentBlock convert_response_content(anthropic_wire::AnthropicContent block);
  static Result<TokenCountResult> decode_token_count(std::string_view body);

  // ---- error mapping
  // A non-success reply: by the error body's type ("request_too_large" is InvalidRequest,
  // "billing_error" Other, saying so), then (nothing matched, or no readable body) by
  // the status: 401/403 Authentication, 429 RateLimited with the Retry-After wait, >= 500 Server
  // with that status, any other status Server with it.
  static Error handle_error_response(const http::ResponseHead& head, std::string_view body);

  AnthropicProvider(ProviderConfig config, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> post(const CompletionRequest& request, const claude::ModelRules& plan,
                                        std::string body) const override;
  Task<Result<CompletionStream>> open(const CompletionRequest& request, const claude::ModelRules& plan,
                                      std::string body) const override;

  ProviderConfig config_;
  providers::Engine engine_;
};

}  // namespace vantor
