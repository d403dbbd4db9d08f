// The chat-service provider: its request records, request mapping, error mapping and calls. The
// reply and stream records and their reading are the OpenAI family's.
#include "providers/chat/chat_service.hpp"

#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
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

// The body of every service: the tools, with the model left to choose among them, come before
// the sampling settings; DeepSeek's thinking switch and the stream options last.
struct ServiceRequest {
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
  std::optional<OpenAIStreamOptions> stream_options;
};
VANTOR_JSON_RECORD(ServiceRequest, (model, messages, tools, tool_choice, max_tokens, temperature, top_p, stop, stream,
                                    response_format, thinking, stream_options))

}  // namespace

// ---- construction

ChatServiceProvider::ChatServiceProvider(const ChatService& service, ProviderConfig config, providers::Engine engine)
    : RecordedProvider(*service.record), service_(&service), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<ChatServiceProvider>> ChatServiceProvider::create(const ChatService& service,
                                                                         ProviderConfig config) {
  Result<providers::Engine> engine =
      providers::make_engine(config, {.honour_custom_headers = service.honours_custom_headers}, service.map_error);
  if (!engine) return std::move(engine).error();
  return std::make_shared<ChatServiceProvider>(service, std::move(config), std::move(*engine));
}

Result<MadeProvider> ChatServiceProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  const ChatService* service = chat_services::find(row.name);
  if (service == nullptr) return Error::configuration(std::string(row.name) + " is not a chat service");
  ProviderConfig config = provider_config(row, settings);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(create(*service, std::move(config)));
}

std::string ChatServiceProvider::chat_url() const {
  return config_.base_url ? *config_.base_url : std::string(service_->chat_url);
}

// ---- request mapping

std::string ChatServiceProvider::request_body(const ChatService& service, const CompletionRequest& request,
                                              bool streaming) {
  // Text blocks go as one string, a line between them; a user message with images as its parts.
  OpenAIRequest family =
      openai_family::chat_request(request, request.system, streaming, *service.record,
                                  {.text_separator = "\n", .include_reasoning = service.sends_thinking});
  ServiceRequest wire;
  wire.model = service.model ? service.model(request) : request.model;
  wire.messages = std::move(family.messages);
  // OpenAI-style services refuse an empty tool list and a tool choice without tools.
  if (family.tools && !family.tools->empty()) {
    wire.tools = std::move(family.tools);
    wire.tool_choice = "auto";
  }
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = request.stop_sequences;
  wire.stream = streaming;
  wire.response_format = std::move(family.response_format);
  if (service.sends_thinking && request.thinking) {
    wire.thinking = ServiceThinking{request.thinking->thinking_type == ThinkingType::Enabled ? "enabled" : "disabled"};
  }
  if (streaming && service.asks_stream_usage) wire.stream_options = OpenAIStreamOptions{true};
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- error mapping

Error ChatServiceProvider::map_error_keeping_status(const http::ResponseHead& head, std::string_view body) {
  return openai_family::service_error(head, body, openai_family::UnnamedStatus::Server);
}

Error ChatServiceProvider::map_error_as_other(const http::ResponseHead& head, std::string_view body) {
  return openai_family::service_error(head, body, openai_family::UnnamedStatus::Other);
}

// ---- calls and stream decoding

openai_family::ChunkDecoder<OpenAIStreamResponse> ChatServiceProvider::stream_decoder() {
  return openai_family::ChunkDecoder<OpenAIStreamResponse>(&openai_family::service_error_name);
}

Task<Result<CompletionResponse>> ChatServiceProvider::complete_checked(CompletionRequest request) const {
  // A completion is always asked for whole, whatever the request's own stream flag holds.
  std::string url = chat_url();
  std::string body = request_body(*service_, request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), service_->decode_response);
}

Task<Result<CompletionStream>> ChatServiceProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(*service_, request, true));
  return engine_.stream(std::move(post), stream_decoder());
}

}  // namespace vantor
