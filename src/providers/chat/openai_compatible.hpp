// One chat provider for every service that speaks the OpenAI chat-completions protocol: each is a
// registry row with its CompatibleService (what it is, where it is and what it differs in), and
// any custom endpoint (a local server, a gateway, Ollama) is one with every capability on. The
// record says what may be sent: what it does not take (tools, images, documents, a JSON-object
// output to a service that holds output to schemas only, a stream) is refused before sending.
// Structured output goes as the request's response_format.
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
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_profile.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine.hpp"
#include "providers/planned_provider.hpp"

namespace vantor {


// The order of a body's fields, as each service has always been sent them.
enum class BodyOrder : std::uint8_t {
  // OpenAI's: the tools after the stream flag, the model choosing among them unasked.
  OpenAI,
  // The tools first, with "tool_choice": "auto", ahead of the sampling fields; the thinking
  // switch and the stream options last.
  ToolsFirst,
};

// An OpenAI-compatible service: one registry row's worth of what it is and how it differs.
struct CompatibleService {
  // Its name (what the provider calls itself, usually the registry name), models, capabilities.
  ProviderRecord record;
  // Where it is: a base URL, "/chat/completions" added unless it ends so; with `url_is_endpoint`,
  // the chat endpoint itself. A base URL from the settings is read the same way.
  std::string_view url;
  bool url_is_endpoint = false;
  bool honours_custom_headers = true;
  // What neither an error body's names nor its status name: Server with the status, or Other.
  openai_family::UnnamedStatus unnamed_errors = openai_family::UnnamedStatus::Other;
  // Its success body under record names of its own ("struct MistralResponse" in reader errors);
  // none: OpenAI's.
  Result<CompletionResponse> (*decode_response)(std::string_view body) = nullptr;
  BodyOrder body = BodyOrder::OpenAI;
  // Whether a stream asks for its usage ("stream_options": {"include_usage": true}): false for a
  // service that sends usage unasked and may refuse the member.
  bool asks_stream_usage = true;
  // Set: a message's text blocks go as one string joined by it (see openai_family::MessageRules).
  std::optional<std::string_view> text_separator = std::nullopt;
  // Whether the request's thinking goes as {"thinking":{"type":"enabled"|"disabled"}} and an
  // assistant turn's thinking back as "reasoning_content" (DeepSeek's API; the tools-first body).
  bool sends_thinking = false;
  // The model sent for a request; none: the request's model as it stands.
  std::string (*model)(const CompletionRequest& request) = nullptr;
  // What the service's models take (openai_profile.hpp), in OpenAI's body order; none: every
  // request goes as the caller wrote it (openai_profile::kUnlistedModels).
  const openai_profile::ModelTable* models = nullptr;
};

// The local Ollama server used when an "ollama" entry gives no base URL.
inline constexpr std::string_view kOllamaDefaultBaseUrl = "http://localhost:11434/v1";

class OpenAICompatibleProvider final : public providers::PlannedProvider<openai_profile::Profile> {
 public:
  // A row's service with this key.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> create(const CompatibleService& service, std::string api_key);
  // A custom endpoint: named `name`, all capabilities on, the key optional (none: no
  // Authorization header, and calls are sent without one).
  static Result<std::shared_ptr<OpenAICompatibleProvider>> custom(std::string name, std::string base_url,
                                                                  std::optional<std::string> api_key);
  // The same with the common settings (key, timeout) of `config`; its base URL is `base_url`.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> custom(std::string name, std::string base_url,
                                                                  ProviderConfig config);
  // A row's service: bearer key, JSON, then the custom headers where it honours them; the HTTP
  // client with the settings' timeout. Calls fail without a key. The URL is the settings' base
  // URL, else the service's.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> with_config(ProviderConfig config,
                                                                      const CompatibleService& service);

  // The registry's factories: a row's service (the key and, where the row takes it, a base URL);
  // a local Ollama server ("base_url", else kOllamaDefaultBaseUrl; never a key); a custom
  // endpoint ("base_url", the optional "api_key", named by "model_id", else "custom").
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);
  static Result<MadeProvider> make_ollama(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);
  static Result<MadeProvider> make_custom(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  const ProviderConfig& config() const noexcept { return config_; }

  std::string completions_url() const;
  // ---- planned calls (providers/planned_provider.hpp)
  // The model's rules by the service's table (what is asked, where it keeps none:
  // openai_profile::kUnlistedModels), corrected by what the service refused of it.
  openai_profile::Profile plan(const CompletionRequest& request,
                               std::span<const Refusal> refused) const override;
  // The JSON body of `request` by its profile, in the service's body order.
  Result<std::string> body(const CompletionRequest& request, const openai_profile::Profile& plan,
                           bool streaming) const override;
  // A reply under OpenAI's record names.
  static Result<CompletionResponse> decode_response(std::string_view body);
  // A reply under record names that begin with `Prefix` ("Mistral": "struct MistralResponse").
  template <const std::string_view& Prefix>
  static Result<CompletionResponse> decode_named(std::string_view body) {
    return openai_family::decode_reply<openai_wire::ResponseOf<RecordNames<Prefix>>>(body);
  }
  // The error of a non-success reply by the family's service rules (openai_family::service_error):
  // what nothing names is Server with the status (keeping_status) or Other (as_other).
  static Error map_error_keeping_status(const http::ResponseHead& head, std::string_view body);
  static Error map_error_as_other(const http::ResponseHead& head, std::string_view body);
  // The decoder of a streamed reply; an error object in the stream is named as above.
  static openai_family::ChunkDecoder<openai_wire::OpenAIStreamResponse> stream_decoder();

  // `own_name`, when set, names a custom endpoint in place of its record's name.
  OpenAICompatibleProvider(ProviderConfig config, const CompatibleService& service,
                           std::optional<std::string> own_name, providers::Engine engine);

 private:
  template <const std::string_view& Prefix>
  struct RecordNames {
    static constexpr std::string_view prefix = Prefix;
  };

  // Key required: a row's; optional: a custom endpoint's.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> with_engine(ProviderConfig config,
                                                                      const CompatibleService& service,
                                                                      std::optional<std::string> own_name,
                                                                      bool key_required);

  Task<Result<CompletionResponse>> post(const CompletionRequest& request, const openai_profile::Profile& plan,
                                        std::string body) const override;
  Task<Result<CompletionStream>> open(const CompletionRequest& request, const openai_profile::Profile& plan,
                                      std::string body) const override;

  ProviderConfig config_;
  std::string own_name_;
  CompatibleService service_;  // its own copy, whose record the provider answers by
  providers::Engine engine_;
};

}  // namespace vantor
