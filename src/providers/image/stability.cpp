// The Stability provider: wire types, request mapping, response mapping, error mapping; its stream
// is the finished image replayed.
#include "providers/image/stability.hpp"

#include "http/text_decoding.hpp"
#include "json/json.hpp"
#include "providers/engine_options.hpp"
#include "providers/http_errors.hpp"
#include "util/uuid.hpp"

namespace vantor {

// The image is made from the chat's text alone: tools, input images, documents and stop
// sequences are refused, never dropped, and so are extra fields, which a multipart form has no
// JSON body for.
constinit const ProviderRecord StabilityProvider::kRecord{
    .name = "stability", .default_model = "stable-diffusion-3.5-large", .tools = false, .extra_fields = false};

namespace {

// ---- wire types (the request is a multipart form: prompt, output_format and, for sd3, model)

struct StabilityResponse {
  std::optional<std::string> image;  // base64, passed on as it is
  std::optional<std::string> finish_reason;  // "SUCCESS" or "CONTENT_FILTERED"
};
VANTOR_JSON_RECORD(StabilityResponse, (image, finish_reason))

struct StabilityErrorResponse {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> errors;
  std::optional<std::string> message;
};
VANTOR_JSON_RECORD(StabilityErrorResponse, (name, errors, message))

constexpr std::string_view kContentFiltered = "CONTENT_FILTERED";

}  // namespace

// ---- construction

StabilityProvider::StabilityProvider(ProviderConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<StabilityProvider>> StabilityProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(
      config, {.fixed = {{"Accept", "application/json"}}}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<StabilityProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> StabilityProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  return made(create(std::move(config)));
}

// ---- request mapping

StabilityProvider::Endpoint StabilityProvider::endpoint_for(std::string_view model) {
  constexpr std::string_view kCore = "/v2beta/stable-image/generate/core";
  constexpr std::string_view kUltra = "/v2beta/stable-image/generate/ultra";
  constexpr std::string_view kSd3 = "/v2beta/stable-image/generate/sd3";
  if (model == "stable-image-ultra" || model == "ultra") return {kUltra, std::nullopt};
  if (model.starts_with("sd3")) return {kSd3, std::string(model)};
  for (auto [long_name, service_name] : {std::pair{std::string_view("stable-diffusion-3.5-"), "sd3.5-"},
                                         std::pair{std::string_view("stable-diffusion-3-"), "sd3-"}}) {
    if (model.starts_with(long_name)) return {kSd3, service_name + std::string(model.substr(long_name.size()))};
  }
  return {kCore, std::nullopt};
}

std::string StabilityProvider::url_for(const Endpoint& endpoint) const {
  if (config_.base_url) return *config_.base_url;
  return std::string(kStabilityApiRoot) + std::string(endpoint.path);
}

std::string StabilityProvider::prompt_of(const CompletionRequest& request) {
  std::string prompt;
  bool first = true;
  for (const Message& message : request.messages) {
    for (const ContentBlock& block : message.content) {
      const auto* text = block.get_if<ContentBlock::Text>();
      if (text == nullptr) continue;
      if (!first) prompt += ' ';
      prompt += text->text;
      first = false;
    }
  }
  return prompt;
}

http::Multipart StabilityProvider::form_for(const CompletionRequest& request, const Endpoint& endpoint) {
  http::Multipart form;
  form.text("prompt", prompt_of(request));
  if (endpoint.model) form.text("model", *endpoint.model);
  form.text("output_format", "png");
  return form;
}

// ---- response mapping

Result<CompletionResponse> StabilityProvider::decode_response(std::string_view body, std::string model) {
  Result<StabilityResponse> reply = json::read<StabilityResponse>(body);
  if (!reply) return std::move(reply).error();
  const bool filtered = reply->finish_reason == kContentFiltered;
  if (!reply->image) {
    if (filtered) return Error::content_filtered("The image was withheld by the service's content filter");
    return Error::other("The service answered without an image");
  }
  CompletionResponse response;
  response.id = random_uuid_v4();
  response.model = std::move(model);
  response.content.push_back(ContentBlock::image("image/png", std::move(*reply->image)));
  response.stop_reason = filtered ? StopReason::ContentFilter : StopReason::EndTurn;
  return response;
}

// ---- error mapping

Error StabilityProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  const std::uint16_t status = head.status();
  Result<StabilityErrorResponse> parsed = json::read<StabilityErrorResponse>(body);
  if (!parsed) {
    std::string message =
        "HTTP " + std::to_string(status) + ": " + http::decode_text(body, head.headers().get("Content-Type"));
    Error otherwise = Error::server(status, message);
    return providers::error_from_status(head, std::move(message), std::move(otherwise));
  }
  // The service lists what was wrong under "errors"; "message" is the older form.
  std::string detail;
  if (parsed->errors) {
    for (const std::string& error : *parsed->errors) detail += (detail.empty() ? "" : "; ") + error;
  }
  if (detail.empty()) detail = parsed->message.value_or("Unknown error");
  std::string message = parsed->name.value_or("Error") + ": " + detail;
  // A refused prompt comes back as 403 "content_moderation": the key was fine.
  if (parsed->name == "content_moderation") return Error::content_filtered(std::move(message));
  Error otherwise = Error::other(message);
  return providers::error_from_status(head, std::move(message), std::move(otherwise));
}

// ---- calls

// The image is made from the chat's text alone: tools, input images, documents and stop sequences
// are refused, never dropped. (The stream replays this call.)
Task<Result<CompletionResponse>> StabilityProvider::complete_checked(CompletionRequest request) const {
  const Endpoint endpoint = endpoint_for(request.model);
  http::HttpRequest post;
  post.method = "POST";
  post.url = url_for(endpoint);
  post.body = form_for(request, endpoint);
  Result<http::HttpResponse> reply = co_await engine_.exchange(std::move(post));
  if (!reply) co_return std::move(reply).error();
  co_return decode_response(reply->body(), std::move(request.model));
}

Task<Result<CompletionStream>> StabilityProvider::complete_stream_checked(CompletionRequest request) const {
  Result<CompletionResponse> response = co_await complete_checked(std::move(request));
  if (!response) co_return std::move(response).error();
  const auto& image = *response->content.front().get_if<ContentBlock::Image>();  // complete() always gives one
  std::vector<CompletionStream::Item> items;
  items.emplace_back(StreamChunk::marker(StreamEventType::MessageStart));
  items.emplace_back(StreamChunk::block_delta(0, ContentDelta::Text{"[Image generated]"}));
  items.emplace_back(StreamChunk::block_delta(1, ContentDelta::Text{"data:" + image.media_type + ";base64," + image.data}));
  StreamChunk stop = StreamChunk::marker(StreamEventType::MessageStop);
  stop.stop_reason = response->stop_reason;
  stop.usage = response->usage;
  items.emplace_back(std::move(stop));
  co_return CompletionStream::from_items(std::move(items));
}

Task<Result<TokenCountResult>> StabilityProvider::count_tokens(TokenCountRequest request) const {
  co_return TokenCountResult{static_cast<std::uint32_t>(total_text_length(request.messages) / 4)};
}

}  // namespace vantor
