// The OpenRouter provider: wire records, request mapping, response mapping, error mapping,
// stream decoding.
#include "providers/chat/openrouter.hpp"

#include "json/declare.hpp"
#include "provider/provider_identities.hpp"
#include "provider/request_headers.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/http_errors.hpp"

namespace vantor {
namespace openrouter_wire {

// ---- request

struct OpenRouterTextPart {
  std::string text;
};
VANTOR_JSON_RECORD(OpenRouterTextPart, (text))

struct OpenRouterImageUrl {
  std::string url;
};
VANTOR_JSON_RECORD(OpenRouterImageUrl, (url))

struct OpenRouterImagePart {
  OpenRouterImageUrl image_url;
};
VANTOR_JSON_RECORD(OpenRouterImagePart, (image_url))

struct OpenRouterContentPart : std::variant<OpenRouterTextPart, OpenRouterImagePart> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(OpenRouterContentPart, "type", "text", "image_url")

struct OpenRouterContent : std::variant<std::string, std::vector<OpenRouterContentPart>> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(OpenRouterContent)

struct OpenRouterFunctionCall {
  std::string name;
  std::string arguments;
};
VANTOR_JSON_RECORD(OpenRouterFunctionCall, (name, arguments))

struct OpenRouterToolCall {
  std::string id;
  std::string type;
  OpenRouterFunctionCall function;
};
VANTOR_JSON_RECORD(OpenRouterToolCall, (id, type, function))

struct OpenRouterMessage {
  std::string role;
  std::optional<OpenRouterContent> content;
  std::optional<std::vector<OpenRouterToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
};
VANTOR_JSON_RECORD(OpenRouterMessage, (role, content, tool_calls, tool_call_id))

struct OpenRouterToolFunction {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json parameters;
};
VANTOR_JSON_RECORD(OpenRouterToolFunction, (name, description, parameters))

struct OpenRouterTool {
  std::string type;
  OpenRouterToolFunction function;
};
VANTOR_JSON_RECORD(OpenRouterTool, (type, function))

struct OpenRouterStreamOptions {
  bool include_usage = true;
};
VANTOR_JSON_RECORD(OpenRouterStreamOptions, (include_usage))

struct OpenRouterJsonSchema {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json schema;
  std::optional<bool> strict;
};
VANTOR_JSON_RECORD(OpenRouterJsonSchema, (name, description, schema, strict))

struct OpenRouterTextFormat {};
VANTOR_JSON_RECORD(OpenRouterTextFormat, ())

struct OpenRouterJsonObjectFormat {};
VANTOR_JSON_RECORD(OpenRouterJsonObjectFormat, ())

struct OpenRouterJsonSchemaFormat {
  OpenRouterJsonSchema json_schema;
};
VANTOR_JSON_RECORD(OpenRouterJsonSchemaFormat, (json_schema))

struct OpenRouterResponseFormat
    : std::variant<OpenRouterTextFormat, OpenRouterJsonObjectFormat, OpenRouterJsonSchemaFormat> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(OpenRouterResponseFormat, "type", "text", "json_object", "json_schema")

struct OpenRouterReasoning {
  std::optional<std::string> effort;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> exclude;
};
VANTOR_JSON_RECORD(OpenRouterReasoning, (effort, max_tokens, exclude))

struct OpenRouterRequest {
  std::string model;
  std::vector<OpenRouterMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  bool stream = false;
  std::optional<std::vector<OpenRouterTool>> tools;
  std::optional<OpenRouterStreamOptions> stream_options;
  std::optional<OpenRouterResponseFormat> response_format;
  std::optional<OpenRouterReasoning> reasoning;
};
VANTOR_JSON_RECORD(OpenRouterRequest, (model, messages, max_tokens, temperature, top_p, stop, stream, tools,
                                       stream_options, response_format, reasoning))

// ---- reply

struct OpenRouterUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
};
VANTOR_JSON_RECORD(OpenRouterUsage, (prompt_tokens, completion_tokens))

struct OpenRouterResponseMessage {
  std::optional<std::string> content;
  std::optional<std::vector<OpenRouterToolCall>> tool_calls;
};
VANTOR_JSON_RECORD(OpenRouterResponseMessage, (content, tool_calls))

struct OpenRouterChoice {
  OpenRouterResponseMessage message;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(OpenRouterChoice, (message, finish_reason))

struct OpenRouterResponse {
  std::string id;
  std::optional<std::string> model;
  std::vector<OpenRouterChoice> choices;
  std::optional<OpenRouterUsage> usage;
};
VANTOR_JSON_RECORD(OpenRouterResponse, (id, model, choices, usage))

struct OpenRouterError {
  std::optional<std::int32_t> code;
  std::string message;
};
VANTOR_JSON_RECORD(OpenRouterError, (code, message))

struct OpenRouterErrorResponse {
  OpenRouterError error;
};
VANTOR_JSON_RECORD(OpenRouterErrorResponse, (error))

// ---- stream chunks

struct OpenRouterStreamFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};
VANTOR_JSON_RECORD(OpenRouterStreamFunction, (name, arguments))

struct OpenRouterStreamToolCall {
  std::optional<std::uint64_t> index;
  std::optional<std::string> id;
  std::optional<OpenRouterStreamFunction> function;
};
VANTOR_JSON_RECORD(OpenRouterStreamToolCall, (index, id, function))

struct OpenRouterStreamDelta {
  std::optional<std::string> content;
  std::optional<std::vector<OpenRouterStreamToolCall>> tool_calls;
};
VANTOR_JSON_RECORD(OpenRouterStreamDelta, (content, tool_calls))

struct OpenRouterStreamChoice {
  OpenRouterStreamDelta delta;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(OpenRouterStreamChoice, (delta, finish_reason))

struct OpenRouterStreamResponse {
  std::vector<OpenRouterStreamChoice> choices;
  std::optional<OpenRouterUsage> usage;
  // OpenRouter reports a failure mid-generation as a chunk carrying an error object.
  std::optional<nlohmann::json> error;
};
VANTOR_JSON_RECORD(OpenRouterStreamResponse, (choices, usage, error), default_when_missing("error"))

struct Types {
  using Message = OpenRouterMessage;
  using Content = OpenRouterContent;
  using ContentPart = OpenRouterContentPart;
  using TextPart = OpenRouterTextPart;
  using ImagePart = OpenRouterImagePart;
  using ImageUrl = OpenRouterImageUrl;
  using ToolCall = OpenRouterToolCall;
  using FunctionCall = OpenRouterFunctionCall;
  using Tool = OpenRouterTool;
  using FunctionDef = OpenRouterToolFunction;
  using ResponseFormat = OpenRouterResponseFormat;
  using JsonObjectFormat = OpenRouterJsonObjectFormat;
  using JsonSchemaFormat = OpenRouterJsonSchemaFormat;
  using TextFormat = OpenRouterTextFormat;
  using JsonSchema = OpenRouterJsonSchema;
};

}  // namespace openrouter_wire

using namespace openrouter_wire;

// ---- construction

OpenRouterProvider::OpenRouterProvider(ProviderConfig config, std::shared_ptr<http::HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {}

Result<std::shared_ptr<OpenRouterProvider>> OpenRouterProvider::create(ProviderConfig config) {
  if (auto checked = providers::check_base_url(config.base_url); !checked) return std::move(checked).error();
  Result<http::HttpHeaders> headers = bearer_json_headers(config, true);
  if (!headers) return std::move(headers).error();
  Result<std::shared_ptr<http::HttpClient>> client = openai_family::make_client(std::move(*headers), config.timeout);
  if (!client) return std::move(client).error();
  return std::make_shared<OpenRouterProvider>(std::move(config), std::move(*client));
}

std::optional<std::string_view> OpenRouterProvider::default_model() const {
  return identities::openrouter.default_model;
}

std::string OpenRouterProvider::chat_url() const {
  return config_.base_url ? *config_.base_url : std::string(kOpenRouterChatUrl);
}

// ---- request mapping

namespace {

// Qwen 3 models think unless told otherwise in the prompt itself.
bool wants_no_think(const CompletionRequest& request) {
  if (!request.thinking || request.thinking->thinking_type != ThinkingType::Disabled) return false;
  std::string model = request.model;
  for (char& c : model) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return model.find("qwen3") != std::string::npos;
}

std::optional<std::string> system_text(const CompletionRequest& request) {
  if (!wants_no_think(request)) return request.system;
  if (request.system) return "/no_think\n\n" + *request.system;
  return std::string("/no_think");
}

std::string_view effort_text(ThinkingEffort effort) {
  switch (effort) {
    case ThinkingEffort::Low: return "low";
    case ThinkingEffort::Medium: return "medium";
    case ThinkingEffort::High: return "high";
    case ThinkingEffort::Max: return "max";
  }
  return "medium";
}

OpenRouterReasoning reasoning_of(const ThinkingConfig& thinking) {
  OpenRouterReasoning reasoning;
  if (thinking.thinking_type == ThinkingType::Disabled) {
    reasoning.effort = "none";
  } else if (thinking.effort) {
    reasoning.effort = std::string(effort_text(*thinking.effort));
  }
  reasoning.max_tokens = thinking.budget_tokens;
  if (thinking.exclude_from_response) reasoning.exclude = true;
  return reasoning;
}

}  // namespace

std::string OpenRouterProvider::request_body(const CompletionRequest& request, bool streaming) {
  OpenRouterRequest wire;
  wire.model = request.model;
  wire.messages = openai_family::convert_messages<Types>(system_text(request), request.messages, {});
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = request.stop_sequences;
  wire.stream = streaming;
  if (request.tools) wire.tools = openai_family::convert_tools<Types>(*request.tools);
  // Usage is asked for whenever the answer is streamed: a non-streamed call must not carry
  // stream options, and a streamed one should report its token counts.
  if (streaming) wire.stream_options = OpenRouterStreamOptions{true};
  if (request.response_format) wire.response_format = openai_family::convert_response_format<Types>(*request.response_format);
  if (request.thinking) wire.reasoning = reasoning_of(*request.thinking);
  return json::write(wire);
}

// ---- response mapping

Result<CompletionResponse> OpenRouterProvider::decode_response(std::string_view body) {
  Result<OpenRouterResponse> reply = json::read<OpenRouterResponse>(body);
  if (!reply) return std::move(reply).error();
  return openai_family::convert_response(std::move(*reply));
}

// ---- error mapping

namespace {

// OpenRouter's codes are HTTP statuses; a code the table does not know falls back to the reply's
// status.
std::optional<Error> from_error_code(std::string_view code, const std::string& message) {
  if (code == "400") return Error::invalid_request(message);
  if (code == "401") return Error::authentication(message);
  if (code == "404") return Error::model_not_found(message);
  if (code == "429") return Error::rate_limited(message);
  return std::nullopt;
}

}  // namespace

Error OpenRouterProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  Result<OpenRouterErrorResponse> parsed = json::read<OpenRouterErrorResponse>(body);
  if (!parsed) {
    return providers::error_from_status(head, "Unknown error", Error::server(head.status(), "Unknown error"));
  }
  OpenRouterError& error = parsed->error;
  const std::string key = error.code ? std::to_string(*error.code) : std::to_string(head.status());
  if (auto mapped = from_error_code(key, error.message)) return providers::with_retry_after(std::move(*mapped), head);
  Error otherwise = Error::other(error.message);
  return providers::error_from_status(head, std::move(error.message), std::move(otherwise));
}

// ---- calls and stream decoding

namespace {
Error missing_key() { return Error::configuration("API key is required"); }
}  // namespace

Task<Result<CompletionResponse>> OpenRouterProvider::complete(CompletionRequest request) const {
  if (!config_.api_key) co_return missing_key();
  co_return co_await openai_family::post_completion(*client_, chat_url(), request_body(request, false),
                                                    &OpenRouterProvider::decode_response,
                                                    &OpenRouterProvider::map_error_response);
}

Task<Result<CompletionStream>> OpenRouterProvider::complete_stream(CompletionRequest request) const {
  if (!config_.api_key) co_return missing_key();
  co_return co_await openai_family::post_completion_stream<OpenRouterStreamResponse>(
      *client_, chat_url(), request_body(request, true), &from_error_code, &OpenRouterProvider::map_error_response);
}

}  // namespace vantor
