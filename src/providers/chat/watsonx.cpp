// The IBM watsonx provider: wire records, request mapping, response mapping, error mapping, the
// IAM token exchange, stream decoding.
#include "providers/chat/watsonx.hpp"

#include <vector>

#include "json/json.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "util/percent_encoding.hpp"
#include "util/uuid.hpp"

namespace vantor {

// One prompt text and stop sequences: nothing else of a chat has a place on this API.
constinit const ProviderRecord WatsonxProvider::kRecord{
    .name = "watsonx", .default_model = "ibm/granite-4-h-small", .tools = false, .stop_sequences = true};

// ---- wire records

namespace {

struct WatsonxParameters {
  std::optional<std::uint32_t> max_new_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::string> decoding_method;
  std::optional<std::vector<std::string>> stop_sequences;
};
VANTOR_JSON_RECORD(WatsonxParameters, (max_new_tokens, temperature, top_p, decoding_method, stop_sequences))

struct WatsonxRequest {
  std::string model_id;
  std::string input;
  std::string project_id;
  WatsonxParameters parameters;
};
VANTOR_JSON_RECORD(WatsonxRequest, (model_id, input, project_id, parameters))

struct WatsonxResult {
  std::string generated_text;
  std::optional<std::uint32_t> generated_token_count;
  std::optional<std::uint32_t> input_token_count;
  std::optional<std::string> stop_reason;
};
VANTOR_JSON_RECORD(WatsonxResult, (generated_text, generated_token_count, input_token_count, stop_reason))

struct WatsonxResponse {
  std::string model_id;
  std::vector<WatsonxResult> results;
};
VANTOR_JSON_RECORD(WatsonxResponse, (model_id, results))

// Every event carries the counts so far; its "stop_reason" is "not_finished" until the last.
struct WatsonxStreamResult {
  std::string generated_text;
  std::optional<std::uint32_t> generated_token_count;
  std::optional<std::uint32_t> input_token_count;
  std::optional<std::string> stop_reason;
};
VANTOR_JSON_RECORD(WatsonxStreamResult, (generated_text, generated_token_count, input_token_count, stop_reason))

struct WatsonxStreamChunk {
  std::vector<WatsonxStreamResult> results;
};
VANTOR_JSON_RECORD(WatsonxStreamChunk, (results))

struct WatsonxError {
  std::string message;
};
VANTOR_JSON_RECORD(WatsonxError, (message))

struct WatsonxErrorResponse {
  std::vector<WatsonxError> errors;
};
VANTOR_JSON_RECORD(WatsonxErrorResponse, (errors))

struct IamToken {
  std::string access_token;
  std::int64_t expires_in = 0;
};
VANTOR_JSON_RECORD(IamToken, (access_token, expires_in))

struct IamError {
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;
};
VANTOR_JSON_RECORD(IamError, (errorCode, errorMessage))

constexpr std::string_view kVersionQuery = "?version=2024-05-31";
constexpr std::string_view kApiKeyGrant = "urn:ibm:params:oauth:grant-type:apikey";

}  // namespace

// ---- construction

WatsonxProvider::WatsonxProvider(ProviderConfig config, std::string project_id, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), project_id_(std::move(project_id)), engine_(std::move(engine)) {}

Result<std::shared_ptr<WatsonxProvider>> WatsonxProvider::create(ProviderConfig config, std::string project_id) {
  if (config.api_key && !http::is_valid_header_value(*config.api_key)) {
    return Error::configuration("Invalid API key format");
  }
  http::HttpHeaders iam_headers;
  iam_headers.set("Accept", "application/json");
  Result<providers::Engine> iam = providers::Engine::create(
      {.headers = std::move(iam_headers), .timeout = config.timeout, .map_error = &map_iam_error});
  if (!iam) return std::move(iam).error();
  // The exchange owns what it uses: it may finish after the call that started it.
  auth::TokenCache<std::string>::Fetch exchange = [iam = std::move(*iam), key = config.api_key.value_or("")]()
      -> Task<Result<auth::Fetched<std::string>>> {
    http::HttpRequest post;
    post.method = "POST";
    post.url = std::string(kIbmIamTokenUrl);
    post.headers.set("Content-Type", "application/x-www-form-urlencoded");
    post.body = form_urlencode({{"grant_type", kApiKeyGrant}, {"apikey", key}});
    co_return co_await iam.send<auth::Fetched<std::string>>(std::move(post), &decode_iam_token);
  };
  // The key itself never goes to the service: it is exchanged for the token.
  Result<providers::Engine::Options> options = providers::engine_options(config, {.key_header = ""}, &map_error_response);
  if (!options) return std::move(options).error();
  options->authoriser = providers::bearer_token(std::make_shared<auth::ExchangedToken>(std::move(exchange), config.timeout));
  Result<providers::Engine> engine = providers::Engine::create(std::move(*options));
  if (!engine) return std::move(engine).error();
  return std::make_shared<WatsonxProvider>(std::move(config), std::move(project_id), std::move(*engine));
}

Result<MadeProvider> WatsonxProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(create(std::move(config), settings.take(SettingKey::Project).value_or("")));
}

std::string WatsonxProvider::generation_url(bool streaming) const {
  std::string url = config_.base_url ? *config_.base_url : std::string(kWatsonxDefaultBase);
  while (url.ends_with('/')) url.pop_back();
  url += streaming ? "/ml/v1/text/generation_stream" : "/ml/v1/text/generation";
  return url + std::string(kVersionQuery);
}

// ---- the IAM token exchange

Result<auth::Fetched<std::string>> WatsonxProvider::decode_iam_token(std::string_view body) {
  Result<IamToken> token = json::read<IamToken>(body);
  if (!token) return std::move(token).error();
  return auth::Fetched<std::string>{std::move(token->access_token), std::chrono::seconds(token->expires_in)};
}

// A refused key is an authentication failure; the key itself is never quoted.
Error WatsonxProvider::map_iam_error(const http::ResponseHead& head, std::string_view body) {
  Result<IamError> parsed = json::read<IamError>(body);
  std::string message = "IBM Cloud IAM token exchange failed: ";
  message += parsed && parsed->errorMessage ? *parsed->errorMessage : http::status_display(head.status());
  if (head.status() == 400) return Error::authentication(std::move(message));
  return providers::error_from_status(head, message, Error::server(head.status(), message));
}

// ---- request mapping

// The conversation as one prompt: a tag line per turn, its text on the next, and the
// assistant's tag last, for the model to go on from.
std::string WatsonxProvider::request_body(const CompletionRequest& request, const std::string& project_id) {
  std::string prompt;
  if (request.system) prompt += "<|system|>\n" + *request.system + "\n";
  for (const Message& message : request.messages) {
    switch (message.role) {
      case Role::System: prompt += "<|system|>\n"; break;
      case Role::User: prompt += "<|user|>\n"; break;
      case Role::Assistant: prompt += "<|assistant|>\n"; break;
    }
    prompt += message.text_content() + "\n";
  }
  prompt += "<|assistant|>\n";

  WatsonxRequest wire{request.model, std::move(prompt), project_id, {}};
  wire.parameters.max_new_tokens = request.max_tokens;
  wire.parameters.temperature = request.temperature;
  wire.parameters.top_p = request.top_p;
  if (request.temperature) wire.parameters.decoding_method = *request.temperature > 0.0F ? "sample" : "greedy";
  wire.parameters.stop_sequences = request.stop_sequences;
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

// "max_tokens" and "token_limit" (the model's context is full) stopped at a limit;
// "stop_sequence" at one of the request's stop sequences; "eos_token" and the rest ended the
// turn. None while the generation goes on ("not_finished").
std::optional<StopReason> WatsonxProvider::stop_reason_from(std::string_view stop_reason) {
  if (stop_reason == "not_finished") return std::nullopt;
  if (stop_reason == "max_tokens" || stop_reason == "token_limit") return StopReason::MaxTokens;
  if (stop_reason == "stop_sequence") return StopReason::StopSequence;
  return StopReason::EndTurn;
}

// The reply has no id of its own: each response gets a fresh one.
Result<CompletionResponse> WatsonxProvider::decode_response(std::string_view body, std::string model) {
  Result<WatsonxResponse> reply = json::read<WatsonxResponse>(body);
  if (!reply) return std::move(reply).error();
  CompletionResponse response;
  response.id = random_uuid_v4();
  response.model = std::move(model);
  if (!reply->results.empty()) {
    WatsonxResult& first = reply->results.front();
    if (!first.generated_text.empty()) response.content.push_back(ContentBlock::text(std::move(first.generated_text)));
    response.stop_reason = stop_reason_from(first.stop_reason.value_or("")).value_or(StopReason::EndTurn);
    response.usage = Usage::of(first.input_token_count.value_or(0), first.generated_token_count.value_or(0));
  }
  return response;
}

// ---- error mapping

Error WatsonxProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  Result<WatsonxErrorResponse> parsed = json::read<WatsonxErrorResponse>(body);
  if (!parsed) {
    std::string message = "HTTP " + http::status_display(head.status()) + ": " + std::string(body);
    Error otherwise = Error::server(head.status(), message);
    return providers::error_from_status(head, std::move(message), std::move(otherwise));
  }
  std::string message = parsed->errors.empty() ? "Unknown error" : std::move(parsed->errors.front().message);
  if (head.status() == 404) return Error::model_not_found(std::move(message));
  Error otherwise = Error::other(message);
  return providers::error_from_status(head, std::move(message), std::move(otherwise));
}

// ---- calls and stream decoding

Task<Result<CompletionResponse>> WatsonxProvider::complete_checked(CompletionRequest request) const {
  std::string url = generation_url(false);
  std::string body = request_body(request, project_id_);
  auto decode = [model = request.model](std::string_view reply) { return decode_response(reply, model); };
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), decode);
}

Task<Result<CompletionStream>> WatsonxProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(generation_url(true), request_body(request, project_id_));
  return engine_.stream(std::move(post), WatsonxStreamDecoder{});
}

constexpr std::string_view kCutShort = "The stream ended before its closing event";

// The service's closing event names why it stopped; a body (or a "[DONE]") that comes before one
// was cut short.
void WatsonxStreamDecoder::at_end(CompletionStream::ItemQueue& out) {
  if (!closed_) return out.push_back(Error::stream(std::string(kCutShort)));
  out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
}

// All the text is one block: the pieces continue each other. The closing event's stop reason
// comes with its counts, the stream's usage: the input count is the first event's (later events
// carry 0). Nothing follows the stop.
std::optional<Error> WatsonxStreamDecoder::error_in(std::string_view payload) {
  Result<WatsonxErrorResponse> failed = json::read<WatsonxErrorResponse>(payload);
  if (!failed || failed->errors.empty()) return std::nullopt;
  return Error::stream(std::move(failed->errors.front().message));
}

void WatsonxStreamDecoder::handle(std::string_view payload, CompletionStream::ItemQueue& out) {
  if (payload == "[DONE]") {
    if (!closed_) return stop_with(Error::stream(std::string(kCutShort)), out);
    out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
    stop();  // nothing after the end marker
    return;
  }
  if (closed_) return;
  Result<WatsonxStreamChunk> chunk = json::read<WatsonxStreamChunk>(payload);
  if (!readable(chunk, payload, out)) return;
  for (WatsonxStreamResult& result : chunk->results) {
    if (closed_) break;
    if (result.input_token_count.value_or(0) != 0) input_tokens_ = *result.input_token_count;
    if (result.generated_token_count) output_tokens_ = *result.generated_token_count;
    if (!result.generated_text.empty()) {
      out.push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::move(result.generated_text)}));
    }
    if (!result.stop_reason) continue;
    if (std::optional<StopReason> reason = WatsonxProvider::stop_reason_from(*result.stop_reason)) {
      closed_ = true;
      out.push_back(StreamChunk::message_delta(*reason, Usage::of(input_tokens_, output_tokens_)));
    }
  }
}

}  // namespace vantor
