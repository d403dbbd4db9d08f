// The OpenAI-compatible provider: wire records (openai_wire.hpp, shared with the OpenAI
// provider), request mapping, response mapping (the OpenAI one), the family's error rule, stream
// decoding.
#include "providers/chat/openai_compatible.hpp"

#include "providers/chat/openai.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_profile.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"

namespace vantor {

using namespace openai_wire;

// ---- construction

// The record is a member: the base keeps its address and reads it only once constructed.
OpenAICompatibleProvider::OpenAICompatibleProvider(ProviderConfig config, PresetService service,
                                                   std::optional<std::string> own_name, providers::Engine engine)
    : RecordedProvider(service_.record),
      config_(std::move(config)),
      own_name_(own_name.value_or(std::string())),
      service_(service),
      engine_(std::move(engine)) {
  if (own_name) service_.record.name = own_name_;
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::with_engine(
    ProviderConfig config, PresetService service, std::optional<std::string> own_name, bool key_required) {
  Result<providers::Engine> engine = providers::make_engine(
      config, {.honour_custom_headers = true, .key_required = key_required}, &openai_family::compatible_service_error);
  if (!engine) return std::move(engine).error();
  return std::make_shared<OpenAICompatibleProvider>(std::move(config), service, std::move(own_name),
                                                    std::move(*engine));
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::with_config(ProviderConfig config,
                                                                                        const PresetService& preset) {
  return with_engine(std::move(config), preset, std::nullopt, true);
}

Result<MadeProvider> OpenAICompatibleProvider::make_preset(const ProviderRow& row, ProviderSettings settings,
                                                           const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  config.base_url = row.preset->base_url;
  return made(with_config(std::move(config), *row.preset));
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

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::create(const PresetService& preset,
                                                                                   std::string api_key) {
  ProviderConfig config;
  config.api_key = std::move(api_key);
  config.base_url = std::string(preset.base_url);
  return with_config(std::move(config), preset);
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
  const PresetService service{.record = {.tools = true, .vision = true, .stop_sequences = true}};
  config.base_url = std::move(base_url);
  return with_engine(std::move(config), service, std::move(name), false);
}

std::string OpenAICompatibleProvider::completions_url() const {
  std::string url = config_.base_url ? *config_.base_url : std::string(service_.base_url);
  if (url.ends_with("/chat/completions")) return url;
  url += url.ends_with('/') ? "chat/completions" : "/chat/completions";
  return url;
}

// ---- request mapping

std::string OpenAICompatibleProvider::request_body(const CompletionRequest& request, bool streaming) const {
  openai_wire::OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming, record());
  if (service_.models) {
    const openai_profile::ModelRules rules =
        openai_profile::corrected(openai_profile::rules_for(*service_.models, request.model), refusals_.of(request.model));
    const openai_profile::Profile profile = openai_profile::profile_for(request, rules, openai_profile::Routes::ChatOnly);
    openai_profile::apply(profile, request, wire, name(), request.model);
  }
  return providers::add_extra_fields(json::write(wire), request.extra);
}

bool OpenAICompatibleProvider::corrects(std::string_view field) { return openai_profile::correctable(field); }
bool OpenAICompatibleProvider::corrects_nothing(std::string_view) { return false; }

// ---- response mapping: the OpenAI protocol's

Result<CompletionResponse> OpenAICompatibleProvider::decode_response(std::string_view body) {
  return OpenAIProvider::decode_response(body);
}

// ---- calls and stream decoding

// A service whose models have a table corrects a refusal of a field its profile can leave out
// or change once (providers/refusal_corrections.hpp).
Task<Result<CompletionResponse>> OpenAICompatibleProvider::complete_checked(CompletionRequest request) const {
  std::string model = request.model;
  auto send = [this, request = std::move(request)] {
    return engine_.post<CompletionResponse>(completions_url(), request_body(request, false), &decode_response);
  };
  return providers::send_correcting<CompletionResponse>(refusals_, std::move(model), name(),
                                                        service_.models ? &corrects : &corrects_nothing,
                                                        std::move(send));
}

Task<Result<CompletionStream>> OpenAICompatibleProvider::complete_stream_checked(CompletionRequest request) const {
  if (!record().streaming) {
    co_return Error::invalid_request("Provider " + std::string(name()) + " does not support streaming");
  }
  std::string model = request.model;
  auto send = [this, request = std::move(request)] {
    http::HttpRequest post = providers::Engine::json_post(completions_url(), request_body(request, true));
    openai_family::ChunkDecoder<OpenAIStreamResponse> decoder(&openai_family::service_error_name);
    return engine_.stream(std::move(post), std::move(decoder));
  };
  co_return co_await providers::send_correcting<CompletionStream>(
      refusals_, std::move(model), name(), service_.models ? &corrects : &corrects_nothing, std::move(send));
}

}  // namespace vantor
