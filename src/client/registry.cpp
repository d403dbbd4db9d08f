// The table of providers. One row each; see interfaces/provider_row.hpp for what a row holds.
#include "client/registry.hpp"

#include <algorithm>
#include <array>

#include "providers/chat/ai21.hpp"
#include "providers/chat/alibaba.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/chat/azure.hpp"
#include "providers/chat/baidu.hpp"
#include "providers/chat/bedrock.hpp"
#include "providers/chat/cohere.hpp"
#include "providers/chat/datarobot.hpp"
#include "providers/chat/google.hpp"
#include "providers/chat/maritaca.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_compatible.hpp"
#include "providers/chat/openai_profile.hpp"
#include "providers/chat/openrouter.hpp"
#include "providers/chat/vertex.hpp"
#include "providers/chat/watsonx.hpp"
#include "providers/embedding/jina.hpp"
#include "providers/embedding/voyage.hpp"
#include "providers/image/stability.hpp"
#include "providers/platforms/baseten.hpp"
#include "providers/platforms/cloudflare.hpp"
#include "providers/platforms/databricks.hpp"
#include "providers/platforms/huggingface.hpp"
#include "providers/platforms/replicate.hpp"
#include "providers/platforms/runpod.hpp"

namespace vantor::registry {
namespace {

using namespace std::string_view_literals;
using enum SettingKey;

// ---- the pieces rows are made of

// The API key from one variable, optional: a provider registered without it fails its calls.
#define VANTOR_KEY_VARIABLE(id, variable)                                               \
  constexpr std::array<std::string_view, 1> id##_variables = {variable};                \
  constexpr std::array<EnvSetting, 1> id##_environment = {{{ApiKey, id##_variables}}};

constexpr std::array<Requirement, 1> kApiKeyRequired = {{{ApiKey}}};

// The settings each factory reads: the dictionary refuses any other key. Timeout is the request
// timeout of the common provider settings, for every provider that builds on them.
constexpr std::array kKeyTimeout = {ApiKey, Timeout};
constexpr std::array kKeyBaseUrlTimeout = {ApiKey, BaseUrl, Timeout};
constexpr std::array kKeyOnly = {ApiKey};
constexpr std::array kAzureSettings = {ApiKey, Deployment, Endpoint, BaseUrl, Timeout};
constexpr std::array kBedrockSettings = {Region, Timeout};
constexpr std::array kVertexSettings = {Project, Location, Region, Timeout};
constexpr std::array kBasetenSettings = {ApiKey, ModelId, Timeout};
constexpr std::array kRunPodSettings = {ApiKey, EndpointId, Timeout};
constexpr std::array kCloudflareSettings = {ApiToken, ApiKey, AccountId, Timeout};
constexpr std::array kWatsonxSettings = {ApiKey, Project, BaseUrl, Timeout};
constexpr std::array kDatabricksSettings = {Token, ApiKey, Host, Timeout};
constexpr std::array kBaiduSettings = {ApiKey, SecretKey};
constexpr std::array kAlibabaSettings = {ApiKey, Region};
constexpr std::array kOllamaSettings = {BaseUrl, ApiKey, Timeout};  // a key given is never sent
constexpr std::array kCustomSettings = {BaseUrl, ApiKey, ModelId, Timeout};

VANTOR_KEY_VARIABLE(anthropic, "ANTHROPIC_API_KEY"sv)
VANTOR_KEY_VARIABLE(openai, "OPENAI_API_KEY"sv)
VANTOR_KEY_VARIABLE(openrouter, "OPENROUTER_API_KEY"sv)
VANTOR_KEY_VARIABLE(groq, "GROQ_API_KEY"sv)
VANTOR_KEY_VARIABLE(mistral, "MISTRAL_API_KEY"sv)
VANTOR_KEY_VARIABLE(cerebras, "CEREBRAS_API_KEY"sv)
VANTOR_KEY_VARIABLE(sambanova, "SAMBANOVA_API_KEY"sv)
VANTOR_KEY_VARIABLE(fireworks, "FIREWORKS_API_KEY"sv)
VANTOR_KEY_VARIABLE(deepseek, "DEEPSEEK_API_KEY"sv)
VANTOR_KEY_VARIABLE(ai21, "AI21_API_KEY"sv)
VANTOR_KEY_VARIABLE(together, "TOGETHER_API_KEY"sv)
VANTOR_KEY_VARIABLE(perplexity, "PERPLEXITY_API_KEY"sv)
VANTOR_KEY_VARIABLE(deepinfra, "DEEPINFRA_API_KEY"sv)
VANTOR_KEY_VARIABLE(novita, "NOVITA_API_KEY"sv)
VANTOR_KEY_VARIABLE(hyperbolic, "HYPERBOLIC_API_KEY"sv)
VANTOR_KEY_VARIABLE(replicate, "REPLICATE_API_TOKEN"sv)
VANTOR_KEY_VARIABLE(xai, "XAI_API_KEY"sv)
VANTOR_KEY_VARIABLE(nvidia, "NVIDIA_API_KEY"sv)
VANTOR_KEY_VARIABLE(lambda, "LAMBDA_API_KEY"sv)
VANTOR_KEY_VARIABLE(friendli, "FRIENDLI_API_KEY"sv)
VANTOR_KEY_VARIABLE(volcengine, "VOLCENGINE_API_KEY"sv)
VANTOR_KEY_VARIABLE(voyage, "VOYAGE_API_KEY"sv)
VANTOR_KEY_VARIABLE(jina, "JINA_API_KEY"sv)
VANTOR_KEY_VARIABLE(stability, "STABILITY_API_KEY"sv)
VANTOR_KEY_VARIABLE(datarobot, "DATAROBOT_API_KEY"sv)
#undef VANTOR_KEY_VARIABLE

// Settings of their own.
constexpr std::array kHuggingFaceKeys = {"HUGGINGFACE_API_KEY"sv, "HF_TOKEN"sv};
constexpr std::array<EnvSetting, 1> huggingface_environment = {{{ApiKey, kHuggingFaceKeys}}};
constexpr std::array<EnvSetting, 1> google_environment = {{{ApiKey, kGoogleApiKeyVariables}}};
constexpr std::array kCohereKeys = {"COHERE_API_KEY"sv, "CO_API_KEY"sv};
constexpr std::array<EnvSetting, 1> cohere_environment = {{{ApiKey, kCohereKeys}}};
constexpr std::array kBasetenKey = {"BASETEN_API_KEY"sv};
constexpr std::array kBasetenModel = {"BASETEN_MODEL_ID"sv};
constexpr std::array<EnvSetting, 2> baseten_environment = {{{ApiKey, kBasetenKey}, {ModelId, kBasetenModel}}};

constexpr std::array kAwsRegions = {"AWS_REGION"sv, "AWS_DEFAULT_REGION"sv};
constexpr std::array<EnvSetting, 1> bedrock_environment = {{{Region, kAwsRegions}}};

constexpr std::array kVertexProjects = {"GOOGLE_CLOUD_PROJECT"sv, "VERTEX_PROJECT"sv};
constexpr std::array kVertexLocations = {"GOOGLE_CLOUD_LOCATION"sv, "VERTEX_LOCATION"sv};
constexpr std::array<EnvSetting, 2> vertex_environment = {{{Project, kVertexProjects}, {Location, kVertexLocations}}};
constexpr std::array<Requirement, 1> vertex_required = {{{Project, std::nullopt,
    "vertex requires 'project'. Also set GOOGLE_APPLICATION_CREDENTIALS or run 'gcloud auth application-default login'"}}};

constexpr std::array kRunPodKey = {"RUNPOD_API_KEY"sv};
constexpr std::array kRunPodEndpoint = {"RUNPOD_ENDPOINT_ID"sv};
constexpr std::array<EnvSetting, 2> runpod_environment = {{{ApiKey, kRunPodKey}, {EndpointId, kRunPodEndpoint, true}}};
constexpr std::array<Requirement, 2> runpod_required = {{{EndpointId}, {ApiKey}}};

constexpr std::array kCloudflareToken = {"CLOUDFLARE_API_TOKEN"sv};
constexpr std::array kCloudflareAccount = {"CLOUDFLARE_ACCOUNT_ID"sv};
constexpr std::array<EnvSetting, 2> cloudflare_environment = {
    {{ApiToken, kCloudflareToken}, {AccountId, kCloudflareAccount, true}}};
constexpr std::array<Requirement, 2> cloudflare_required = {{{AccountId}, {ApiToken, ApiKey}}};

constexpr std::array kWatsonxKey = {"WATSONX_API_KEY"sv};
constexpr std::array kWatsonxProject = {"WATSONX_PROJECT_ID"sv};
constexpr std::array kWatsonxUrl = {"WATSONX_URL"sv};
constexpr std::array<EnvSetting, 3> watsonx_environment = {
    {{ApiKey, kWatsonxKey}, {Project, kWatsonxProject, true}, {BaseUrl, kWatsonxUrl}}};
constexpr std::array<Requirement, 2> watsonx_required = {{{ApiKey}, {Project}}};

constexpr std::array kDatabricksToken = {"DATABRICKS_TOKEN"sv};
constexpr std::array kDatabricksHost = {"DATABRICKS_HOST"sv};
constexpr std::array<EnvSetting, 2> databricks_environment = {
    {{Token, kDatabricksToken}, {Host, kDatabricksHost, true}}};
constexpr std::array<Requirement, 2> databricks_required = {{{Host}, {Token, ApiKey}}};

constexpr std::array kBaiduKey = {"BAIDU_API_KEY"sv};
constexpr std::array kBaiduSecret = {"BAIDU_SECRET_KEY"sv};
constexpr std::array<EnvSetting, 2> baidu_environment = {{{ApiKey, kBaiduKey, true}, {SecretKey, kBaiduSecret, true}}};
constexpr std::array<Requirement, 2> baidu_required = {{{ApiKey}, {SecretKey}}};

constexpr std::array kAlibabaKey = {"ALIBABA_API_KEY"sv};
constexpr std::array kAlibabaRegion = {"ALIBABA_REGION"sv};
constexpr std::array<EnvSetting, 2> alibaba_environment = {{{ApiKey, kAlibabaKey, true}, {Region, kAlibabaRegion}}};
constexpr std::array kMaritacaKey = {"MARITALK_API_KEY"sv};
constexpr std::array<EnvSetting, 1> maritaca_environment = {{{ApiKey, kMaritacaKey, true}}};

constexpr std::array<Requirement, 3> azure_required = {{{ApiKey}, {Deployment}, {Endpoint, BaseUrl}}};
constexpr std::array<Requirement, 1> openai_compatible_required = {{{BaseUrl}}};

constexpr std::array kHuggingFaceAliases = {"hf"sv};
constexpr std::array kXaiAliases = {"grok"sv};
constexpr std::array kAlibabaAliases = {"qwen"sv};
constexpr std::array kBaiduAliases = {"ernie"sv};
constexpr std::array kGoogleAliases = {"gemini"sv};
constexpr std::array kVertexAliases = {"vertex_ai"sv};
constexpr std::array kNvidiaAliases = {"nim"sv, "nvidia"sv};
constexpr std::array kAzureAliases = {"azure_openai"sv};

// ---- the OpenAI-compatible services

// Mistral Large 3 is served as mistral-large-2512 (and -latest), never as "mistral-large-3";
// open-mistral-7b and the open-mixtral models retired on 2025-03-30, and mistral-large-2411,
// the pixtral models of 2024, mistral-small-2409 and codestral-2405 are retired too.
constexpr std::array kMistralModels = {
    "mistral-large-latest"sv, "mistral-large-2512"sv,  "ministral-3"sv,         "mistral-small-latest"sv,
    "codestral-latest"sv,     "ministral-8b-latest"sv, "ministral-3b-latest"sv,
};

// The record names a service's replies are read under ("struct MistralResponse").
template <const std::string_view& Prefix>
constexpr auto kDecodeAs = &OpenAICompatibleProvider::decode_named<Prefix>;
constexpr std::string_view kMistralNames = "Mistral", kGroqNames = "Groq", kSambaNovaNames = "SN",
                           kCerebrasNames = "Cerebras", kFireworksNames = "FW", kDeepSeekNames = "DS";

// Fireworks names its models by account: a short id is one of its own.
std::string fireworks_model(const CompletionRequest& request) {
  constexpr std::string_view kAccounts = "accounts/";
  if (request.model.starts_with(kAccounts)) return request.model;
  return "accounts/fireworks/models/" + request.model;
}

// The chat-completion services: their chat endpoint (a caller's base URL replaces it whole), the
// tools-first body with text joined by a line, their own record names. Each is sent tools and stop
// sequences, and images where its chat API takes them.
constexpr auto kServiceBody = BodyOrder::ToolsFirst;
constexpr std::string_view kLine = "\n";
constexpr auto kStatusKept = openai_family::UnnamedStatus::Server;

constinit const CompatibleService kMistral{
    .record = {.name = "mistral", .default_model = "mistral-large-latest", .models = kMistralModels, .tools = true,
               .vision = true, .stop_sequences = true},
    .url = "https://api.mistral.ai/v1/chat/completions", .url_is_endpoint = true, .unnamed_errors = kStatusKept,
    .decode_response = kDecodeAs<kMistralNames>, .body = kServiceBody, .asks_stream_usage = false,
    .text_separator = kLine, .models = &openai_profile::kMistralModels};
constinit const CompatibleService kGroq{
    .record = {.name = "groq", .tools = true, .vision = true, .stop_sequences = true},
    .url = "https://api.groq.com/openai/v1/chat/completions", .url_is_endpoint = true, .unnamed_errors = kStatusKept,
    .decode_response = kDecodeAs<kGroqNames>, .body = kServiceBody, .asks_stream_usage = false,
    .text_separator = kLine, .models = &openai_profile::kGroqModels};
constinit const CompatibleService kSambaNova{
    .record = {.name = "sambanova", .default_model = "Meta-Llama-3.3-70B-Instruct", .tools = true, .vision = false,
               .stop_sequences = true},
    .url = "https://api.sambanova.ai/v1/chat/completions", .url_is_endpoint = true, .honours_custom_headers = false,
    .decode_response = kDecodeAs<kSambaNovaNames>, .body = kServiceBody, .text_separator = kLine};
constinit const CompatibleService kCerebras{
    .record = {.name = "cerebras", .default_model = "gpt-oss-120b", .tools = true, .vision = false,
               .stop_sequences = true},
    .url = "https://api.cerebras.ai/v1/chat/completions", .url_is_endpoint = true, .honours_custom_headers = false,
    .decode_response = kDecodeAs<kCerebrasNames>, .body = kServiceBody, .asks_stream_usage = false,
    .text_separator = kLine};
constinit const CompatibleService kFireworks{
    .record = {.name = "fireworks", .default_model = "accounts/fireworks/models/deepseek-v4p1-flash",
               .tools = true, .vision = false, .stop_sequences = true},
    .url = "https://api.fireworks.ai/inference/v1/chat/completions", .url_is_endpoint = true,
    .honours_custom_headers = false, .decode_response = kDecodeAs<kFireworksNames>, .body = kServiceBody,
    .asks_stream_usage = false, .text_separator = kLine, .model = &fireworks_model};
constinit const CompatibleService kDeepSeek{
    .record = {.name = "deepseek", .default_model = "deepseek-v4-flash", .tools = true, .vision = false,
               .stop_sequences = true},
    .url = "https://api.deepseek.com/chat/completions", .url_is_endpoint = true, .honours_custom_headers = false,
    .decode_response = kDecodeAs<kDeepSeekNames>, .body = kServiceBody, .text_separator = kLine,
    .sends_thinking = true, .models = &openai_profile::kDeepSeekModels};

// The presets: a base URL, OpenAI's body and record names.
constinit const CompatibleService kTogether{
    .record = {.name = "together", .default_model = "deepseek-ai/DeepSeek-V4.1-Flash", .tools = true,
               .vision = true, .stop_sequences = true},
    .url = "https://api.together.xyz/v1"};
constinit const CompatibleService kPerplexity{
    .record = {.name = "perplexity", .default_model = "sonar", .tools = false, .vision = true, .stop_sequences = true,
               .json_object_output = false},
    .url = "https://api.perplexity.ai"};
constinit const CompatibleService kDeepInfra{
    .record = {.name = "deepinfra", .default_model = "meta-llama/Llama-3.3-70B-Instruct", .tools = true,
               .vision = true, .stop_sequences = true},
    .url = "https://api.deepinfra.com/v1/openai"};
constinit const CompatibleService kNovita{
    .record = {.name = "novita", .default_model = "meta-llama/llama-3.3-70b-instruct", .tools = true, .vision = true,
               .stop_sequences = true},
    .url = "https://api.novita.ai/v3/openai"};
constinit const CompatibleService kHyperbolic{
    .record = {.name = "hyperbolic", .default_model = "meta-llama/Llama-3.3-70B-Instruct", .tools = false,
               .vision = false, .stop_sequences = true},
    .url = "https://api.hyperbolic.xyz/v1"};
// The chat models xAI serves on chat completions (grok-4.20's multi-agent model is on its
// Responses API alone).
constexpr std::array kXaiModels = {"grok-4.7"sv, "grok-4.6"sv, "grok-4.5"sv, "grok-4.3"sv, "grok-4.20-reasoning"sv,
                                   "grok-4.20-non-reasoning"sv};
constinit const CompatibleService kXai{
    .record = {.name = "xai", .default_model = "grok-4.3", .models = kXaiModels, .tools = true, .vision = true,
               .stop_sequences = true},
    .url = "https://api.x.ai/v1", .models = &openai_profile::kXaiModels};
constinit const CompatibleService kNvidia{
    .record = {.name = "nvidia", .default_model = "nvidia/nemotron-3-super-120b-a12b", .tools = true, .vision = true,
               .stop_sequences = true},
    .url = "https://integrate.api.nvidia.com/v1"};
// Lambda's inference API (its cloud API at cloud.lambdalabs.com runs instances, not models).
constinit const CompatibleService kLambda{.record = {.name = "lambda", .tools = true, .vision = false, .stop_sequences = true},
                                          .url = "https://api.lambda.ai/v1"};
constinit const CompatibleService kFriendli{.record = {.name = "friendli", .tools = true, .vision = true, .stop_sequences = true},
                                            .url = "https://api.friendli.ai/serverless/v1"};
constinit const CompatibleService kVolcengine{
    .record = {.name = "volcengine", .tools = true, .vision = true, .stop_sequences = true},
    .url = "https://ark.cn-beijing.volces.com/api/v3"};

// Services closed to the public: an explicit registration fails saying so, one from the
// environment adds nothing. LightOn's API is open to partners only; Anyscale shut its public
// endpoints (the API at api.endpoints.anyscale.com) in August 2024.
constexpr std::string_view kLightOnContact = "lighton.ai";

Result<MadeProvider> make_lighton(const ProviderRow&, ProviderSettings, const EnvLookup&) {
  return Error::configuration("LightOn API access requires partnership approval. Contact LightOn via " +
                              std::string(kLightOnContact));
}

Result<MadeProvider> make_anyscale(const ProviderRow&, ProviderSettings, const EnvLookup&) {
  return Error::configuration(
      "Anyscale's public endpoints were shut down in August 2024: the service no longer answers");
}

// The rows kept only so that naming such a service says why it fails: not among the names offered.
bool closed_to_the_public(const ProviderRow& row) { return row.make == &make_lighton || row.make == &make_anyscale; }

// A provider configured by its API key alone (it may take a base URL and the timeout too).
constexpr ProviderRow key_only(std::string_view name, std::span<const EnvSetting> environment, ProviderFactory make,
                               std::span<const SettingKey> settings = kKeyTimeout) {
  return ProviderRow{.name = name, .settings = settings, .required = kApiKeyRequired, .environment = environment,
                     .make = make};
}

// An OpenAI-compatible service; `settings` with a base URL for a service that takes one from the
// caller.
constexpr ProviderRow compatible(std::string_view name, std::span<const EnvSetting> environment,
                                 const CompatibleService& service, std::span<const std::string_view> aliases = {},
                                 std::span<const SettingKey> settings = kKeyTimeout) {
  return ProviderRow{.name = name, .aliases = aliases, .settings = settings, .required = kApiKeyRequired,
                     .environment = environment, .make = &OpenAICompatibleProvider::make, .compatible = &service};
}

// ---- the table

const std::array kRows = {
    key_only("anthropic", anthropic_environment, &AnthropicProvider::make),
    ProviderRow{.name = "openai", .settings = kKeyBaseUrlTimeout, .required = kApiKeyRequired, .environment = openai_environment,
                .make = &OpenAIProvider::make, .embeds = true},
    ProviderRow{.name = "azure", .aliases = kAzureAliases, .settings = kAzureSettings, .required = azure_required, .make = &AzureProvider::make,
                .make_from_env = &AzureProvider::make_from_env},
    ProviderRow{.name = "bedrock", .settings = kBedrockSettings, .environment = bedrock_environment, .make = &BedrockProvider::make, .deferred = true},
    ProviderRow{.name = "google", .aliases = kGoogleAliases, .settings = kKeyTimeout, .required = kApiKeyRequired,
                .environment = google_environment, .make = &GoogleProvider::make},
    ProviderRow{.name = "vertex", .aliases = kVertexAliases, .settings = kVertexSettings, .required = vertex_required,
                .environment = vertex_environment, .make = &VertexProvider::make,
                .deferred = true},
    compatible("groq", groq_environment, kGroq, {}, kKeyBaseUrlTimeout),
    compatible("mistral", mistral_environment, kMistral, {}, kKeyBaseUrlTimeout),
    compatible("cerebras", cerebras_environment, kCerebras, {}, kKeyBaseUrlTimeout),
    compatible("sambanova", sambanova_environment, kSambaNova, {}, kKeyBaseUrlTimeout),
    compatible("fireworks", fireworks_environment, kFireworks, {}, kKeyBaseUrlTimeout),
    compatible("deepseek", deepseek_environment, kDeepSeek, {}, kKeyBaseUrlTimeout),
    ProviderRow{.name = "cohere", .settings = kKeyBaseUrlTimeout, .required = kApiKeyRequired, .environment = cohere_environment,
                .make = &CohereProvider::make, .embeds = true},
    key_only("ai21", ai21_environment, &AI21Provider::make, kKeyBaseUrlTimeout),
    compatible("together", together_environment, kTogether),
    compatible("perplexity", perplexity_environment, kPerplexity),
    ProviderRow{.name = "anyscale", .settings = kKeyOnly, .required = kApiKeyRequired, .make = &make_anyscale},
    compatible("deepinfra", deepinfra_environment, kDeepInfra),
    compatible("novita", novita_environment, kNovita),
    compatible("hyperbolic", hyperbolic_environment, kHyperbolic),
    ProviderRow{.name = "huggingface", .aliases = kHuggingFaceAliases, .settings = kKeyTimeout, .required = kApiKeyRequired,
                .environment = huggingface_environment, .make = &HuggingFaceProvider::make},
    key_only("replicate", replicate_environment, &ReplicateProvider::make),
    ProviderRow{.name = "baseten", .settings = kBasetenSettings, .required = kApiKeyRequired, .environment = baseten_environment,
                .make = &BasetenProvider::make},
    ProviderRow{.name = "runpod", .settings = kRunPodSettings, .required = runpod_required, .environment = runpod_environment,
                .make = &RunPodProvider::make},
    ProviderRow{.name = "cloudflare", .settings = kCloudflareSettings, .required = cloudflare_required, .environment = cloudflare_environment,
                .make = &CloudflareProvider::make},
    ProviderRow{.name = "watsonx", .settings = kWatsonxSettings, .required = watsonx_required, .environment = watsonx_environment,
                .make = &WatsonxProvider::make},
    ProviderRow{.name = "databricks", .settings = kDatabricksSettings, .required = databricks_required, .environment = databricks_environment,
                .make = &DatabricksProvider::make},
    ProviderRow{.name = "ollama", .settings = kOllamaSettings, .make = &OpenAICompatibleProvider::make_ollama, .in_environment = false},
    key_only("openrouter", openrouter_environment, &OpenRouterProvider::make),
    compatible("xai", xai_environment, kXai, kXaiAliases),
    compatible("nvidia_nim", nvidia_environment, kNvidia, kNvidiaAliases),
    compatible("lambda", lambda_environment, kLambda),
    compatible("friendli", friendli_environment, kFriendli),
    ProviderRow{.name = "baidu", .aliases = kBaiduAliases, .settings = kBaiduSettings, .required = baidu_required,
                .environment = baidu_environment, .make = &BaiduProvider::make},
    ProviderRow{.name = "alibaba", .aliases = kAlibabaAliases, .settings = kAlibabaSettings, .required = kApiKeyRequired,
                .environment = alibaba_environment, .make = &AlibabaProvider::make},
    compatible("volcengine", volcengine_environment, kVolcengine),
    ProviderRow{.name = "maritaca", .settings = kKeyBaseUrlTimeout, .required = kApiKeyRequired, .environment = maritaca_environment,
                .make = &MaritacaProvider::make},
    ProviderRow{.name = "lighton", .settings = kKeyOnly, .required = kApiKeyRequired, .make = &make_lighton},
    key_only("voyage", voyage_environment, &VoyageProvider::make),
    key_only("jina", jina_environment, &JinaProvider::make),
    key_only("stability", stability_environment, &StabilityProvider::make),
    ProviderRow{.name = "openai_compatible", .settings = kCustomSettings, .required = openai_compatible_required,
                .make = &OpenAICompatibleProvider::make_custom, .in_environment = false},
    // Registered only from the environment.
    ProviderRow{.name = "datarobot", .settings = kKeyBaseUrlTimeout, .environment = datarobot_environment, .make = &DataRobotProvider::make, .in_dictionary = false},
};

// The order of the `from_env` constructors.
constexpr std::array kEnvironmentOrder = {
    "anthropic"sv, "openai"sv,     "azure"sv,      "openrouter"sv, "google"sv,   "vertex"sv,    "bedrock"sv,
    "groq"sv,      "mistral"sv,    "cerebras"sv,   "sambanova"sv,  "fireworks"sv, "deepseek"sv, "xai"sv,
    "cohere"sv,    "ai21"sv,       "nvidia_nim"sv, "datarobot"sv,  "together"sv, "perplexity"sv, "anyscale"sv,
    "deepinfra"sv, "novita"sv,     "hyperbolic"sv, "lambda"sv,     "friendli"sv, "huggingface"sv, "replicate"sv,
    "baseten"sv,   "runpod"sv,     "cloudflare"sv, "watsonx"sv,    "databricks"sv, "baidu"sv,   "alibaba"sv,
    "volcengine"sv, "maritaca"sv,  "lighton"sv,    "voyage"sv,     "jina"sv,     "stability"sv,
};

const ProviderRow* find_by_name(std::string_view name) {
  for (const ProviderRow& row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace

std::span<const ProviderRow> rows() { return kRows; }

const ProviderRow* find(std::string_view name_or_alias) {
  for (const ProviderRow& row : kRows) {
    if (row.name == name_or_alias) return &row;
    for (std::string_view alias : row.aliases) {
      if (alias == name_or_alias) return &row;
    }
  }
  return nullptr;
}

std::string supported_names() {
  std::string names;
  for (const ProviderRow& row : kRows) {
    if (!row.in_dictionary || closed_to_the_public(row)) continue;
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

std::span<const ProviderRow* const> environment_order() {
  static const auto kOrder = [] {
    std::array<const ProviderRow*, kEnvironmentOrder.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = find_by_name(kEnvironmentOrder[i]);
    return order;
  }();
  return kOrder;
}

std::optional<std::string> missing_requirement(const ProviderRow& row, const ProviderSettings& settings) {
  for (const Requirement& requirement : row.required) {
    if (settings[requirement.key]) continue;
    if (requirement.otherwise && settings[*requirement.otherwise]) continue;
    if (!requirement.message.empty()) return std::string(requirement.message);
    std::string message = std::string(row.name) + " requires '" + std::string(setting_name(requirement.key)) + "'";
    if (requirement.otherwise) message += " or '" + std::string(setting_name(*requirement.otherwise)) + "'";
    return message;
  }
  return std::nullopt;
}

bool takes_setting(const ProviderRow& row, SettingKey key) {
  return std::find(row.settings.begin(), row.settings.end(), key) != row.settings.end();
}

std::string unknown_setting(const ProviderRow& row, std::string_view key) {
  std::string message = "Unknown setting for " + std::string(row.name) + ": '" + std::string(key) + "'. ";
  if (row.settings.empty()) return message + std::string(row.name) + " takes no settings";
  message += "Supported settings: ";
  for (std::size_t i = 0; i < row.settings.size(); ++i) {
    if (i > 0) message += ", ";
    message += setting_name(row.settings[i]);
  }
  return message;
}

std::optional<std::string> refused_setting(const ProviderRow& row, const ProviderSettings& settings) {
  for (std::size_t index = 0; index < kSettingKeyCount; ++index) {
    const auto key = static_cast<SettingKey>(index);
    if (settings[key] && !takes_setting(row, key)) return unknown_setting(row, setting_name(key));
  }
  return std::nullopt;
}

std::optional<ProviderSettings> settings_from_env(const ProviderRow& row, const EnvLookup& env) {
  ProviderSettings settings;
  for (const EnvSetting& setting : row.environment) {
    for (std::string_view variable : setting.variables) {
      if (auto value = env(variable)) {
        settings[setting.key] = std::move(*value);
        break;
      }
    }
    if (setting.required && !settings[setting.key]) return std::nullopt;
  }
  return settings;
}

Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env) {
  if (row.make == nullptr) return provider_unavailable(row.name);
  return row.make(row, std::move(settings), env);
}

Result<MadeProvider> make_from_env(const ProviderRow& row, const EnvLookup& env) {
  if (row.make_from_env != nullptr) return row.make_from_env(row, env);
  if (row.make == nullptr) return provider_unavailable(row.name);
  std::optional<ProviderSettings> settings = settings_from_env(row, env);
  if (!settings) return Error::configuration(std::string(row.name) + " is not configured in the environment");
  return row.make(row, std::move(*settings), env);
}

Error provider_unavailable(std::string_view name) {
  return Error::configuration(std::string(name) + " is not available in this build");
}

}  // namespace vantor::registry
