// The Azure OpenAI provider: wire records, request mapping, response mapping, error mapping,
// stream decoding. The records have the OpenAI shapes under Azure's own names, which the JSON
// reader's error texts show.
#include "providers/chat/azure.hpp"

#include "json/declare.hpp"
#include "provider/provider_identities.hpp"
#include "provider/request_headers.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/http_errors.hpp"
#include "util/dns_label.hpp"
#include "util/percent_encoding.hpp"

namespace vantor {
namespace azure_wire {

// ---- request

struct AzureTextPart {
  std::string text;
};
VANTOR_JSON_RECORD(AzureTextPart, (text))

struct AzureImageUrl {
  std::string url;
  std::optional<std::string> detail;
};
VANTOR_JSON_RECORD(AzureImageUrl, (url, detail))

struct AzureImagePart {
  AzureImageUrl image_url;
};
VANTOR_JSON_RECORD(AzureImagePart, (image_url))

struct AzureContentPart : std::variant<AzureTextPart, AzureImagePart> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(AzureContentPart, "type", "text", "image_url")

struct AzureContent : std::variant<std::string, std::vector<AzureContentPart>> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(AzureContent)

struct AzureFunctionCall {
  std::string name;
  std::string arguments;
};
VANTOR_JSON_RECORD(AzureFunctionCall, (name, arguments))

struct AzureToolCall {
  std::string id;
  std::string type;
  AzureFunctionCall function;
};
VANTOR_JSON_RECORD(AzureToolCall, (id, type, function))

struct AzureMessage {
  std::string role;
  std::optional<AzureContent> content;
  std::optional<std::vector<AzureToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
};
VANTOR_JSON_RECORD(AzureMessage, (role, content, tool_calls, tool_call_id))

struct AzureFunctionDef {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json parameters;
};
VANTOR_JSON_RECORD(AzureFunctionDef, (name, description, parameters))

struct AzureTool {
  std::string type;
  AzureFunctionDef function;
};
VANTOR_JSON_RECORD(AzureTool, (type, function))

struct AzureStreamOptions {
  bool include_usage = true;
};
VANTOR_JSON_RECORD(AzureStreamOptions, (include_usage))

struct AzureJsonSchema {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json schema;
  std::optional<bool> strict;
};
VANTOR_JSON_RECORD(AzureJsonSchema, (name, description, schema, strict))

struct AzureJsonObjectFormat {};
VANTOR_JSON_RECORD(AzureJsonObjectFormat, ())

struct AzureJsonSchemaFormat {
  AzureJsonSchema json_schema;
};
VANTOR_JSON_RECORD(AzureJsonSchemaFormat, (json_schema))

struct AzureTextFormat {};
VANTOR_JSON_RECORD(AzureTextFormat, ())

struct AzureResponseFormat : std::variant<AzureJsonObjectFormat, AzureJsonSchemaFormat, AzureTextFormat> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(AzureResponseFormat, "type", "json_object", "json_schema", "text")

// No "model": the deployment chooses it.
struct AzureRequest {
  std::vector<AzureMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  bool stream = false;
  std::optional<std::vector<AzureTool>> tools;
  std::optional<AzureStreamOptions> stream_options;
  std::optional<AzureResponseFormat> response_format;
};
VANTOR_JSON_RECORD(AzureRequest,
                   (messages, max_tokens, temperature, top_p, stop, stream, tools, stream_options, response_format))

// ---- reply

struct AzureUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
};
VANTOR_JSON_RECORD(AzureUsage, (prompt_tokens, completion_tokens))

struct AzureResponseMessage {
  std::optional<std::string> content;
  std::optional<std::vector<AzureToolCall>> tool_calls;
};
VANTOR_JSON_RECORD(AzureResponseMessage, (content, tool_calls))

struct AzureChoice {
  AzureResponseMessage message;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(AzureChoice, (message, finish_reason))

struct AzureResponse {
  std::string id;
  std::string model;
  std::vector<AzureChoice> choices;
  std::optional<AzureUsage> usage;
};
VANTOR_JSON_RECORD(AzureResponse, (id, model, choices, usage))

struct AzureError {
  std::optional<std::string> code;
  std::string message;
};
VANTOR_JSON_RECORD(AzureError, (code, message))

struct AzureErrorResponse {
  AzureError error;
};
VANTOR_JSON_RECORD(AzureErrorResponse, (error))

// ---- stream chunks

struct AzureStreamFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};
VANTOR_JSON_RECORD(AzureStreamFunction, (name, arguments))

struct AzureStreamToolCall {
  std::optional<std::uint64_t> index;
  std::optional<std::string> id;
  std::optional<AzureStreamFunction> function;
};
VANTOR_JSON_RECORD(AzureStreamToolCall, (index, id, function))

struct AzureStreamDelta {
  std::optional<std::string> content;
  std::optional<std::vector<AzureStreamToolCall>> tool_calls;
};
VANTOR_JSON_RECORD(AzureStreamDelta, (content, tool_calls))

struct AzureStreamChoice {
  AzureStreamDelta delta;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(AzureStreamChoice, (delta, finish_reason))

struct AzureStreamResponse {
  std::vector<AzureStreamChoice> choices;
  std::optional<AzureUsage> usage;
  std::optional<nlohmann::json> error;  // a failure mid-generation
};
VANTOR_JSON_RECORD(AzureStreamResponse, (choices, usage, error), default_when_missing("error"))

struct Types {
  using Message = AzureMessage;
  using Content = AzureContent;
  using ContentPart = AzureContentPart;
  using TextPart = AzureTextPart;
  using ImagePart = AzureImagePart;
  using ImageUrl = AzureImageUrl;
  using ToolCall = AzureToolCall;
  using FunctionCall = AzureFunctionCall;
  using Tool = AzureTool;
  using FunctionDef = AzureFunctionDef;
  using ResponseFormat = AzureResponseFormat;
  using JsonObjectFormat = AzureJsonObjectFormat;
  using JsonSchemaFormat = AzureJsonSchemaFormat;
  using TextFormat = AzureTextFormat;
  using JsonSchema = AzureJsonSchema;
};

}  // namespace azure_wire

using namespace azure_wire;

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

AzureProvider::AzureProvider(AzureConfig config, std::shared_ptr<http::HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {}

Result<std::shared_ptr<AzureProvider>> AzureProvider::create(AzureConfig config) {
  http::HttpHeaders headers;
  if (auto added = add_api_key_header(headers, "api-key", config.api_key); !added) return std::move(added).error();
  headers.set("Content-Type", "application/json");
  if (auto checked = providers::check_base_url(config.base_url); !checked) return std::move(checked).error();
  // Without a base URL the resource name becomes the host: it must be one DNS label, so that no
  // value can point the key at another host.
  if (!config.base_url && !is_dns_label(config.resource_name)) {
    return Error::configuration("Invalid Azure resource name: it must be a single DNS label");
  }
  Result<std::shared_ptr<http::HttpClient>> client = openai_family::make_client(std::move(headers), config.timeout);
  if (!client) return std::move(client).error();
  return std::make_shared<AzureProvider>(std::move(config), std::move(*client));
}

std::optional<ModelList> AzureProvider::supported_models() const { return identities::azure.supported_models; }

std::optional<std::string_view> AzureProvider::default_model() const { return identities::azure.default_model; }

std::string AzureProvider::deployment_url() const {
  std::string url;
  if (config_.base_url) {
    std::string_view base = *config_.base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    url = base;
  } else {
    url = "https://" + config_.resource_name + std::string(kAzureOpenAIHostSuffix);
  }
  url += "/openai/deployments/";
  url += percent_encode_path_segment(config_.deployment_id);
  url += "/chat/completions?api-version=";
  url += percent_encode_query_value(config_.api_version);
  return url;
}

// ---- request mapping

std::string AzureProvider::request_body(const CompletionRequest& request, bool streaming) {
  AzureRequest wire;
  wire.messages = openai_family::convert_messages<Types>(request.system, request.messages, {});
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = request.stop_sequences;
  wire.stream = streaming;
  if (request.tools) wire.tools = openai_family::convert_tools<Types>(*request.tools);
  if (streaming) wire.stream_options = AzureStreamOptions{true};
  if (request.response_format) wire.response_format = openai_family::convert_response_format<Types>(*request.response_format);
  return json::write(wire);
}

// ---- response mapping

Result<CompletionResponse> AzureProvider::decode_response(std::string_view body) {
  Result<AzureResponse> reply = json::read<AzureResponse>(body);
  if (!reply) return std::move(reply).error();
  return openai_family::convert_response(std::move(*reply));
}

// ---- error mapping

namespace {

// Azure names errors by "code", as a status text or a name.
std::optional<Error> from_error_code(std::string_view code, const std::string& message) {
  if (code == "401" || code == "Unauthorized") return Error::authentication(message);
  if (code == "429" || code == "RateLimitExceeded") return Error::rate_limited(message);
  if (code == "400" || code == "InvalidRequest") return Error::invalid_request(message);
  if (code == "404" || code == "DeploymentNotFound") return Error::model_not_found(message);
  if (code == "ContextLengthExceeded") return Error::context_length_exceeded(message);
  if (code == "ContentFilter") return Error::invalid_request("Content filtered: " + message);
  return std::nullopt;
}

}  // namespace

Error AzureProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  Result<AzureErrorResponse> parsed = json::read<AzureErrorResponse>(body);
  if (!parsed) {
    return providers::error_from_status(head, "Unknown error", Error::server(head.status(), "Unknown error"));
  }
  AzureError& error = parsed->error;
  if (error.code) {
    if (auto mapped = from_error_code(*error.code, error.message)) {
      return providers::with_retry_after(std::move(*mapped), head);
    }
  }
  Error otherwise = Error::server(head.status(), error.message);
  return providers::error_from_status(head, std::move(error.message), std::move(otherwise));
}

// ---- calls and stream decoding

Task<Result<CompletionResponse>> AzureProvider::complete(CompletionRequest request) const {
  co_return co_await openai_family::post_completion(*client_, deployment_url(), request_body(request, false),
                                                    &AzureProvider::decode_response, &AzureProvider::map_error_response);
}

Task<Result<CompletionStream>> AzureProvider::complete_stream(CompletionRequest request) const {
  co_return co_await openai_family::post_completion_stream<AzureStreamResponse>(
      *client_, deployment_url(), request_body(request, true), &from_error_code, &AzureProvider::map_error_response);
}

}  // namespace vantor
