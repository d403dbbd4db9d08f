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

constexpr std::array kAzureModels = {
    "gpt-5"sv,       "gpt-4.1"sv,     "gpt-4.1-mini"sv, "gpt-4.1-nano"sv, "o4-mini"sv,
    "o3"sv,          "o3-mini"sv,     "o3-pro"sv,       "o1"sv,           "o1-mini"sv,
    "o1-preview"sv,  "gpt-4o"sv,      "gpt-4o-mini"sv,  "gpt-4o-realtime-preview"sv,
    "gpt-4o-transcribe"sv, "gpt-4-turbo"sv, "gpt-4"sv, "gpt-35-turbo"sv, "gpt-35-turbo-16k"sv,
};

}  // namespace

// A deployment is sent no documents.
constinit const ProviderRecord AzureProvider::kRecord{
    .name = "azure", .default_model = "gpt-4o", .models = kAzureModels,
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

std::string AzureProvider::responses_url() const { return std::string(without_trailing_slashes(*config_.base_url)) + "/responses"; }

bool AzureProvider::uses_responses_api(const CompletionRequest& request) const {
  return uses_v1_api() && OpenAIProvider::uses_responses_api(request, config_.deployment_id);
}

// ---- request mapping

std::string AzureProvider::request_body(const CompletionRequest& request, bool streaming) const {
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming);
  // The deployment chooses the model: in the URL, or, on the v1 API, in the body.
  wire.model.reset();
  if (uses_v1_api()) wire.model = config_.deployment_id;
  wire.max_completion_tokens = std::exchange(wire.max_tokens, std::nullopt);
  wire.reasoning_effort = OpenAIProvider::deployment_reasoning_effort(request, config_.deployment_id);
  // A reasoning model refuses sampling: with an effort, or where the deployment's name tells one.
  if (wire.reasoning_effort || OpenAIProvider::is_reasoning_model(config_.deployment_id)) {
    wire.temperature.reset();
    wire.top_p.reset();
    OpenAIProvider::note_sampling_left_out(request, kRecord.name, config_.deployment_id);
  }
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

// Content the deployment cannot be sent (documents) is refused by its record. Tools that chat
// completions refuse on the deployment's model family go through the Responses API on the v1
// API, which takes no stop sequences, and are refused on a dated API version.
std::optional<Error> AzureProvider::refused(const CompletionRequest& request) const {
  if (auto refusal = RecordedProvider::refused(request)) return refusal;
  if (uses_responses_api(request)) return openai_responses::refuse_unsendable(request, config_.deployment_id);
  return OpenAIProvider::refuse_tools_and_reasoning(request, config_.deployment_id);
}

Task<Result<CompletionResponse>> AzureProvider::complete_checked(CompletionRequest request) const {
  const bool responses = uses_responses_api(request);
  if (responses) {
    std::string url = responses_url();
    std::string body = *OpenAIProvider::responses_body(request, config_.deployment_id, false);
    co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body),
                                                        &openai_responses::decode_response);
  }
  std::string url = deployment_url();
  std::string body = request_body(request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), &decode_response);
}

Task<Result<CompletionStream>> AzureProvider::complete_stream_checked(CompletionRequest request) const {
  const bool responses = uses_responses_api(request);
  if (responses) {
    http::HttpRequest post = providers::Engine::json_post(
        responses_url(), *OpenAIProvider::responses_body(request, config_.deployment_id, true));
    return engine_.stream(std::move(post), openai_responses::EventDecoder{});
  }
  http::HttpRequest post = providers::Engine::json_post(deployment_url(), request_body(request, true));
  openai_family::ChunkDecoder<OpenAIStreamResponse> decoder(&openai_family::service_error_name);
  return engine_.stream(std::move(post), std::move(decoder));
}

}  // namespace vantor
