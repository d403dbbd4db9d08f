// The Baseten provider: wire records, request mapping (the prompt), response mapping, error
// mapping, stream decoding.
#include "providers/platforms/baseten.hpp"

#include "http/framing/data_lines.hpp"
#include "json/json.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/platforms/platform_support.hpp"
#include "util/dns_label.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace vantor {

// The deployed model takes one prompt text. Its default model: its model id when set.
constinit const ProviderRecord BasetenProvider::kRecord{
    .name = "baseten", .tools = false};

// ---- wire records

namespace {

struct BasetenRequest {
  std::string prompt;
  std::optional<std::uint32_t> max_new_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool stream = false;
};
VANTOR_JSON_RECORD(BasetenRequest, (prompt, max_new_tokens, temperature, top_p, stream))

// "output" comes as a text, {"generated_text": ...} or a list of texts (read by hand below);
// without it, "data".
struct BasetenResponse {
  std::optional<nlohmann::json> output;
  std::optional<std::string> data;
};
VANTOR_JSON_RECORD(BasetenResponse, (output, data))

Result<std::optional<std::string>> answer_text(BasetenResponse& reply) {
  if (!reply.output) return std::move(reply.data);
  const nlohmann::json& output = *reply.output;
  if (output.is_string()) return std::optional<std::string>(output.get<std::string>());
  if (output.is_object()) {
    auto text = output.find("generated_text");
    if (text == output.end() || text->is_null()) return std::optional<std::string>();
    if (text->is_string()) return std::optional<std::string>(text->get<std::string>());
  } else if (output.is_array()) {
    std::string joined;
    bool all_texts = true;
    for (const nlohmann::json& piece : output) {
      if (!piece.is_string()) all_texts = false;
      if (all_texts) joined += piece.get<std::string>();
    }
    if (all_texts) return std::optional<std::string>(std::move(joined));
  }
  return Error::json("data did not match any variant of untagged enum BasetenOutput");
}

}  // namespace

// ---- construction

BasetenProvider::BasetenProvider(std::optional<std::string> model_id, providers::Engine engine)
    : RecordedProvider(kRecord), model_id_(std::move(model_id)), engine_(std::move(engine)) {}

Result<std::shared_ptr<BasetenProvider>> BasetenProvider::create(ProviderConfig config,
                                                                 std::optional<std::string> model_id) {
  Result<providers::Engine> engine =
      providers::make_engine(config, {.key_prefix = "Api-Key "}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<BasetenProvider>(std::move(model_id), std::move(*engine));
}

Result<MadeProvider> BasetenProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  return made(create(std::move(config), settings.take(SettingKey::ModelId)));
}

std::optional<std::string_view> BasetenProvider::default_model() const {
  if (!model_id_) return std::nullopt;
  return *model_id_;
}

// A URL gets the key too, so it must not send it in the clear; an id becomes part of a host name,
// so it may not name another host.
Result<std::string> BasetenProvider::predict_url(std::string_view model) const {
  if (model.starts_with("http")) {
    std::optional<std::string> checked = platforms::secure_model_url(model);
    if (!checked) return Error::configuration("A Baseten model URL must be https (or http to a loopback host)");
    return std::move(*checked);
  }
  std::string id(model.empty() ? model_id_.value_or("") : std::string(model));
  std::string label = "model-" + id;
  if (id.empty() || !is_dns_label(label)) {
    return Error::configuration("Invalid Baseten model id: \"" + id + "\"");
  }
  return "https://" + label + "." + std::string(kBasetenApiDomain) + "/production/predict";
}

// ---- request mapping

// The Llama 2 chat layout: the system block inside the first instruction, every later user turn
// opening a new "[INST]" after the assistant's " </s><s>".
std::string BasetenProvider::prompt(const CompletionRequest& request) {
  std::string out = request.system ? "[INST] <<SYS>>\n" + *request.system + "\n<</SYS>>\n\n" : "[INST] ";
  bool instruction_open = true;
  for (const Message& message : request.messages) {
    const std::string text = platforms::plain_text(message);
    switch (message.role) {
      case Role::User:
        if (!instruction_open) out += "[INST] ";
        out += text;
        out += " [/INST]";
        instruction_open = false;
        break;
      case Role::Assistant:
        out += " ";
        out += text;
        out += " </s><s>";
        instruction_open = false;
        break;
      case Role::System:
        out += "<<SYS>>\n" + text + "\n<</SYS>>\n\n";
        break;
    }
  }
  return out;
}

std::string BasetenProvider::request_body(const CompletionRequest& request, bool streaming) {
  BasetenRequest wire{prompt(request), request.max_tokens, request.temperature, request.top_p, streaming};
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

// The answer carries no id, stop reason or usage: a fresh id, the end of the turn, zero counts.
Result<CompletionResponse> BasetenProvider::decode_response(std::string_view body, const std::string& model) {
  Result<BasetenResponse> reply = json::read<BasetenResponse>(body);
  if (!reply) return std::move(reply).error();
  Result<std::optional<std::string>> text = answer_text(*reply);
  if (!text) return std::move(text).error();
  CompletionResponse response;
  response.id = random_uuid_v4();
  response.model = model;
  if (*text && !(*text)->empty()) response.content.push_back(ContentBlock::text(std::move(**text)));
  return response;
}

// ---- error mapping

// {"error": ..., "message": ...}
Error BasetenProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return platforms::platform_error(head, body, platforms::error_message(body, {"error", "message"}),
                                   {.unprocessable_is_invalid_request = true});
}

// ---- calls

// The deployed model takes one prompt text: anything beyond text is refused, never dropped.
Task<Result<CompletionResponse>> BasetenProvider::complete_checked(CompletionRequest request) const {
  Result<std::string> url = predict_url(request.model);
  if (!url) co_return std::move(url).error();
  std::string body = request_body(request, false);
  auto decode = [model = request.model](std::string_view reply) { return decode_response(reply, model); };
  co_return co_await engine_.post<CompletionResponse>(std::move(*url), std::move(body), std::move(decode));
}

Task<Result<CompletionStream>> BasetenProvider::complete_stream_checked(CompletionRequest request) const {
  Result<std::string> url = predict_url(request.model);
  if (!url) co_return std::move(url).error();
  http::HttpRequest post = providers::Engine::json_post(std::move(*url), request_body(request, true));
  BasetenStreamDecoder decoder;
  co_return co_await engine_.stream(std::move(post), std::move(decoder));
}

// ---- stream decoding

void BasetenStreamDecoder::handle(std::string_view run, CompletionStream::ItemQueue& out) {
  text_seen_ = text_seen_ || !run.empty();
  out.push_back(StreamChunk::block_delta(0, ContentDelta::Text{utf8_lossy(run)}));
}

void BasetenStreamDecoder::at_end(CompletionStream::ItemQueue& out) {
  if (!text_seen_) {
    out.push_back(not_an_event_stream({}));
    return;
  }
  out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
}

}  // namespace vantor
