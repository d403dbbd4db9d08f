// The Azure OpenAI provider: its names for the family's wire records, settings, request mapping,
// error mapping, calls.
#include "providers/chat/azure.hpp"

#include <utility>

#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_responses.hpp"
#include "providers/chat/openai_responses_stream.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "providers/refusal_words.hpp"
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
    : PlannedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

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
    .sampling = true, .chat = {"low", "high"}, .responses = {"low", "high"}, .off_as_lowest = false};

}  // namespace

openai_profile::Profile AzureProvider::plan(const CompletionRequest& request,
                                            std::span<const Refusal> refused) const {
  openai_profile::ModelRules rules =
      openai_profile::known_rules(openai_profile::kOpenAIModels, config_.deployment_id).value_or(kUntoldDeployment);
  // Every chat model Azure serves takes its token limit as max_completion_tokens.
  rules.tokens = openai_profile::TokenField::MaxCompletionTokens;
  openai_profile::Profile profile = openai_profile::profile_for(request, openai_profile::corrected(rules, refused),
                                                                openai_profile::Routes::ChatAndResponses);
  // An effort says a reasoning model, which refuses sampling.
  if (profile.effort) profile.sampling = false;
  return profile;
}

// ---- request mapping

Result<std::string> AzureProvider::body(const CompletionRequest& request, const openai_profile::Profile& plan,
                                        bool streaming) const {
  if (plan.route == openai_profile::Route::Responses) {
    return openai_responses::planned_body(request, config_.deployment_id, plan, kRecord, streaming);
  }
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming, kRecord);
  // The deployment chooses the model: in the URL, or, on the v1 API, in the body.
  wire.model.reset();
  if (uses_v1_api()) wire.model = config_.deployment_id;
  openai_profile::apply(plan, request, wire, kRecord.name, config_.deployment_id);
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

Result<CompletionResponse> AzureProvider::decode_response(std::string_view body) {
  return openai_family::decode_reply<AzureResponse>(body);
}

// ---- error mapping

// Azure's codes are the family's: its rule reads them (and the inner code of a refusal), and what
// the family's form names refused. Where it names nothing, Azure's own words may: "Unrecognized
// request argument supplied: reasoning_effort", its refusal of a field its deployment's model
// does not know.
Error AzureProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  Error error = openai_family::compatible_service_error(head, body);
  if (error.refusal() || error.kind() != ErrorKind::InvalidRequest) return error;
  const std::optional<std::string_view> rest =
      providers::after(providers::refusal_head(error), "Unrecognized request argument supplied: ");
  if (!rest) return error;
  std::optional<Refusal> refusal = providers::field_refused(providers::name_at(*rest));
  return std::move(error).with_refusal(std::move(refusal));
}

// ---- calls and stream decoding

std::optional<Error> AzureProvider::refuse(const CompletionRequest& request,
                                           const openai_profile::Profile& plan) const {
  return openai_responses::refuse_planned(request, config_.deployment_id, plan);
}

std::string AzureProvider::refusal_key(const CompletionRequest&) const { return config_.deployment_id; }

Task<Result<CompletionResponse>> AzureProvider::post(const CompletionRequest&, const openai_profile::Profile& plan,
                                                     std::string body) const {
  return openai_responses::post_on_route(engine_, plan, {deployment_url(), responses_url()}, std::move(body), &decode_response);
}

Task<Result<CompletionStream>> AzureProvider::open(const CompletionRequest&, const openai_profile::Profile& plan,
                                                   std::string body) const {
  return openai_responses::open_on_route(engine_, plan, {deployment_url(), responses_url()}, std::move(body),
                                         &openai_family::service_error_name);
}

}  // namespace vantor
