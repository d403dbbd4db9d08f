// The AI21 provider: its names for the family's wire records, request mapping, error mapping,
// calls.
#include "providers/chat/ai21.hpp"

#include "json/json.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"

namespace vantor {

using namespace openai_wire;

namespace {

using namespace std::string_view_literals;

constexpr std::array kAI21Models = {"jamba-mini"sv, "jamba-large"sv, "jamba-mini-1.7"sv, "jamba-large-1.7"sv,
                                    "jamba-1.5-large"sv, "jamba-1.5-mini"sv};

}  // namespace

// The family's messages without images; no documents.
constinit const ProviderRecord AI21Provider::kRecord{
    .name = "ai21", .default_model = "jamba-mini", .models = kAI21Models,
    .tools = true, .vision = false, .stop_sequences = true};

namespace {

struct AI21Names {
  static constexpr std::string_view prefix = "AI21";
};
// The reference lists the reply's id, choices and usage; the model may be left out.
using AI21Response = ResponseOf<AI21Names, std::optional<std::string>>;

}  // namespace

// ---- construction

AI21Provider::AI21Provider(ProviderConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<AI21Provider>> AI21Provider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<AI21Provider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> AI21Provider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(create(std::move(config)));
}

std::string AI21Provider::chat_url() const { return config_.base_url ? *config_.base_url : std::string(kAI21ChatUrl); }

// ---- request mapping

// The family's request (the models take no images: a request with them is refused) without
// stream options: the service reports usage in its last chunk unasked.
std::string AI21Provider::request_body(const CompletionRequest& request, bool streaming) {
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming, kRecord);
  wire.stream_options.reset();
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

Result<CompletionResponse> AI21Provider::decode_response(std::string_view body) {
  return openai_family::decode_reply<AI21Response>(body);
}

// ---- error mapping

// {"detail": text or [problems]} by the family's service rules; a status they name no kind for
// keeps the status as a server error.
Error AI21Provider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return openai_family::service_error(head, body, openai_family::UnnamedStatus::Server);
}

// ---- calls and stream decoding

Task<Result<CompletionResponse>> AI21Provider::complete_checked(CompletionRequest request) const {
  std::string url = chat_url();
  std::string body = request_body(request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), &decode_response);
}

Task<Result<CompletionStream>> AI21Provider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(request, true));
  openai_family::ChunkDecoder<OpenAIStreamResponse> decoder(&openai_family::service_error_name);
  return engine_.stream(std::move(post), std::move(decoder));
}

}  // namespace vantor
