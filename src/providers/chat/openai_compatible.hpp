// One chat provider for every service that speaks the OpenAI chat-completions protocol at its
// own base URL: the preset services (each a row of the registry with its PresetService: its
// record and its base URL) and any custom endpoint (a local server, a gateway). The record's
// capabilities change what is sent: no tools without tool support, no images without vision, no
// stream without streaming, no JSON-object output to a service that holds output to schemas
// only; documents go to none. Structured output goes as the request's response_format.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"
#include "providers/refusal_corrections.hpp"

namespace vantor {

// The local Ollama server used when an "ollama" entry gives no base URL.
inline constexpr std::string_view kOllamaDefaultBaseUrl = "http://localhost:11434/v1";

class OpenAICompatibleProvider final : public RecordedProvider {
 public:
  // A preset service with this key.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> create(const PresetService& preset, std::string api_key);
  // A custom endpoint: named `name`, all capabilities on, the key optional (none: no
  // Authorization header, and calls are sent without one).
  static Result<std::shared_ptr<OpenAICompatibleProvider>> custom(std::string name, std::string base_url,
                                                                  std::optional<std::string> api_key);
  // The same with the common settings (key, timeout) of `config`; its base URL is `base_url`.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> custom(std::string name, std::string base_url,
                                                                  ProviderConfig config);
  // A preset service: bearer key, JSON, then the custom headers; the HTTP client with the
  // settings' timeout. Calls fail without a key. The base URL is the settings', else the preset's.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> with_config(ProviderConfig config,
                                                                      const PresetService& preset);

  // The registry's factories: a preset service (the key; the base URL is the preset's); a local
  // Ollama server ("base_url", else kOllamaDefaultBaseUrl; never a key); a custom endpoint
  // ("base_url", the optional "api_key", named by "model_id", else "custom").
  static Result<MadeProvider> make_preset(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);
  static Result<MadeProvider> make_ollama(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);
  static Result<MadeProvider> make_custom(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  const ProviderConfig& config() const noexcept { return config_; }

  // The chat-completions URL: the base, with "/chat/completions" added unless it ends so.
  std::string completions_url() const;
  // The JSON body for `request`; `streaming` is the calling operation's choice, not the
  // request's own flag. A service whose models have a table (xAI's) sends each model what its
  // profile says (openai_profile.hpp), corrected by what the service refused of it.
  std::string request_body(const CompletionRequest& request, bool streaming) const;
  static Result<CompletionResponse> decode_response(std::string_view body);

  // `own_name`, when set, names a custom endpoint in place of its record's name.
  OpenAICompatibleProvider(ProviderConfig config, PresetService service, std::optional<std::string> own_name,
                           providers::Engine engine);

 private:
  // Key required: a preset's; optional: a custom endpoint's.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> with_engine(ProviderConfig config, PresetService service,
                                                                      std::optional<std::string> own_name,
                                                                      bool key_required);

  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  // The refused fields a service with a model table corrects; one without corrects none.
  static bool corrects(std::string_view field);
  static bool corrects_nothing(std::string_view field);

  ProviderConfig config_;
  std::string own_name_;
  PresetService service_;  // its own copy, whose record the provider answers by
  providers::Engine engine_;
  mutable providers::ModelRefusals refusals_;
};

}  // namespace vantor
