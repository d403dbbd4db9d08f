// The DataRobot provider: its names for the family's wire records, request mapping, error
// mapping, calls and stream decoding.
#include "providers/chat/datarobot.hpp"

#include "json/json.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"

namespace vantor {

using namespace openai_wire;

// The family's messages without images, tool calls and stop sequences included.
constinit const ProviderRecord DataRobotProvider::kRecord{
    .name = "datarobot", .tools = true, .stop_sequences = true};

namespace {

struct DataRobotNames {
  static constexpr std::string_view prefix = "DataRobot";
};
using DataRobotResponse = ResponseOf<DataRobotNames>;

struct DataRobotErrorResponse {
  std::optional<std::string> error;
  std::optional<std::string> message;
};
VANTOR_JSON_RECORD(DataRobotErrorResponse, (error, message))

constexpr std::string_view kChatPath = "/chat/completions";

}  // namespace

// ---- construction

DataRobotProvider::DataRobotProvider(ProviderConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<DataRobotProvider>> DataRobotProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<DataRobotProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> DataRobotProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(create(std::move(config)));
}

std::string DataRobotProvider::chat_url() const {
  if (!config_.base_url) return std::string(kDataRobotChatUrl);
  std::string url = *config_.base_url;
  if (url.ends_with(kChatPath)) return url;
  while (url.ends_with('/')) url.pop_back();
  return url + std::string(kChatPath);
}

// ---- request mapping

// The family's request (no vision here: a request with images is refused).
std::string DataRobotProvider::request_body(const CompletionRequest& request, bool streaming) {
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming, kRecord);
  return providers::add_extra_fields(json::write(wire), request.extra);
}

std::uint32_t DataRobotProvider::estimate_token_count(const TokenCountRequest& request) {
  std::uint64_t bytes = 0;
  for (const Message& message : request.messages) bytes += message.text_content().size();
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / 4, UINT32_MAX));
}

// ---- response mapping

Result<CompletionResponse> DataRobotProvider::decode_response(std::string_view body) {
  return openai_family::decode_reply<DataRobotResponse>(body);
}

// ---- error mapping

// The body's "error" (else "message") under the status's kind; a body that does not read is
// quoted whole after the status.
Error DataRobotProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  Result<DataRobotErrorResponse> parsed = json::read<DataRobotErrorResponse>(body);
  if (!parsed) {
    std::string message = "HTTP " + http::status_display(head.status()) + ": " + std::string(body);
    Error otherwise = Error::server(head.status(), message);
    return providers::error_from_status(head, std::move(message), std::move(otherwise));
  }
  std::string message = parsed->error ? std::move(*parsed->error) : parsed->message.value_or("Unknown error");
  if (head.status() == 404) return Error::model_not_found(std::move(message));
  Error otherwise = Error::other(message);
  return providers::error_from_status(head, std::move(message), std::move(otherwise));
}

// ---- calls and stream decoding

Task<Result<CompletionResponse>> DataRobotProvider::complete_checked(CompletionRequest request) const {
  std::string url = chat_url();
  std::string body = request_body(request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), &decode_response);
}

// The gateway and the deployments stream the family's chunks as server-sent events.
Task<Result<CompletionStream>> DataRobotProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(request, true));
  return engine_.stream(std::move(post),
                                    openai_family::ChunkDecoder<OpenAIStreamResponse>(&openai_family::service_error_name));
}

Task<Result<TokenCountResult>> DataRobotProvider::count_tokens(TokenCountRequest request) const {
  co_return TokenCountResult{estimate_token_count(request)};
}

}  // namespace vantor
