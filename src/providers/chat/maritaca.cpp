// The Maritaca provider: wire records, request mapping, response mapping, error mapping, stream
// decoding.
#include "providers/chat/maritaca.hpp"

#include <vector>

#include "http/framing/data_lines.hpp"
#include "json/json.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "util/uuid.hpp"
#include "util/white_space.hpp"

namespace vantor {

namespace {

using namespace std::string_view_literals;

constexpr std::array kMaritacaModels = {"sabia-4"sv, "sabia-3.1"sv, "sabiazinho-3"sv, "sabia-3"sv, "sabia-2-small"sv};

}  // namespace

// Messages of text, and stop sequences; nothing else has a place on this API.
constinit const ProviderRecord MaritacaProvider::kRecord{
    .name = "maritaca", .default_model = "sabia-4", .models = kMaritacaModels,
    .tools = false, .stop_sequences = true};

// ---- wire records

namespace {

struct MaritacaMessage {
  std::string role;
  std::string content;
};
VANTOR_JSON_RECORD(MaritacaMessage, (role, content))

struct MaritacaRequest {
  std::string model;
  std::vector<MaritacaMessage> messages;
  bool do_sample = true;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stopping_tokens;
  bool stream = false;
};
VANTOR_JSON_RECORD(MaritacaRequest, (model, messages, do_sample, max_tokens, temperature, top_p, stopping_tokens, stream))

struct MaritacaUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
};
VANTOR_JSON_RECORD(MaritacaUsage, (prompt_tokens, completion_tokens))

struct MaritacaResponse {
  std::string answer;
  std::optional<MaritacaUsage> usage;
};
VANTOR_JSON_RECORD(MaritacaResponse, (answer, usage))

struct MaritacaStreamChunk {
  std::optional<std::string> text;
  std::optional<MaritacaUsage> usage;
};
VANTOR_JSON_RECORD(MaritacaStreamChunk, (text, usage))

Usage usage_of(const MaritacaUsage& usage) {
  return Usage::of(usage.prompt_tokens.value_or(0), usage.completion_tokens.value_or(0));
}

}  // namespace

// ---- construction

MaritacaProvider::MaritacaProvider(ProviderConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<MaritacaProvider>> MaritacaProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {.key_prefix = "Key "}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<MaritacaProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> MaritacaProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(create(std::move(config)));
}

std::string MaritacaProvider::chat_url() const {
  return config_.base_url ? *config_.base_url : std::string(kMaritacaChatUrl);
}

// ---- request mapping

std::string MaritacaProvider::effective_model(const std::string& model) {
  return model.empty() || model == "default" ? std::string(*kRecord.default_model) : model;
}

// The service has no system role: instructions go as a user turn that the assistant
// acknowledges.
std::string MaritacaProvider::request_body(const CompletionRequest& request, bool streaming) {
  MaritacaRequest wire;
  wire.model = effective_model(request.model);
  if (request.system) {
    wire.messages.push_back({"user", "[System]: " + *request.system});
    wire.messages.push_back({"assistant", "Understood. I will follow these instructions."});
  }
  for (const Message& message : request.messages) {
    switch (message.role) {
      case Role::System:
        wire.messages.push_back({"user", "[System]: " + message.text_content()});
        wire.messages.push_back({"assistant", "Understood."});
        break;
      case Role::User: wire.messages.push_back({"user", message.text_content()}); break;
      case Role::Assistant: wire.messages.push_back({"assistant", message.text_content()}); break;
    }
  }
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stopping_tokens = request.stop_sequences;
  wire.stream = streaming;
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

// The answer carries no id, model or stop reason; its usage when it has one.
Result<CompletionResponse> MaritacaProvider::decode_response(std::string_view body, std::string model) {
  Result<MaritacaResponse> reply = json::read<MaritacaResponse>(body);
  if (!reply) return std::move(reply).error();
  CompletionResponse response;
  response.id = random_uuid_v4();
  response.model = std::move(model);
  response.content.push_back(ContentBlock::text(std::move(reply->answer)));
  if (reply->usage) response.usage = usage_of(*reply->usage);
  return response;
}

// ---- error mapping

// The status and the body's text; the status decides the kind.
Error MaritacaProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  std::string message = "Maritaca API error " + http::status_display(head.status()) + ": " + std::string(body);
  Error otherwise = Error::server(head.status(), message);
  return providers::error_from_status(head, std::move(message), std::move(otherwise));
}

// ---- calls and stream decoding

Task<Result<CompletionResponse>> MaritacaProvider::complete_checked(CompletionRequest request) const {
  std::string url = chat_url();
  std::string body = request_body(request, false);
  auto decode = [model = effective_model(request.model)](std::string_view reply) { return decode_response(reply, model); };
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), decode);
}

Task<Result<CompletionStream>> MaritacaProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(request, true));
  return engine_.stream(std::move(post), MaritacaStreamDecoder{});
}

void MaritacaStreamDecoder::start(CompletionStream::ItemQueue& out) {
  if (started_) return;
  started_ = true;
  out.push_back(StreamChunk::block_start(0));
}

void MaritacaStreamDecoder::at_end(CompletionStream::ItemQueue& out) {
  if (!data_line_seen_) {
    out.push_back(not_an_event_stream(first_other_line_));
    return;
  }
  start(out);
  StreamChunk end = StreamChunk::marker(StreamEventType::MessageStop);
  end.stop_reason = StopReason::EndTurn;
  end.usage = usage_;
  out.push_back(std::move(end));
}

void MaritacaStreamDecoder::handle(std::string_view raw, CompletionStream::ItemQueue& out) {
  std::string_view line = trim_white_space(raw);
  if (line.empty()) return;
  if (line.starts_with("data: ")) {
    data_line_seen_ = true;
    line.remove_prefix(6);
  } else if (first_other_line_.empty()) {
    first_other_line_ = line_start_shown(line);
  }
  if (!data_line_seen_) return;  // nothing is read before the stream shows itself
  start(out);
  if (line == "[DONE]") return;
  if (line.starts_with(':') || line.starts_with("event:") || line.starts_with("id:") || line.starts_with("retry:")) {
    return;  // the event-stream framing around the data (a comment, the event's name, its id), not a payload
  }
  Result<MaritacaStreamChunk> chunk = json::read<MaritacaStreamChunk>(line);
  if (!readable(chunk, line, out)) return;
  if (chunk->usage) usage_ = usage_of(*chunk->usage);
  if (!chunk->text || chunk->text->empty()) return;
  out.push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::move(*chunk->text)}));
}

}  // namespace vantor
