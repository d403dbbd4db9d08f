// The AI21 provider: its names for the family's wire records, request mapping, error mapping,
// calls.
#include "providers/chat/ai21.hpp"

#include "interfaces/request_headers.hpp"
#include "json/json.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/http_errors.hpp"

namespace vantor {

using namespace openai_wire;

namespace {

struct AI21Names {
  static constexpr std::string_view prefix = "AI21";
};
using AI21Response = ResponseOf<AI21Names>;

// "detail" is a text, or (for a request that fails validation) a list of problems.
struct AI21ErrorResponse {
  nlohmann::json detail;
};
VANTOR_JSON_RECORD(AI21ErrorResponse, (detail))

}  // namespace

// ---- construction

AI21Provider::AI21Provider(ProviderConfig config, providers::Engine engine)
    : config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<AI21Provider>> AI21Provider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::bearer_json_engine(config, &map_error_response, false);
  if (!engine) return std::move(engine).error();
  return std::make_shared<AI21Provider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> AI21Provider::make(const ProviderRow&, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config;
  config.api_key = settings.take(SettingKey::ApiKey);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(create(std::move(config)));
}

std::string AI21Provider::chat_url() const { return config_.base_url ? *config_.base_url : std::string(kAI21ChatUrl); }

// ---- request mapping

// The family's request without images (the models take none) and without stream options: the
// service reports usage in its last chunk unasked.
std::string AI21Provider::request_body(const CompletionRequest& request, bool streaming) {
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming, {.include_images = false});
  wire.stream_options.reset();
  return json::write(wire);
}

// ---- response mapping

Result<CompletionResponse> AI21Provider::decode_response(std::string_view body) {
  return openai_family::decode_reply<AI21Response>(body);
}

// ---- error mapping

// The body's detail under the status's kind; other statuses, and a body without a detail, are
// judged by the status alone.
Error AI21Provider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  Result<AI21ErrorResponse> parsed = json::read<AI21ErrorResponse>(body);
  if (!parsed || parsed->detail.is_null()) {
    return providers::error_from_status(head, "Unknown error", Error::server(head.status(), "Unknown error"));
  }
  std::string detail = parsed->detail.is_string() ? parsed->detail.get<std::string>() : json::write_value(parsed->detail);
  switch (head.status()) {
    case 400: return Error::invalid_request(std::move(detail));
    case 404: return Error::model_not_found(std::move(detail));
    default: {
      Error otherwise = Error::server(head.status(), detail);
      return providers::error_from_status(head, std::move(detail), std::move(otherwise));
    }
  }
}

// ---- calls and stream decoding

namespace {

// An error object met inside a stream names nothing this provider's table knows.
std::optional<Error> no_named_errors(std::string_view, const std::string&) { return std::nullopt; }

}  // namespace

Task<Result<CompletionResponse>> AI21Provider::complete(CompletionRequest request) const {
  std::string url = chat_url();
  std::string body = request_body(request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), &decode_response);
}

Task<Result<CompletionStream>> AI21Provider::complete_stream(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(request, true));
  co_return co_await engine_.stream(std::move(post), openai_family::ChunkDecoder<OpenAIStreamResponse>(&no_named_errors));
}

}  // namespace vantor
