// The Baidu provider: wire records, request mapping, response mapping, error mapping, the
// access-token exchange, calls and stream decoding.
#include "providers/chat/baidu.hpp"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "http/framing/data_lines.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "util/percent_encoding.hpp"
#include "util/uuid.hpp"
#include "util/white_space.hpp"

namespace vantor {

namespace {

using namespace std::string_view_literals;

constexpr std::array kBaiduModels = {"ERNIE-4.0-Turbo-8K"sv, "ERNIE-3.5-128K"sv, "ERNIE-Speed-128K"sv, "ERNIE-Bot"sv,
                                     "ERNIE-Bot-Plus"sv,     "ERNIE-Bot-Pro"sv,  "ERNIE-Bot-Ultra"sv};

}  // namespace

// Messages of text and stop sequences; nothing else has a place on this API.
constinit const ProviderRecord BaiduProvider::kRecord{
    .name = "baidu", .default_model = "ERNIE-4.0-Turbo-8K", .models = kBaiduModels,
    .tools = false, .stop_sequences = true};

// ---- wire records

namespace {

struct BaiduMessage {
  std::string role;
  std::string content;
};
VANTOR_JSON_RECORD(BaiduMessage, (role, content))

struct BaiduRequest {
  std::vector<BaiduMessage> messages;
  std::optional<std::string> system;
  std::optional<float> top_p;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<std::vector<std::string>> stop;
  std::optional<bool> stream;
};
VANTOR_JSON_RECORD(BaiduRequest, (messages, system, top_p, temperature, max_output_tokens, stop, stream))

struct BaiduUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
};
VANTOR_JSON_RECORD(BaiduUsage, (prompt_tokens, completion_tokens))

// Success and failure share the status 200: a failure carries "error_code" and "error_msg". A
// streamed event is a reply of its own piece of text, the last one with "is_end".
struct BaiduChatResponse {
  std::optional<std::string> id;
  std::optional<std::string> result;
  std::optional<std::string> finish_reason;
  std::optional<BaiduUsage> usage;
  std::optional<std::int64_t> error_code;
  std::optional<std::string> error_msg;
  std::optional<bool> is_end;
};
VANTOR_JSON_RECORD(BaiduChatResponse, (id, result, finish_reason, usage, error_code, error_msg, is_end))

struct BaiduToken {
  std::string access_token;
  std::int64_t expires_in = 0;
};
VANTOR_JSON_RECORD(BaiduToken, (access_token, expires_in))

struct BaiduTokenError {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};
VANTOR_JSON_RECORD(BaiduTokenError, (error, error_description))

constexpr auto kTimeout = std::chrono::seconds(60);

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kEndpoints = {{
    {"ERNIE-4.0-Turbo-8K", "ernie-4.0-turbo-8k"},
    {"ERNIE-3.5-128K", "ernie-3.5-128k"},
    {"ERNIE-Speed-128K", "ernie-speed-128k"},
    {"ERNIE-Bot", "completions"},
    {"ERNIE-Bot-Plus", "completions_pro"},
    {"ERNIE-Bot-Pro", "completions_pro"},
    {"ERNIE-Bot-Ultra", "completions_pro"},
    {"ERNIE-Bot-4", "completions_pro"},
    {"ERNIE-Bot-turbo", "eb-instant"},
    {"ERNIE-Bot-8K", "ernie_bot_8k"},
    {"ERNIE-3.5-8K", "completions"},
    {"ERNIE-4.0-8K", "completions_pro"},
    {"ERNIE-Speed-8K", "ernie_speed"},
    {"ERNIE-Lite-8K", "ernie-lite-8k"},
}};

// The service's codes by meaning: token problems, rate limits, bad requests, its own faults.
Error error_of_code(std::int64_t code, std::string message) {
  message = "Baidu API error " + std::to_string(code) + ": " + message;
  switch (code) {
    case 110: case 111: case 6: case 13: case 14: return Error::authentication(std::move(message));
    case 4: case 17: case 18: case 19: case 336501: case 336502: return Error::rate_limited(std::move(message));
    case 100: case 336001: case 336002: case 336003: case 336006: return Error::invalid_request(std::move(message));
    case 1: case 2: case 336000: case 336100: return Error::server(500, std::move(message));
    default: return Error::other(std::move(message));
  }
}

// "length" stopped at the token limit, "content_filter" was cut by the service's filter; "normal"
// and the rest ended the turn.
StopReason stop_reason_of(const std::optional<std::string>& finish_reason) {
  if (finish_reason == "length") return StopReason::MaxTokens;
  if (finish_reason == "content_filter") return StopReason::ContentFilter;
  return StopReason::EndTurn;
}

Usage usage_of(const BaiduUsage& usage) { return Usage::of(usage.prompt_tokens, usage.completion_tokens); }

}  // namespace

// ---- construction

BaiduProvider::BaiduProvider(providers::Engine engine) : RecordedProvider(kRecord), engine_(std::move(engine)) {}

Result<std::shared_ptr<BaiduProvider>> BaiduProvider::create(std::string api_key, std::string secret_key) {
  std::shared_ptr<const auth::TokenSupply> tokens;
  if (secret_key.empty()) {
    tokens = std::make_shared<auth::FixedToken>(std::move(api_key));
  } else {
    // The exchange's replies have errors of their own; it owns what it uses, as it may finish
    // after the call that started it.
    Result<providers::Engine> token_engine = providers::Engine::create({.timeout = kTimeout, .map_error = &map_token_error});
    if (!token_engine) return std::move(token_engine).error();
    std::string url = std::string(kBaiduTokenUrl) + "?grant_type=client_credentials&client_id=" +
                      percent_encode_query_value(api_key) + "&client_secret=" + percent_encode_query_value(secret_key);
    auth::TokenCache<std::string>::Fetch exchange = [engine = std::move(*token_engine), url = std::move(url)]()
        -> Task<Result<auth::Fetched<std::string>>> {
      http::HttpRequest post;
      post.method = "POST";
      post.url = url;
      post.body = std::string();
      co_return co_await engine.send<auth::Fetched<std::string>>(std::move(post), &decode_token);
    };
    tokens = std::make_shared<auth::ExchangedToken>(std::move(exchange), kTimeout);
  }
  Result<providers::Engine::Options> options = providers::engine_options(
      {.timeout = kTimeout}, {.key_header = "", .key_required = false}, &map_error_response);
  if (!options) return std::move(options).error();
  options->authoriser = providers::query_token("access_token", std::move(tokens));
  Result<providers::Engine> engine = providers::Engine::create(std::move(*options));
  if (!engine) return std::move(engine).error();
  return std::make_shared<BaiduProvider>(std::move(*engine));
}

Result<MadeProvider> BaiduProvider::make(const ProviderRow&, ProviderSettings settings, const EnvLookup&) {
  return made(create(settings.take(SettingKey::ApiKey).value_or(""), settings.take(SettingKey::SecretKey).value_or("")));
}

// ---- the access-token exchange

Result<auth::Fetched<std::string>> BaiduProvider::decode_token(std::string_view body) {
  Result<BaiduToken> token = json::read<BaiduToken>(body);
  if (!token) {
    Result<BaiduTokenError> refused = json::read<BaiduTokenError>(body);
    if (refused && refused->error) {
      return Error::authentication("Baidu access token exchange failed: " +
                                   refused->error_description.value_or(*refused->error));
    }
    return std::move(token).error();
  }
  return auth::Fetched<std::string>{std::move(token->access_token), std::chrono::seconds(token->expires_in)};
}

// The keys are never quoted.
Error BaiduProvider::map_token_error(const http::ResponseHead& head, std::string_view body) {
  Result<BaiduTokenError> parsed = json::read<BaiduTokenError>(body);
  std::string message = "Baidu access token exchange failed: ";
  message += parsed && parsed->error ? parsed->error_description.value_or(*parsed->error) : http::status_display(head.status());
  if (head.status() == 400) return Error::authentication(std::move(message));
  return providers::error_from_status(head, message, Error::server(head.status(), message));
}

// ---- request mapping

std::string BaiduProvider::effective_model(const std::string& model) {
  return model.empty() ? std::string(*kRecord.default_model) : model;
}

std::string BaiduProvider::endpoint_of(std::string_view model) {
  for (const auto& [name, endpoint] : kEndpoints) {
    if (name == model) return std::string(endpoint);
  }
  return std::string(model);
}

std::string BaiduProvider::chat_url(std::string_view model) {
  return std::string(kBaiduChatUrl) + percent_encode_path_segment(endpoint_of(model));
}

// The service takes no system role among the messages: the system prompt and the system turns
// go in its "system" field, joined by blank lines. Each other turn is its text (a turn without
// text is left out).
std::string BaiduProvider::request_body(const CompletionRequest& request, bool streaming) {
  BaiduRequest wire;
  std::string system = request.system.value_or("");
  for (const Message& message : request.messages) {
    std::string text = message.text_content();
    if (message.role == Role::System) {
      if (!system.empty() && !text.empty()) system += "\n\n";
      system += text;
      continue;
    }
    if (std::none_of(message.content.begin(), message.content.end(), [](const ContentBlock& b) { return b.is_text(); })) {
      continue;
    }
    wire.messages.push_back({std::string(to_string(message.role)), std::move(text)});
  }
  if (!system.empty()) wire.system = std::move(system);
  wire.top_p = request.top_p;
  wire.temperature = request.temperature;
  wire.max_output_tokens = request.max_tokens;
  wire.stop = request.stop_sequences;
  if (streaming) wire.stream = true;
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

Result<CompletionResponse> BaiduProvider::decode_response(std::string_view body, std::string model) {
  Result<BaiduChatResponse> reply = json::read<BaiduChatResponse>(body);
  if (!reply) return std::move(reply).error();
  if (reply->error_code && *reply->error_code != 0) {
    return error_of_code(*reply->error_code, reply->error_msg.value_or("Unknown error"));
  }
  if (!reply->result) return Error::json("The Baidu reply holds no answer (no result)");
  CompletionResponse response;
  response.id = random_uuid_v4();
  response.model = std::move(model);
  response.content.push_back(ContentBlock::text(std::move(*reply->result)));
  response.stop_reason = stop_reason_of(reply->finish_reason);
  if (reply->usage) response.usage = usage_of(*reply->usage);
  return response;
}

// ---- error mapping

Error BaiduProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return providers::error_from_status_and_body("Baidu", head, body);
}

// ---- calls

// The engine adds the access token to the URL; one the service refuses (expired early, revoked:
// a 200 reply with an Authentication error code) is exchanged afresh and the call sent once more.
Task<Result<CompletionResponse>> BaiduProvider::complete_checked(CompletionRequest request) const {
  std::string model = effective_model(request.model);
  std::string url = chat_url(model);
  std::string body = request_body(request, false);
  auto decode = [model](std::string_view reply) { return decode_response(reply, model); };
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), decode);
}

Task<Result<CompletionStream>> BaiduProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post =
      providers::Engine::json_post(chat_url(effective_model(request.model)), request_body(request, true));
  return engine_.stream(std::move(post), BaiduStreamDecoder{});
}

// The service's last event says so ("is_end"); a body that ends before it was cut short.
void BaiduStreamDecoder::at_end(CompletionStream::ItemQueue& out) {
  if (!ended_) out.push_back(Error::stream("The stream ended before its last event"));
}

// Events come as data lines; a call the service refuses is answered by its error object alone,
// not as an event.
void BaiduStreamDecoder::handle(std::string_view line, CompletionStream::ItemQueue& out) {
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty() || ended_) return;
  const std::optional<std::string_view> payload = data_line_payload(trimmed);
  if (!payload && trimmed.front() != '{') return;
  Result<BaiduChatResponse> event = json::read<BaiduChatResponse>(payload.value_or(trimmed));
  if (!readable(event, payload.value_or(trimmed), out)) return;
  if (event->error_code && *event->error_code != 0) {
    stop_with(error_of_code(*event->error_code, event->error_msg.value_or("Unknown error")), out);
    return;
  }
  if (!started_) {
    started_ = true;
    out.push_back(StreamChunk::marker(StreamEventType::MessageStart));
  }
  if (event->result && !event->result->empty()) {
    out.push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::move(*event->result)}));
  }
  if (event->is_end.value_or(false)) {
    ended_ = true;
    std::optional<Usage> usage;
    if (event->usage) usage = usage_of(*event->usage);
    out.push_back(StreamChunk::message_delta(stop_reason_of(event->finish_reason), usage));
    out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
  }
}

}  // namespace vantor
