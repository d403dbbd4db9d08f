// The OpenAI-compatible provider: wire records (openai_wire.hpp, shared with the OpenAI
// provider), request mapping, response and error mapping (the OpenAI ones), stream decoding.
#include "providers/chat/openai_compatible.hpp"

#include "interfaces/request_headers.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/http_errors.hpp"

namespace vantor {

using namespace openai_wire;

// ---- construction

OpenAICompatibleProvider::OpenAICompatibleProvider(ProviderConfig config, ProviderInfo info,
                                                   std::shared_ptr<http::HttpClient> client)
    : config_(std::move(config)), info_(std::move(info)), client_(std::move(client)) {}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::with_config(ProviderConfig config,
                                                                                        ProviderInfo info) {
  if (auto checked = providers::check_base_url(config.base_url); !checked) return std::move(checked).error();
  Result<http::HttpHeaders> headers = bearer_json_headers(config, true);
  if (!headers) return std::move(headers).error();
  Result<std::shared_ptr<http::HttpClient>> client = openai_family::make_client(std::move(*headers), config.timeout);
  if (!client) return std::move(client).error();
  return std::make_shared<OpenAICompatibleProvider>(std::move(config), std::move(info), std::move(*client));
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::create(const ProviderInfo& preset,
                                                                                   std::string api_key) {
  ProviderConfig config;
  config.api_key = std::move(api_key);
  config.base_url = preset.base_url;
  return with_config(std::move(config), preset);
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::custom(std::string name,
                                                                                   std::string base_url,
                                                                                   std::optional<std::string> api_key) {
  ProviderInfo info{std::nullopt, std::move(name), base_url, {}, true, true, true};
  ProviderConfig config;
  config.api_key = std::move(api_key);
  config.base_url = std::move(base_url);
  return with_config(std::move(config), std::move(info));
}

std::optional<std::string_view> OpenAICompatibleProvider::default_model() const {
  if (!info_.default_model) return std::nullopt;
  return *info_.default_model;
}

std::string OpenAICompatibleProvider::completions_url() const {
  std::string url = config_.base_url ? *config_.base_url : info_.base_url;
  if (url.ends_with("/chat/completions")) return url;
  url += url.ends_with('/') ? "chat/completions" : "/chat/completions";
  return url;
}

// ---- request mapping

std::string OpenAICompatibleProvider::request_body(const CompletionRequest& request, bool streaming) const {
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming,
                                                   {.include_images = info_.supports_vision});
  // A service without tool support is sent none; the preset services take no response format.
  if (!info_.supports_tools) wire.tools.reset();
  wire.response_format.reset();
  return json::write(wire);
}

// ---- response and error mapping: the OpenAI protocol's

Result<CompletionResponse> OpenAICompatibleProvider::decode_response(std::string_view body) {
  return OpenAIProvider::decode_response(body);
}

Error OpenAICompatibleProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return map_openai_error_response(head, body);
}

// ---- calls and stream decoding

Result<void> OpenAICompatibleProvider::check_can_send() const {
  if (info_.requires_api_key() && !config_.api_key) return openai_family::missing_api_key();
  return {};
}

Task<Result<CompletionResponse>> OpenAICompatibleProvider::complete(CompletionRequest request) const {
  if (auto ready = check_can_send(); !ready) co_return std::move(ready).error();
  co_return co_await openai_family::post_completion(*client_, completions_url(), request_body(request, false),
                                                    &decode_response, &map_openai_error_response);
}

Task<Result<CompletionStream>> OpenAICompatibleProvider::complete_stream(CompletionRequest request) const {
  if (!info_.supports_streaming) {
    co_return Error::invalid_request("Provider " + info_.name + " does not support streaming");
  }
  if (auto ready = check_can_send(); !ready) co_return std::move(ready).error();
  co_return co_await openai_family::post_completion_stream(
      *client_, completions_url(), request_body(request, true), &openai_error_table, &map_openai_error_response);
}

}  // namespace vantor
