// One chat provider for every service that speaks the OpenAI chat-completions protocol at its
// own base URL: the eleven preset services and any custom endpoint (a local server, a gateway).
// A ProviderInfo record says what differs per service, and its capability flags change what is
// sent: no tools without tool support, no images without vision, no stream without streaming.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"

namespace vantor {

struct ProviderInfo {
  std::optional<std::string> default_model;  // answered by default_model(); never fills a request
  std::string name;                          // answered by name()
  std::string base_url;                      // API root, used when the settings carry none
  std::string env_var;                       // the key's variable; empty for custom endpoints
  bool supports_tools = true;
  bool supports_vision = true;
  bool supports_streaming = true;

  // A key is required before any request exactly when the record names a key variable.
  bool requires_api_key() const noexcept { return !env_var.empty(); }
};

// The built-in services. The registry key differs from the name only for NVIDIA
// ("nvidia_nim", named "nvidia").
namespace presets {
const ProviderInfo& lambda();
const ProviderInfo& novita();
const ProviderInfo& anyscale();
const ProviderInfo& friendli();
const ProviderInfo& together();
const ProviderInfo& deepinfra();
const ProviderInfo& hyperbolic();
const ProviderInfo& nvidia();
const ProviderInfo& perplexity();
const ProviderInfo& volcengine();
const ProviderInfo& xai();
}  // namespace presets

class OpenAICompatibleProvider final : public ChatProvider {
 public:
  // A preset service with this key.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> create(const ProviderInfo& preset, std::string api_key);
  // A custom endpoint: named `name`, all capabilities on, the key optional (none: no
  // Authorization header, and calls are sent without one).
  static Result<std::shared_ptr<OpenAICompatibleProvider>> custom(std::string name, std::string base_url,
                                                                  std::optional<std::string> api_key);
  // Bearer key, JSON, then the custom headers; the HTTP client with the settings' timeout.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> with_config(ProviderConfig config, ProviderInfo info);

  std::string_view name() const override { return info_.name; }
  Task<Result<CompletionResponse>> complete(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream(CompletionRequest request) const override;
  bool supports_tools() const override { return info_.supports_tools; }
  bool supports_vision() const override { return info_.supports_vision; }
  bool supports_streaming() const override { return info_.supports_streaming; }
  std::optional<std::string_view> default_model() const override;

  const ProviderConfig& config() const noexcept { return config_; }
  const ProviderInfo& info() const noexcept { return info_; }

  // The chat-completions URL: the base, with "/chat/completions" added unless it ends so.
  std::string completions_url() const;
  // The JSON body for `request`; `streaming` is the calling operation's choice, not the
  // request's own flag.
  std::string request_body(const CompletionRequest& request, bool streaming) const;
  static Result<CompletionResponse> decode_response(std::string_view body);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  OpenAICompatibleProvider(ProviderConfig config, ProviderInfo info, std::shared_ptr<http::HttpClient> client);

 private:
  Result<void> check_can_send() const;

  ProviderConfig config_;
  ProviderInfo info_;
  std::shared_ptr<http::HttpClient> client_;
};

}  // namespace vantor
