// The chat-service provider: its request records, request mapping, error mapping and calls. The
// reply and stream records and their reading are the OpenAI family's.
#include "providers/chat/chat_service.hpp"

#include "interfaces/request_headers.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/http_errors.hpp"

namespace vantor {

using namespace openai_wire;

// ---- wire types (written only)

namespace {

// The thinking switch of DeepSeek's API.
struct ServiceThinking {
  std::string type;  // "enabled" or "disabled"
};
VANTOR_JSON_RECORD(ServiceThinking, (type))

// The body of a service that carries tools (Mistral, Groq): the tools, with the model left to
// choose among them, come before the sampling settings.
struct ToolServiceRequest {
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
};
VANTOR_JSON_RECORD(ToolServiceRequest, (model, messages, tools, tool_choice, max_tokens, temperature, top_p, stop,
                                        stream, response_format))

// The body of a service that takes text alone (SambaNova, Cerebras, Fireworks, DeepSeek).
struct TextServiceRequest {
  std::string model;
  std::vector<OpenAIMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool stream = false;
  std::optional<std::vector<std::string>> stop;
  std::optional<OpenAIResponseFormat> response_format;
  std::optional<ServiceThinking> thinking;
  std::optional<OpenAIStreamOptions> stream_options;
};
VANTOR_JSON_RECORD(TextServiceRequest, (model, messages, max_tokens, temperature, top_p, stream, stop,
                                        response_format, thinking, stream_options))

}  // namespace

// ---- construction

ChatServiceProvider::ChatServiceProvider(const ChatService& service, ProviderConfig config, providers::Engine engine)
    : service_(&service), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<ChatServiceProvider>> ChatServiceProvider::create(const ChatService& service,
                                                                         ProviderConfig config) {
  if (auto checked = providers::check_base_url(config.base_url); !checked) return std::move(checked).error();
  Result<http::HttpHeaders> headers = bearer_json_headers(config, service.honours_custom_headers);
  if (!headers) return std::move(headers).error();
  Result<providers::Engine> engine = providers::Engine::create({.headers = std::move(*headers),
                                                                 .timeout = config.timeout,
                                                                 .map_error = service.map_error,
                                                                 .missing_credential = providers::engine_key_check(config.api_key)});
  if (!engine) return std::move(engine).error();
  return std::make_shared<ChatServiceProvider>(service, std::move(config), std::move(*engine));
}

Result<MadeProvider> ChatServiceProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  const ChatService* service = chat_services::find(row.name);
  if (service == nullptr) return Error::configuration(std::string(row.name) + " is not a chat service");
  ProviderConfig config;
  config.api_key = settings.take(SettingKey::ApiKey);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(create(*service, std::move(config)));
}

std::string ChatServiceProvider::chat_url() const {
  return config_.base_url ? *config_.base_url : std::string(service_->chat_url);
}

// ---- request mapping

std::string ChatServiceProvider::request_body(const ChatService& service, const CompletionRequest& request,
                                              bool streaming) {
  std::string model = service.model ? service.model(request) : request.model;
  auto stop = service.sends_stop_sequences ? request.stop_sequences : std::nullopt;

  if (service.identity->supports_tools) {
    // Images are not sent; text blocks go as one string, a line between them.
    OpenAIRequest family = openai_family::chat_request(request, request.system, streaming,
                                                       {.include_images = false, .text_separator = "\n"});
    ToolServiceRequest wire;
    wire.model = std::move(model);
    wire.messages = std::move(family.messages);
    // OpenAI-style services refuse an empty tool list and a tool choice without tools.
    if (family.tools && !family.tools->empty()) {
      wire.tools = std::move(family.tools);
      wire.tool_choice = "auto";
    }
    wire.max_tokens = request.max_tokens;
    wire.temperature = request.temperature;
    wire.top_p = request.top_p;
    wire.stop = std::move(stop);
    wire.stream = streaming;
    wire.response_format = std::move(family.response_format);
    return json::write(wire);
  }

  TextServiceRequest wire;
  wire.model = std::move(model);
  wire.messages = openai_family::text_only_messages(request.system, request.messages);
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stream = streaming;
  wire.stop = std::move(stop);
  if (request.response_format) wire.response_format = openai_family::response_format_of(*request.response_format);
  if (service.sends_thinking_switch && request.thinking) {
    wire.thinking = ServiceThinking{request.thinking->thinking_type == ThinkingType::Enabled ? "enabled" : "disabled"};
  }
  if (streaming && service.asks_stream_usage) wire.stream_options = OpenAIStreamOptions{true};
  return json::write(wire);
}

// ---- error mapping

namespace {

// The services' error names, matched against an error's "code" first, then its "type".
std::optional<Error> from_error_name(std::string_view name, const std::string& message, std::uint16_t status) {
  if (name == "invalid_api_key" || name == "wrong_api_key" || name == "authentication_error" ||
      name == "invalid_authentication" || name == "permission_denied" || name == "permission_error") {
    return Error::authentication(message);
  }
  if (name == "model_not_found" || name == "model_decommissioned") return Error::model_not_found(message);
  if (name == "rate_limit_exceeded" || name == "rate_limit_error" || name == "too_many_requests_error") {
    return Error::rate_limited(message);
  }
  if (name == "context_length_exceeded") return Error::context_length_exceeded(message);
  if (name == "server_error" || name == "internal_server_error") {
    return Error::server(status >= 500 ? status : 500, message);
  }
  return std::nullopt;
}

// The same names for an error met inside a stream, where no status tells a server fault's code.
std::optional<Error> stream_error_name(std::string_view name, const std::string& message) {
  return from_error_name(name, message, 500);
}

// What an error body says: its message and the names it gives.
struct ErrorBody {
  std::string message = "Unknown error";
  std::vector<std::string> names;  // the code, then the type
};

// The error object is the body's "error" (Groq, SambaNova, Fireworks, DeepSeek) or, without
// one, the body itself (Mistral, Cerebras). A message that is not text (a list of validation
// failures) is kept as its JSON text. None when the body is not a JSON object.
std::optional<ErrorBody> read_error_body(std::string_view body) {
  Result<JsonValue> value = json::read_value(body);
  if (!value || !value->is_object()) return std::nullopt;
  ErrorBody read;
  const JsonValue* error = &*value;
  if (auto found = value->find("error"); found != value->end()) {
    if (found->is_string()) read.message = found->get<std::string>();
    if (!found->is_object()) return read;
    error = &*found;
  }
  if (auto message = error->find("message"); message != error->end() && !message->is_null()) {
    read.message = message->is_string() ? message->get<std::string>() : json::write_value(*message);
  }
  for (const char* key : {"code", "type"}) {
    if (auto found = error->find(key); found != error->end()) {
      if (auto name = openai_family::code_text(*found)) read.names.push_back(std::move(*name));
    }
  }
  return read;
}

// By the status: 404 names a model the service does not know; the rest is read as every
// provider reads it, `otherwise` where the status names no kind.
Error from_status(const http::ResponseHead& head, std::string message, Error otherwise) {
  if (head.status() == 404) return Error::model_not_found(std::move(message));
  return providers::error_from_status(head, std::move(message), std::move(otherwise));
}

template <class Unclassified>
Error map_service_error(const http::ResponseHead& head, std::string_view body, Unclassified unclassified) {
  std::optional<ErrorBody> read = read_error_body(body);
  if (!read) {
    std::string quoted = "HTTP " + http::status_display(head.status()) + ": " + std::string(body);
    Error otherwise = Error::server(head.status(), quoted);
    return from_status(head, std::move(quoted), std::move(otherwise));
  }
  for (const std::string& name : read->names) {
    if (auto named = from_error_name(name, read->message, head.status())) {
      return providers::with_retry_after(std::move(*named), head);
    }
  }
  Error otherwise = unclassified(head.status(), body, read->message);
  return from_status(head, std::move(read->message), std::move(otherwise));
}

}  // namespace

Error ChatServiceProvider::map_error_keeping_status(const http::ResponseHead& head, std::string_view body) {
  return map_service_error(head, body, [](std::uint16_t status, std::string_view text, const std::string&) {
    return Error::server(status, std::string(text));
  });
}

Error ChatServiceProvider::map_error_as_other(const http::ResponseHead& head, std::string_view body) {
  return map_service_error(head, body, [](std::uint16_t, std::string_view, const std::string& message) {
    return Error::other(message);
  });
}

// ---- calls and stream decoding

openai_family::ChunkDecoder<OpenAIStreamResponse> ChatServiceProvider::stream_decoder() {
  return openai_family::ChunkDecoder<OpenAIStreamResponse>(&stream_error_name);
}

Task<Result<CompletionResponse>> ChatServiceProvider::complete(CompletionRequest request) const {
  // A completion is always asked for whole, whatever the request's own stream flag holds.
  std::string url = chat_url();
  std::string body = request_body(*service_, request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), service_->decode_response);
}

Task<Result<CompletionStream>> ChatServiceProvider::complete_stream(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(*service_, request, true));
  co_return co_await engine_.stream(std::move(post), stream_decoder());
}

}  // namespace vantor
