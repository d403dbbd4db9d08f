// The OpenAI-compatible provider: wire records (openai_wire.hpp, shared with the OpenAI
// provider, and the tools-first body below), request mapping, response mapping (the OpenAI one,
// or under a service's own record names), the family's error rules, stream decoding.
#include "providers/chat/openai_compatible.hpp"

#include "providers/chat/openai.hpp"
#include "providers/chat/openai_profile.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "providers/refusal_words.hpp"

namespace vantor {

using namespace openai_wire;

// ---- wire types (written only)

namespace {

// The thinking switch of DeepSeek's API.
struct ServiceThinking {
  std::string type;  // "enabled" or "disabled"
};
VANTOR_JSON_RECORD(ServiceThinking, (type))

// The body in BodyOrder::ToolsFirst.
struct ToolsFirstRequest {
  std::string model;
  std::vector<OpenAIMessage> messages;
  std::optional<std::vector<OpenAITool>> tools;
  std::optional<std::string> tool_choice;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  bool stream = false;
  std::optional<OpenAIResponseFormat> response_format;
  std::optional<ServiceThinking> thinking;
  std::optional<std::string> reasoning_effort;
  std::optional<OpenAIStreamOptions> stream_options;
};
VANTOR_JSON_RECORD(ToolsFirstRequest, (model, messages, tools, tool_choice, max_tokens, temperature, top_p, stop,
                                       stream, response_format, thinking, reasoning_effort, stream_options))

ToolsFirstRequest tools_first(OpenAIRequest family, const CompletionRequest& request, bool sends_thinking) {
  ToolsFirstRequest wire;
  wire.model = family.model.value_or(std::string());
  wire.messages = std::move(family.messages);
  // These services refuse an empty tool list and a tool choice without tools.
  if (family.tools && !family.tools->empty()) {
    wire.tools = std::move(family.tools);
    wire.tool_choice = "auto";
  }
  wire.max_tokens = family.max_tokens;
  wire.temperature = family.temperature;
  wire.top_p = family.top_p;
  wire.stop = std::move(family.stop);
  wire.stream = family.stream;
  wire.response_format = std::move(family.response_format);
  if (sends_thinking && request.thinking) {
    wire.thinking = ServiceThinking{request.thinking->thinking_type == ThinkingType::Enabled ? "enabled" : "disabled"};
  }
  wire.reasoning_effort = std::move(family.reasoning_effort);
  wire.stream_options = family.stream_options;
  return wire;
}

}  // namespace

// ---- construction

// The record is a member: the base keeps its address and reads it only once constructed.
OpenAICompatibleProvider::OpenAICompatibleProvider(ProviderConfig config, const CompatibleService& service,
                                                   std::optional<std::string> own_name, providers::Engine engine)
    : PlannedProvider(service_.record),
      config_(std::move(config)),
      own_name_(own_name.value_or(std::string())),
      service_(service),
      engine_(std::move(engine)) {
  if (own_name) service_.record.name = own_name_;
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::with_engine(
    ProviderConfig config, const CompatibleService& service, std::optional<std::string> own_name, bool key_required) {
  const providers::ErrorMapper map_error = service.unnamed_errors == openai_family::UnnamedStatus::Server
                                               ? &map_error_keeping_status
                                               : &map_error_as_other;
  Result<providers::Engine> engine = providers::make_engine(
      config, {.honour_custom_headers = service.honours_custom_headers, .key_required = key_required}, map_error);
  if (!engine) return std::move(engine).error();
  return std::make_shared<OpenAICompatibleProvider>(std::move(config), service, std::move(own_name),
                                                    std::move(*engine));
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::with_config(
    ProviderConfig config, const CompatibleService& service) {
  if (!config.base_url) config.base_url = std::string(service.url);
  return with_engine(std::move(config), service, std::nullopt, true);
}

Result<MadeProvider> OpenAICompatibleProvider::make(const ProviderRow& row, ProviderSettings settings,
                                                    const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(with_config(std::move(config), *row.compatible));
}

Result<MadeProvider> OpenAICompatibleProvider::make_ollama(const ProviderRow& row, ProviderSettings settings,
                                                           const EnvLookup&) {
  // A local server takes no key: one given in the settings is not sent anywhere.
  std::string base_url = settings.take(SettingKey::BaseUrl).value_or(std::string(kOllamaDefaultBaseUrl));
  ProviderConfig config = provider_config(row, settings);
  config.api_key.reset();
  return made(custom(std::string(row.name), std::move(base_url), std::move(config)));
}

Result<MadeProvider> OpenAICompatibleProvider::make_custom(const ProviderRow& row, ProviderSettings settings,
                                                           const EnvLookup&) {
  std::string name = settings.take(SettingKey::ModelId).value_or("custom");
  std::string base_url = settings.take(SettingKey::BaseUrl).value_or("");
  Result<MadeProvider> provider = made(custom(name, std::move(base_url), provider_config(row, settings)));
  if (provider) provider->registered_name = std::move(name);
  return provider;
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::create(const CompatibleService& service,
                                                                                   std::string api_key) {
  ProviderConfig config;
  config.api_key = std::move(api_key);
  return with_config(std::move(config), service);
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::custom(std::string name,
                                                                                   std::string base_url,
                                                                                   std::optional<std::string> api_key) {
  ProviderConfig config;
  config.api_key = std::move(api_key);
  return custom(std::move(name), std::move(base_url), std::move(config));
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::custom(std::string name,
                                                                                   std::string base_url,
                                                                                   ProviderConfig config) {
  // Every capability on; its name is its own.
  static constexpr CompatibleService kEndpoint{.record = {.tools = true, .vision = true, .stop_sequences = true}};
  config.base_url = std::move(base_url);
  return with_engine(std::move(config), kEndpoint, std::move(name), false);
}

std::string OpenAICompatibleProvider::completions_url() const {
  std::string url = config_.base_url ? *config_.base_url : std::string(service_.url);
  if (service_.url_is_endpoint || url.ends_with("/chat/completions")) return url;
  url += url.ends_with('/') ? "chat/completions" : "/chat/completions";
  return url;
}

// ---- request mapping

openai_profile::Profile OpenAICompatibleProvider::plan(const CompletionRequest& request,
                                                       std::span<const Refusal> refused) const {
  const openai_profile::ModelTable& table = service_.models ? *service_.models : openai_profile::kUnlistedModels;
  const openai_profile::ModelRules rules = openai_profile::corrected(openai_profile::rules_for(table, request.model),
                                                                     refused);
  return openai_profile::profile_for(request, rules, openai_profile::Routes::ChatOnly);
}

Result<std::string> OpenAICompatibleProvider::body(const CompletionRequest& request,
                                                   const openai_profile::Profile& plan, bool streaming) const {
  openai_wire::OpenAIRequest wire =
      openai_family::chat_request(request, request.system, streaming, record(),
                                  {.text_separator = service_.text_separator,
                                   .include_reasoning = service_.sends_thinking});
  if (service_.model) wire.model = service_.model(request);
  if (!service_.asks_stream_usage) wire.stream_options.reset();
  openai_profile::apply(plan, request, wire, name(), request.model);
  if (service_.body == BodyOrder::ToolsFirst) {
    return providers::add_extra_fields(json::write(tools_first(std::move(wire), request, service_.sends_thinking)),
                                       request.extra);
  }
  return providers::add_extra_fields(json::write(wire), request.extra);
}


// ---- response mapping: the OpenAI protocol's

Result<CompletionResponse> OpenAICompatibleProvider::decode_response(std::string_view body) {
  return OpenAIProvider::decode_response(body);
}

// ---- error mapping

namespace {

// "presencePenalty" as "presence_penalty": xAI names some fields as its gRPC API spells them.
std::string snake_case(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// xAI's refusal of a field, in its older and its current form ("Argument not supported on this
// model: stop", "Model grok-4.6 does not support parameter stop.").
std::optional<std::string> xai_refused_field(std::string_view head) {
  if (std::optional<std::string_view> rest = providers::after(head, "Argument not supported on this model: ")) {
    return providers::name_at(*rest);
  }
  constexpr std::string_view kModelParameter = " does not support parameter ";
  const std::size_t at = head.find(kModelParameter);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view before = head.substr(0, at);
  const std::size_t model = before.rfind("Model ");
  if (model == std::string_view::npos || before.size() <= model + 6 ||
      before.find_first_of(" \t\n", model + 6) != std::string_view::npos) {
    return std::nullopt;
  }
  return providers::name_at(head.substr(at + kModelParameter.size()));
}

// What the family's form names refused; where it names nothing, xAI's words may.
Error with_xai_refusal(Error error) {
  if (error.refusal() || error.kind() != ErrorKind::InvalidRequest) return error;
  std::optional<std::string> field = xai_refused_field(providers::refusal_head(error));
  if (!field) return error;
  return std::move(error).with_refusal(Refusal{snake_case(*field), {}, {}});
}

}  // namespace

Error OpenAICompatibleProvider::map_error_keeping_status(const http::ResponseHead& head, std::string_view body) {
  return with_xai_refusal(openai_family::service_error(head, body, openai_family::UnnamedStatus::Server));
}

Error OpenAICompatibleProvider::map_error_as_other(const http::ResponseHead& head, std::string_view body) {
  return with_xai_refusal(openai_family::compatible_service_error(head, body));
}

// ---- calls and stream decoding

openai_family::ChunkDecoder<OpenAIStreamResponse> OpenAICompatibleProvider::stream_decoder() {
  return openai_family::ChunkDecoder<OpenAIStreamResponse>(&openai_family::service_error_name);
}

Task<Result<CompletionResponse>> OpenAICompatibleProvider::post(const CompletionRequest&, const openai_profile::Profile&,
                                                                std::string body) const {
  return engine_.post<CompletionResponse>(completions_url(), std::move(body),
                                          service_.decode_response ? service_.decode_response : &decode_response);
}

Task<Result<CompletionStream>> OpenAICompatibleProvider::open(const CompletionRequest&, const openai_profile::Profile&,
                                                              std::string body) const {
  return engine_.stream(providers::Engine::json_post(completions_url(), std::move(body)), stream_decoder());
}

}  // namespace vantor
