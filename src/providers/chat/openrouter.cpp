// The OpenRouter provider: its names for the family's wire records, request mapping, error
// mapping, calls.
#include "providers/chat/openrouter.hpp"

#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "util/ascii_case.hpp"

namespace vantor {

using namespace openai_wire;

// Documents go as file parts, by their URL too (the service fetches it); nothing the service
// takes is refused.
constinit const ProviderRecord OpenRouterProvider::kRecord{
    .name = "openrouter", .default_model = "anthropic/claude-sonnet-4.6",
    .tools = true, .vision = true, .documents = true, .documents_by_url = true, .stop_sequences = true};

namespace {

struct OpenRouterNames {
  static constexpr std::string_view prefix = "OpenRouter";
};
// A reply may leave the model out.
using OpenRouterResponse = ResponseOf<OpenRouterNames, std::optional<std::string>>;

// Its error codes are numbers (HTTP statuses).
using OpenRouterErrorResponse = CodedErrorResponse<std::int32_t>;
using OpenRouterError = CodedError<std::int32_t>;

}  // namespace

// ---- construction

OpenRouterProvider::OpenRouterProvider(ProviderConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<OpenRouterProvider>> OpenRouterProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {.honour_custom_headers = true}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<OpenRouterProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> OpenRouterProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  return made(create(std::move(config)));
}

std::string OpenRouterProvider::chat_url() const {
  return config_.base_url ? *config_.base_url : std::string(kOpenRouterChatUrl);
}

// ---- request mapping

namespace {

// Qwen 3 models think unless told otherwise in the prompt itself.
bool wants_no_think(const CompletionRequest& request) {
  if (!request.thinking || request.thinking->thinking_type != ThinkingType::Disabled) return false;
  return ascii_lowercase(request.model).find("qwen3") != std::string::npos;
}

std::optional<std::string> system_text(const CompletionRequest& request) {
  if (!wants_no_think(request)) return request.system;
  if (request.system) return "/no_think\n\n" + *request.system;
  return std::string("/no_think");
}

// The service's efforts run from "none" to "max" (its ReasoningEffort type), which it passes on
// in each model's own form.
std::string_view effort_text(ThinkingEffort effort) {
  switch (effort) {
    case ThinkingEffort::Low: return "low";
    case ThinkingEffort::Medium: return "medium";
    case ThinkingEffort::High: return "high";
    case ThinkingEffort::Max: return "max";
  }
  return "medium";
}

// An effort or a token budget, never both (the service takes one): off is effort "none", an
// explicit effort wins over a budget, and thinking asked for with neither is "enabled".
OpenRouterReasoning reasoning_of(const ThinkingConfig& thinking) {
  OpenRouterReasoning reasoning;
  if (thinking.thinking_type == ThinkingType::Disabled) {
    reasoning.effort = "none";
  } else if (thinking.effort) {
    reasoning.effort = std::string(effort_text(*thinking.effort));
  } else if (thinking.budget_tokens) {
    reasoning.max_tokens = thinking.budget_tokens;
  } else {
    reasoning.enabled = true;
  }
  if (thinking.exclude_from_response) reasoning.exclude = true;
  return reasoning;
}

}  // namespace

std::string OpenRouterProvider::request_body(const CompletionRequest& request, bool streaming) {
  // Reasoning details go back as they came (Gemini's tool turns need them).
  OpenAIRequest wire = openai_family::chat_request(request, system_text(request), streaming, kRecord,
                                                   {.include_reasoning_details = true});
  if (request.thinking) wire.reasoning = reasoning_of(*request.thinking);
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

Result<CompletionResponse> OpenRouterProvider::decode_response(std::string_view body) {
  return openai_family::decode_reply<OpenRouterResponse>(body);
}

// ---- error mapping

namespace {

// OpenRouter's codes are HTTP statuses: 402 is a spent credit balance (a quota, which no retry
// mends until it is paid, as OpenAI's own "insufficient_quota"), 403 input that moderation flagged, 408 a request
// that timed out, 502 a model that is down or answered badly, 503 no provider that meets the
// routing requirements. A code the table does not know falls back to the reply's status.
std::optional<Error> from_error_code(std::string_view code, const std::string& message) {
  if (code == "400") return Error::invalid_request(message);
  if (code == "401") return Error::authentication(message);
  if (code == "402") return Error::other(message);
  if (code == "403") return Error::content_filtered(message);
  if (code == "404") return Error::model_not_found(message);
  if (code == "408") return Error::timeout();
  if (code == "429") return Error::rate_limited(message);
  if (code == "502") return Error::server(502, message);
  if (code == "503") return Error::server(503, message);
  return std::nullopt;
}

// The message with what the metadata adds: the upstream provider's own text ("raw", after the
// provider's name), or the reasons moderation gave; "Provider returned error" alone says nothing.
std::string message_of(const OpenRouterError& error) {
  std::string message = error.message;
  if (!error.metadata || !error.metadata->is_object()) return message;
  const nlohmann::json& metadata = *error.metadata;
  auto text = [](const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : json::write_value(value);
  };
  if (auto raw = metadata.find("raw"); raw != metadata.end() && !raw->is_null()) {
    message += ": ";
    if (auto name = metadata.find("provider_name"); name != metadata.end() && name->is_string()) {
      message += name->get<std::string>() + " said ";
    }
    message += text(*raw);
  }
  if (auto reasons = metadata.find("reasons"); reasons != metadata.end() && reasons->is_array() && !reasons->empty()) {
    message += " (flagged for ";
    for (std::size_t at = 0; at < reasons->size(); ++at) message += (at ? ", " : "") + text((*reasons)[at]);
    message += ")";
  }
  return message;
}

}  // namespace

// Without a code, the reply's status is looked up in the same table; a server fault keeps the
// reply's own status.
Error OpenRouterProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return openai_family::map_error_reply<OpenRouterErrorResponse>(
      head, body,
      [](const OpenRouterError& error, std::uint16_t status) -> std::optional<Error> {
        std::optional<Error> mapped = from_error_code(std::to_string(error.code ? *error.code : status), message_of(error));
        if (mapped && mapped->kind() == ErrorKind::Server && status >= 500) {
          return Error::server(status, mapped->message());
        }
        return mapped;
      },
      [](std::uint16_t, const std::string& message) { return Error::other(message); });
}

// ---- calls and stream decoding

Task<Result<CompletionResponse>> OpenRouterProvider::complete_checked(CompletionRequest request) const {
  std::string url = chat_url();
  std::string body = request_body(request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), &decode_response);
}

Task<Result<CompletionStream>> OpenRouterProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(request, true));
  return engine_.stream(std::move(post), openai_family::ChunkDecoder<OpenAIStreamResponse>(&from_error_code));
}

}  // namespace vantor
