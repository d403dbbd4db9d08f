// The OpenRouter provider: its names for the family's wire records, request mapping, error
// mapping, calls.
#include "providers/chat/openrouter.hpp"

#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/http_errors.hpp"
#include "util/ascii_case.hpp"

namespace vantor {

using namespace openai_wire;

namespace {

struct OpenRouterNames {
  static constexpr std::string_view prefix = "OpenRouter";
};
// A reply may leave the model out.
using OpenRouterResponse = ResponseOf<OpenRouterNames, std::optional<std::string>>;

// Its error codes are numbers.
using OpenRouterErrorResponse = CodedErrorResponse<std::int32_t>;
using OpenRouterError = CodedError<std::int32_t>;

}  // namespace

// ---- construction

OpenRouterProvider::OpenRouterProvider(ProviderConfig config, providers::Engine engine)
    : config_(std::move(config)), engine_(std::move(engine)) {}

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

std::string_view effort_text(ThinkingEffort effort) {
  switch (effort) {
    case ThinkingEffort::Low: return "low";
    case ThinkingEffort::Medium: return "medium";
    case ThinkingEffort::High: return "high";
    case ThinkingEffort::Max: return "max";
  }
  return "medium";
}

OpenRouterReasoning reasoning_of(const ThinkingConfig& thinking) {
  OpenRouterReasoning reasoning;
  if (thinking.thinking_type == ThinkingType::Disabled) {
    reasoning.effort = "none";
  } else if (thinking.effort) {
    reasoning.effort = std::string(effort_text(*thinking.effort));
  }
  reasoning.max_tokens = thinking.budget_tokens;
  if (thinking.exclude_from_response) reasoning.exclude = true;
  return reasoning;
}

}  // namespace

std::string OpenRouterProvider::request_body(const CompletionRequest& request, bool streaming) {
  OpenAIRequest wire = openai_family::chat_request(request, system_text(request), streaming);
  if (request.thinking) wire.reasoning = reasoning_of(*request.thinking);
  return json::write(wire);
}

// ---- response mapping

Result<CompletionResponse> OpenRouterProvider::decode_response(std::string_view body) {
  return openai_family::decode_reply<OpenRouterResponse>(body);
}

// ---- error mapping

namespace {

// OpenRouter's codes are HTTP statuses; a code the table does not know falls back to the reply's
// status.
std::optional<Error> from_error_code(std::string_view code, const std::string& message) {
  if (code == "400") return Error::invalid_request(message);
  if (code == "401") return Error::authentication(message);
  if (code == "404") return Error::model_not_found(message);
  if (code == "429") return Error::rate_limited(message);
  return std::nullopt;
}

}  // namespace

// Without a code, the reply's status is looked up in the same table.
Error OpenRouterProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return openai_family::map_error_reply<OpenRouterErrorResponse>(
      head, body,
      [](const OpenRouterError& error, std::uint16_t status) {
        return from_error_code(std::to_string(error.code ? *error.code : status), error.message);
      },
      [](std::uint16_t, const std::string& message) { return Error::other(message); });
}

// ---- calls and stream decoding

// Content the service cannot be sent is refused by the family's rule. Documents among it: the
// service takes PDFs as file parts, which these wire records do not carry yet.
Task<Result<CompletionResponse>> OpenRouterProvider::complete(CompletionRequest request) const {
  if (auto refused = openai_family::refuse_unsendable(request, identities::openrouter)) co_return std::move(*refused);
  std::string url = chat_url();
  std::string body = request_body(request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), &decode_response);
}

Task<Result<CompletionStream>> OpenRouterProvider::complete_stream(CompletionRequest request) const {
  if (auto refused = openai_family::refuse_unsendable(request, identities::openrouter)) co_return std::move(*refused);
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(request, true));
  co_return co_await engine_.stream(std::move(post), openai_family::ChunkDecoder<OpenAIStreamResponse>(&from_error_code));
}

}  // namespace vantor
