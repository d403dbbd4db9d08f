// The Hugging Face provider: its reply record, request mapping (the family's),
// response and error mapping, calls.
#include "providers/platforms/huggingface.hpp"

#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "util/uuid.hpp"

namespace vantor {

using namespace openai_wire;

// The family's messages with images; no documents.
constinit const ProviderRecord HuggingFaceProvider::kRecord{
    .name = "huggingface", .default_model = "meta-llama/Llama-3.2-3B-Instruct",
    .tools = true, .vision = true, .stop_sequences = true};

namespace {

struct HuggingFaceNames {
  static constexpr std::string_view prefix = "HF";
};

// The router may leave out the id and the model.
struct HFResponse {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::vector<ChoiceOf<HuggingFaceNames>> choices;
  std::optional<UsageOf<HuggingFaceNames>> usage;
};
VANTOR_JSON_RECORD(HFResponse, (id, model, choices, usage))

}  // namespace

// ---- construction

HuggingFaceProvider::HuggingFaceProvider(ProviderConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<HuggingFaceProvider>> HuggingFaceProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<HuggingFaceProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> HuggingFaceProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  return made(create(std::move(config)));
}

// ---- request mapping

// The router's chat models take images as image parts.
std::string HuggingFaceProvider::request_body(const CompletionRequest& request, bool streaming) {
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming, kRecord);
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

// A reply without an id gets a fresh one.
Result<CompletionResponse> HuggingFaceProvider::decode_response(std::string_view body) {
  Result<HFResponse> reply = json::read<HFResponse>(body);
  if (!reply) return std::move(reply).error();
  const bool has_id = reply->id.has_value();
  Result<CompletionResponse> response = openai_family::convert_response(std::move(*reply));
  if (!response) return response;
  if (!has_id) response->id = random_uuid_v4();
  return response;
}

// ---- error mapping

// {"error": "...", "error_type": ...} (TGI) or the OpenAI shape {"error": {"message": ...}}, by the
// family's service rules.
Error HuggingFaceProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return openai_family::service_error(head, body, openai_family::UnnamedStatus::Other);
}

// ---- calls and stream decoding

Task<Result<CompletionResponse>> HuggingFaceProvider::complete_checked(CompletionRequest request) const {
  std::string url(kHuggingFaceChatUrl);
  std::string body = request_body(request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), &decode_response);
}

Task<Result<CompletionStream>> HuggingFaceProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(std::string(kHuggingFaceChatUrl), request_body(request, true));
  openai_family::ChunkDecoder<OpenAIStreamResponse> decoder(&openai_family::service_error_name);
  return engine_.stream(std::move(post), std::move(decoder));
}

}  // namespace vantor
