// The Azure OpenAI provider: its names for the family's wire records, settings, request mapping,
// error mapping, calls.
#include "providers/chat/azure.hpp"

#include <utility>

#include "providers/chat/openai.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_responses.hpp"
#include "providers/chat/openai_responses_stream.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "util/dns_label.hpp"
#include "util/percent_encoding.hpp"

namespace vantor {

using namespace openai_wire;

namespace {

using namespace std::string_view_literals;

// The models Azure OpenAI deploys (its models page less what its retirements page has retired:
// gpt-4o, gpt-4o-mini, gpt-4.1 and gpt-4.1-mini on 2027-01-14, o1, o3, o3-mini, o3-pro and
// o4-mini on 2026-11-19, gpt-5-nano, gpt-4.1-nano, gpt-4-turbo, gpt-4 and gpt-35-turbo, o1-mini
// and o1-preview before them).
constexpr std::array kAzureModels = {
    "gpt-6.2-sol"sv,   "gpt-6.2-astra"sv, "gpt-6.1-sol"sv,   "gpt-6.1-terra"sv, "gpt-6-sol"sv,     "gpt-6-astra"sv,
    "gpt-6-luna"sv,    "gpt-5.6-sol"sv,   "gpt-5.6-terra"sv, "gpt-5.6-luna"sv,  "gpt-5.5"sv,       "gpt-5.4"sv,
    "gpt-5.4-mini"sv,  "gpt-5.4-nano"sv,  "gpt-5.2"sv,       "gpt-5.1"sv,       "gpt-5"sv,         "gpt-5-mini"sv,
    "gpt-4o-realtime-preview"sv, "gpt-4o-transcribe"sv,
};

}  // namespace

// A deployment is sent no documents.
constinit const ProviderRecord AzureProvider::kRecord{
    .name = "azure", .default_model = "gpt-5.5", .models = kAzureModels,
    .tools = true, .vision = true, .stop_sequences = true};

namespace {

struct AzureNames {
  static constexpr std::string_view prefix = "Azure";
};
using AzureResponse = ResponseOf<AzureNames>;

}  // namespace

// ---- settings and construction

AzureConfig AzureConfig::make(std::string resource_name, std::string deployment_id, std::string api_key) {
  AzureConfig config;
  config.resource_name = std::move(resource_name);
  config.deployment_id = std::move(deployment_id);
  config.api_key = std::move(api_key);
  return config;
}

namespace {

// The resource name in an endpoint URL: its host's first label ("https://res.openai.azure.com/"
// gives "res").
std::string resource_from_endpoint(std::string_view endpoint) {
  constexpr std::string_view kHttps = "https://";
  while (endpoint.starts_with(kHttps)) endpoint.remove_prefix(kHttps.size());
  return std::string(endpoint.substr(0, endpoint.find('.')));
}

}  // namespace

Result<AzureConfig> AzureConfig::from_env(const EnvLookup& env) {
  AzureConfig config;
  const std::optional<std::string> endpoint = env("AZURE_OPENAI_ENDPOINT");
  if (auto name = env("AZURE_OPENAI_RESOURCE_NAME")) {
    config.resource_name = std::move(*name);
  } else if (endpoint) {
    config.resource_name = resource_from_endpoint(*endpoint);
  } else {
    return Error::configuration("AZURE_OPENAI_RESOURCE_NAME or AZURE_OPENAI_ENDPOINT required");
  }
  if (auto deployment = env("AZURE_OPENAI_DEPLOYMENT_ID")) {
    config.deployment_id = std::move(*deployment);
  } else if (auto fallback = env("AZURE_OPENAI_DEPLOYMENT")) {
    config.deployment_id = std::move(*fallback);
  } else {
    return Error::configuration("AZURE_OPENAI_DEPLOYMENT_ID required");
  }
  auto key = env("AZURE_OPENAI_API_KEY");
  if (!key) return Error::configuration("AZURE_OPENAI_API_KEY required");
  config.api_key = std::move(*key);
  if (auto version = env("AZURE_OPENAI_API_VERSION")) config.api_version = std::move(*version);
  config.base_url = endpoint;
  return config;
}

AzureConfig AzureConfig::from_settings(ProviderSettings settings) {
  std::string endpoint = settings[SettingKey::Endpoint] ? *settings.take(SettingKey::Endpoint)
                                                        : settings.take(SettingKey::BaseUrl).value_or("");
  AzureConfig config = make(resource_from_endpoint(endpoint), settings.take(SettingKey::Deployment).value_or(""),
                            settings.take(SettingKey::ApiKey).value_or(""));
  // The resource name fills its field only: the endpoint, as given, is where requests go.
  config.base_url = std::move(endpoint);
  if (auto timeout = settings.timeout()) config.timeout = *timeout;
  return config;
}

AzureProvider::AzureProvider(AzureConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<MadeProvider> AzureProvider::make(const ProviderRow&, ProviderSettings settings, const EnvLookup&) {
  return made(create(AzureConfig::from_settings(std::move(settings))));
}

Result<MadeProvider> AzureProvider::make_from_env(const ProviderRow&, const EnvLookup& env) {
  Result<AzureConfig> config = AzureConfig::from_env(env);
  if (!config) return std::move(config).error();
  return made(create(std::move(*config)));
}

Result<std::shared_ptr<AzureProvider>> AzureProvider::create(AzureConfig config) {
  Result<providers::Engine::Options> options = providers::engine_options(
      {.api_key = config.api_key, .base_url = config.base_url, .timeout = config.timeout},
      {.key_header = "api-key", .key_prefix = "", .key_required = false}, &map_error_response);
  if (!options) return std::move(options).error();
  // Without a base URL the resource name becomes the host: it must be one DNS label, so that no
  // value can point the key at another host.
  if (!config.base_url && !is_dns_label(config.resource_name)) {
    return Error::configuration("Invalid Azure resource name: it must be a single DNS label");
  }
  Result<providers::Engine> engine = providers::Engine::create(std::move(*options));
  if (!engine) return std::move(engine).error();
  return std::make_shared<AzureProvider>(std::move(config), std::move(*engine));
}

namespace {

constexpr std::string_view kV1Path = "/openai/v1";

std::string_view without_trailing_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

}  // namespace

bool AzureProvider::uses_v1_api() const {
  return config_.base_url && without_trailing_slashes(*config_.base_url).ends_with(kV1Path);
}

std::string AzureProvider::deployment_url() const {
  std::string url;
  if (config_.base_url) {
    url = without_trailing_slashes(*config_.base_url);
    if (uses_v1_api()) return url + "/chat/completions";
  } else {
    url = "https://" + config_.resource_name + std::string(kAzureOpenAIHostSuffix);
  }
  url += "/openai/deployments/";
  url += percent_encode_path_segment(config_.deployment_id);
  url += "/chat/completions?api-version=";
  url += percent_encode_query_value(config_.api_version);
  return url;
}

// The Responses API is served beside chat completions on both endpoints, the deployment named as
// the model in the body.
std::string AzureProvider::responses_url() const {
  if (uses_v1_api()) return std::string(without_trailing_slashes(*config_.base_url)) + "/responses";
  std::string url = config_.base_url ? std::string(without_trailing_slashes(*config_.base_url))
                                     : "https://" + config_.resource_name + std::string(kAzureOpenAIHostSuffix);
  url += "/openai/responses?api-version=";
  url += percent_encode_query_value(config_.api_version);
  return url;
}

namespace {

// A deployment whose name tells no model: the efforts every current reasoning model takes, and
// thinking turned off sends nothing, since not every one takes "none".
constexpr openai_profile::ModelRules kUntoldDeployment{
    .sampling = true, .lowest = "low", .highest = "high", .off_as_lowest = false};

}  // namespace

openai_profile::ModelRules AzureProvider::rules_of(std::span<const providers::RefusedField> refused) const {
  openai_profile::ModelRules rules =
      openai_profile::known_rules(openai_profile::kOpenAIModels, config_.deployment_id).value_or(kUntoldDeployment);
  // Every chat model Azure serves takes its token limit as max_completion_tokens.
  rules.tokens = openai_profile::TokenField::MaxCompletionTokens;
  return openai_profile::corrected(rules, refused);
}

openai_profile::Profile AzureProvider::profile_of(const CompletionRequest& request) const {
  return profile_of(request, rules_of(refusals_.of(config_.deployment_id)));
}

openai_profile::Profile AzureProvider::profile_of(const CompletionRequest& request,
                                                  const openai_profile::ModelRules& rules) const {
  openai_profile::Profile profile =
      openai_profile::profile_for(request, rules, openai_profile::Routes::ChatAndResponses);
  // An effort says a reasoning model, which refuses sampling.
  if (profile.effort) profile.sampling = false;
  return profile;
}

bool AzureProvider::uses_responses_api(const CompletionRequest& request) const {
  return profile_of(request).route == openai_profile::Route::Responses;
}

// ---- request mapping

std::string AzureProvider::request_body(const CompletionRequest& request, bool streaming) const {
  return request_body(request, profile_of(request), streaming);
}

std::string AzureProvider::request_body(const CompletionRequest& request, const openai_profile::Profile& profile,
                                        bool streaming) const {
  if (profile.route == openai_profile::Route::Responses) {
    return OpenAIProvider::responses_body(request, config_.deployment_id, profile, kRecord, streaming);
  }
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming, kRecord);
  // The deployment chooses the model: in the URL, or, on the v1 API, in the body.
  wire.model.reset();
  if (uses_v1_api()) wire.model = config_.deployment_id;
  openai_profile::apply(profile, request, wire, kRecord.name, config_.deployment_id);
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

Result<CompletionResponse> AzureProvider::decode_response(std::string_view body) {
  return openai_family::decode_reply<AzureResponse>(body);
}

// ---- error mapping

// Azure's codes are the family's: its rule reads them (and the inner code of a refusal).
Error AzureProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return openai_family::compatible_service_error(head, body);
}

// ---- calls and stream decoding

// A call plans by the deployment's corrected rules; a refusal of a field they can leave out or
// change is corrected once (providers/refusal_corrections.hpp), a refusal of tools with reasoning
// on chat completions by sending them through the Responses API from then on.
Task<Result<CompletionResponse>> AzureProvider::complete_checked(CompletionRequest request) const {
  auto plan = [this, &request](std::span<const providers::RefusedField> refused) {
    return profile_of(request, rules_of(refused));
  };
  auto send = [this, &request](const openai_profile::Profile& profile) {
    const bool responses = profile.route == openai_profile::Route::Responses;
    return engine_.post<CompletionResponse>(responses ? responses_url() : deployment_url(),
                                            request_body(request, profile, false),
                                            responses ? &openai_responses::decode_response : &decode_response);
  };
  auto refuse = [this, &request](const openai_profile::Profile& profile) {
    return OpenAIProvider::refuse_on_responses(request, config_.deployment_id, profile);
  };
  co_return co_await providers::send_correcting<CompletionResponse>(refusals_, config_.deployment_id, request,
                                                                    kRecord.name, plan, refuse, send);
}

Task<Result<CompletionStream>> AzureProvider::complete_stream_checked(CompletionRequest request) const {
  auto plan = [this, &request](std::span<const providers::RefusedField> refused) {
    return profile_of(request, rules_of(refused));
  };
  auto send = [this, &request](const openai_profile::Profile& profile) {
    if (profile.route == openai_profile::Route::Responses) {
      http::HttpRequest post = providers::Engine::json_post(responses_url(), request_body(request, profile, true));
      return engine_.stream(std::move(post), openai_responses::EventDecoder{});
    }
    http::HttpRequest post = providers::Engine::json_post(deployment_url(), request_body(request, profile, true));
    openai_family::ChunkDecoder<OpenAIStreamResponse> decoder(&openai_family::service_error_name);
    return engine_.stream(std::move(post), std::move(decoder));
  };
  auto refuse = [this, &request](const openai_profile::Profile& profile) {
    return OpenAIProvider::refuse_on_responses(request, config_.deployment_id, profile);
  };
  co_return co_await providers::send_correcting<CompletionStream>(refusals_, config_.deployment_id, request,
                                                                  kRecord.name, plan, refuse, send);
}

}  // namespace vantor
