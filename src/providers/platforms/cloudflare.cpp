// The Cloudflare Workers AI provider: wire records, request mapping, response mapping (the
// envelope), error mapping, stream decoding.
#include "providers/platforms/cloudflare.hpp"

#include "json/json.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/platforms/platform_support.hpp"
#include "util/percent_encoding.hpp"
#include "util/uuid.hpp"

namespace vantor {

// The text-generation input carried here is messages of text.
constinit const ProviderRecord CloudflareProvider::kRecord{
    .name = "cloudflare", .default_model = "@cf/meta/llama-3-8b-instruct", .tools = false};

// ---- wire records

namespace {

struct CFMessage {
  std::string role;
  std::string content;
};
VANTOR_JSON_RECORD(CFMessage, (role, content))

struct CFRequest {
  std::vector<CFMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool stream = false;
};
VANTOR_JSON_RECORD(CFRequest, (messages, max_tokens, temperature, top_p, stream))

struct CFUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
};
VANTOR_JSON_RECORD(CFUsage, (prompt_tokens, completion_tokens))

struct CFResult {
  std::optional<std::string> response;
  std::optional<CFUsage> usage;
};
VANTOR_JSON_RECORD(CFResult, (response, usage))

struct CFResponse {
  std::optional<CFResult> result;
  bool success = false;
};
VANTOR_JSON_RECORD(CFResponse, (result, success))

// One streamed event; usage comes with the last one. A failure mid-stream comes as the envelope.
struct CFStreamChunk {
  std::optional<std::string> response;
  std::optional<CFUsage> usage;
  std::optional<bool> success;
  std::optional<nlohmann::json> errors;
};
VANTOR_JSON_RECORD(CFStreamChunk, (response, usage, success, errors), default_when_missing("errors"))

Usage usage_of(const CFUsage& usage) { return Usage::of(usage.prompt_tokens, usage.completion_tokens); }

}  // namespace

// ---- construction

CloudflareProvider::CloudflareProvider(std::string account_id, providers::Engine engine)
    : RecordedProvider(kRecord), account_id_(std::move(account_id)), engine_(std::move(engine)) {}

Result<std::shared_ptr<CloudflareProvider>> CloudflareProvider::create(std::string account_id, ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<CloudflareProvider>(std::move(account_id), std::move(*engine));
}

Result<MadeProvider> CloudflareProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  std::string account_id = settings.take(SettingKey::AccountId).value_or("");
  std::optional<std::string> token = settings.take(SettingKey::ApiToken);
  ProviderConfig config = provider_config(row, settings);
  if (token) config.api_key = std::move(token);
  return made(create(std::move(account_id), std::move(config)));
}

std::string CloudflareProvider::run_url(std::string_view model) const {
  return std::string(kCloudflareAccountsUrl) + "/" + percent_encode_path_segment(account_id_) + "/ai/run/" +
         platforms::encode_model_path(model);
}

// ---- request mapping

// The system text first, then every message with its joined text (nothing else is carried; a
// message without text is still sent, empty).
std::string CloudflareProvider::request_body(const CompletionRequest& request, bool streaming) {
  CFRequest wire;
  if (request.system) wire.messages.push_back({"system", *request.system});
  for (const Message& message : request.messages) {
    wire.messages.push_back({std::string(to_string(message.role)), joined_text(message.content)});
  }
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stream = streaming;
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

// A reply with "success": false names its failure in "errors", even under a success status.
Result<CompletionResponse> CloudflareProvider::decode_response(std::string_view body, const std::string& model) {
  Result<CFResponse> reply = json::read<CFResponse>(body);
  if (!reply) return std::move(reply).error();
  if (!reply->success) {
    return Error::other(platforms::error_message(body, {"errors"}).value_or("Unknown error"));
  }
  CompletionResponse response;
  response.id = random_uuid_v4();
  response.model = model;
  if (reply->result) {
    if (reply->result->response && !reply->result->response->empty()) {
      response.content.push_back(ContentBlock::text(std::move(*reply->result->response)));
    }
    if (reply->result->usage) response.usage = usage_of(*reply->result->usage);
  }
  return response;
}

// ---- error mapping

// {"errors": [{"code": ..., "message": ...}, ...], "success": false}: the first error's message.
Error CloudflareProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return platforms::platform_error(head, body, platforms::error_message(body, {"errors"}));
}

// ---- calls

// The text-generation input carried here is messages of text: tools, images, documents and stop
// sequences are refused, never dropped.
Task<Result<CompletionResponse>> CloudflareProvider::complete_checked(CompletionRequest request) const {
  std::string url = run_url(request.model);
  std::string body = request_body(request, false);
  auto decode = [model = request.model](std::string_view reply) { return decode_response(reply, model); };
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), std::move(decode));
}

Task<Result<CompletionStream>> CloudflareProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(run_url(request.model), request_body(request, true));
  CloudflareStreamDecoder decoder;
  return engine_.stream(std::move(post), std::move(decoder));
}

// ---- stream decoding

std::optional<Error> CloudflareStreamDecoder::error_in(std::string_view payload) {
  std::optional<std::string> message = platforms::error_message(payload, {"errors", "error"});
  if (!message) return std::nullopt;
  return Error::stream(std::move(*message));
}

void CloudflareStreamDecoder::at_end(CompletionStream::ItemQueue& out) {
  if (!saw_done_) out.push_back(Error::stream("The stream ended before [DONE]"));
}

void CloudflareStreamDecoder::handle(std::string_view payload, CompletionStream::ItemQueue& out) {
  if (payload == "[DONE]") {
    saw_done_ = true;
    out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
    return;
  }
  Result<CFStreamChunk> chunk = json::read<CFStreamChunk>(payload);
  if (!readable(chunk, payload, out)) return;
  if (chunk->success == false || (chunk->errors && !chunk->errors->empty() && !chunk->errors->is_null())) {
    stop_with(Error::stream(platforms::error_message(payload, {"errors", "error"}).value_or("Unknown error")), out);
    return;
  }
  if (chunk->response && !chunk->response->empty()) {
    out.push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::move(*chunk->response)}));
  }
  if (chunk->usage) out.push_back(StreamChunk::message_delta(std::nullopt, usage_of(*chunk->usage)));
}

}  // namespace vantor
