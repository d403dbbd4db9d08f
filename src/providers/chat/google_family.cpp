// The Gemini and Vertex AI mappings: request, response and error. The wire records are in
// google_wire.hpp, the stream decoder in google_stream.cpp.
#include "providers/chat/google_family.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "json/json.hpp"
#include "providers/http_errors.hpp"
#include "util/uuid.hpp"

namespace vantor::google_family {

using namespace google_wire;

// ---- request mapping

namespace {

// The function name of every tool use, by its id, for naming the results that answer them.
std::unordered_map<std::string_view, std::string_view> tool_names_by_id(const std::vector<Message>& messages) {
  std::unordered_map<std::string_view, std::string_view> names;
  for (const Message& message : messages) {
    for (const ContentBlock& block : message.content) {
      if (const auto* use = block.as_tool_use()) names.emplace(use->id, use->name);
    }
  }
  return names;
}

template <class Names>
std::optional<PartOf<Names>> convert_part(const ContentBlock& block,
                                          const std::unordered_map<std::string_view, std::string_view>& tool_names) {
  return std::visit(
      [&](const auto& kind) -> std::optional<PartOf<Names>> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ContentBlock::Text>) {
          return TextPartOf<Names>{kind.text, std::nullopt};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::Image>) {
          return InlineDataPartOf<Names>{{kind.media_type, kind.data}};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::ImageUrl>) {
          return FileDataPartOf<Names>{{std::nullopt, kind.url}};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::ToolUse>) {
          return FunctionCallPartOf<Names>{{kind.name, kind.input}};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::ToolResult>) {
          // The service pairs a response with its call by the function's name.
          auto found = tool_names.find(kind.tool_use_id);
          std::string name(found != tool_names.end() ? found->second : std::string_view(kind.tool_use_id));
          JsonValue response = {{"is_error", kind.is_error}, {"result", kind.content}};
          return FunctionResponsePartOf<Names>{{std::move(name), std::move(response)}};
        } else {
          return std::nullopt;  // thinking, documents and cached text have no part here
        }
      },
      block.kind());
}

template <class Names>
std::optional<ThinkingConfigOf<Names>> convert_thinking(const std::optional<ThinkingConfig>& thinking) {
  if (!thinking || thinking->thinking_type != ThinkingType::Enabled) return std::nullopt;
  ThinkingConfigOf<Names> config;
  config.thinkingBudget = thinking->budget_tokens;
  if (!thinking->exclude_from_response) config.includeThoughts = true;
  return config;
}

}  // namespace

template <class Names>
RequestOf<Names> convert_request(const CompletionRequest& request, const RequestRules& rules) {
  RequestOf<Names> wire;
  const auto tool_names = tool_names_by_id(request.messages);
  for (const Message& message : request.messages) {
    ContentOf<Names> content;
    for (const ContentBlock& block : message.content) {
      if (auto part = convert_part<Names>(block, tool_names)) content.parts.push_back(std::move(*part));
    }
    if (content.parts.empty()) continue;
    content.role = message.role == Role::Assistant ? "model" : "user";
    wire.contents.push_back(std::move(content));
  }
  if (request.system) {
    wire.systemInstruction = ContentOf<Names>{std::nullopt, {TextPartOf<Names>{*request.system, std::nullopt}}};
  }
  if (request.tools) {
    ToolOf<Names> tool;
    tool.functionDeclarations.reserve(request.tools->size());
    for (const ToolDefinition& definition : *request.tools) {
      tool.functionDeclarations.push_back({definition.name, definition.description, definition.input_schema});
    }
    wire.tools = std::vector<ToolOf<Names>>{std::move(tool)};
  }
  GenerationConfigOf<Names>& config = wire.generationConfig.emplace();
  config.temperature = request.temperature;
  config.topP = request.top_p;
  config.maxOutputTokens = request.max_tokens;
  config.stopSequences = request.stop_sequences;
  if (const auto& format = request.response_format; format && format->format_type != StructuredOutput::Type::Text) {
    config.responseMimeType = "application/json";
    if (format->format_type == StructuredOutput::Type::JsonSchema && format->json_schema) {
      config.responseSchema = format->json_schema->schema;
    }
  }
  if (rules.send_thinking) config.thinkingConfig = convert_thinking<Names>(request.thinking);
  return wire;
}

// ---- response mapping

StopReason stop_reason_from(const std::optional<std::string>& finish_reason) {
  if (!finish_reason) return StopReason::EndTurn;
  const std::string_view reason = *finish_reason;
  if (reason == "MAX_TOKENS") return StopReason::MaxTokens;
  if (reason == "SAFETY" || reason == "RECITATION" || reason == "BLOCKLIST" || reason == "PROHIBITED_CONTENT" ||
      reason == "SPII" || reason == "IMAGE_SAFETY") {
    return StopReason::ContentFilter;
  }
  return StopReason::EndTurn;
}

Error prompt_blocked(std::string_view reason) {
  return Error::content_filtered("The prompt was blocked (" + std::string(reason) + ")");
}

template <class Names>
Result<CompletionResponse> convert_response(ResponseOf<Names> reply, std::string_view model) {
  if (reply.error) return error_from_service(reply.error->code, reply.error->status, std::move(reply.error->message),
                                             reply.error->details, nullptr, {});
  const bool has_candidate = reply.candidates && !reply.candidates->empty();
  if (!has_candidate && reply.promptFeedback && reply.promptFeedback->blockReason) {
    return prompt_blocked(*reply.promptFeedback->blockReason);
  }
  CompletionResponse response;
  if (has_candidate) {
    CandidateOf<Names>& candidate = reply.candidates->front();
    if (candidate.content) {
      for (PartOf<Names>& part : candidate.content->parts) {
        if (auto* text = std::get_if<TextPartOf<Names>>(&part)) {
          response.content.push_back(text->thought.value_or(false) ? ContentBlock::thinking(std::move(text->text))
                                                                    : ContentBlock::text(std::move(text->text)));
        } else if (auto* call = std::get_if<FunctionCallPartOf<Names>>(&part)) {
          response.content.push_back(ContentBlock::tool_use(random_uuid_v4(), std::move(call->functionCall.name),
                                                            std::move(call->functionCall.args)));
        }
      }
    }
    response.stop_reason = stop_reason_from(candidate.finishReason);
  }
  if (reply.usageMetadata) {
    response.usage = Usage{reply.usageMetadata->promptTokenCount, reply.usageMetadata->candidatesTokenCount, 0, 0};
  }
  response.id = random_uuid_v4();
  response.model = std::string(model);
  return response;
}

template <class Names>
Result<CompletionResponse> decode_response(std::string_view body, std::string_view model) {
  Result<ResponseOf<Names>> reply = json::read<ResponseOf<Names>>(body);
  if (!reply) return std::move(reply).error();
  return convert_response<Names>(std::move(*reply), model);
}

// ---- error mapping

namespace {

// The objects of an error's "details" carrying this type URL.
template <class Visit>
void for_each_detail(const std::optional<JsonValue>& details, std::string_view type, Visit&& visit) {
  if (!details || !details->is_array()) return;
  for (const JsonValue& detail : *details) {
    if (!detail.is_object()) continue;
    auto found = detail.find("@type");
    if (found != detail.end() && found->is_string() && found->get_ref<const std::string&>() == type) visit(detail);
  }
}

bool names_rejected_api_key(const std::optional<JsonValue>& details) {
  bool rejected = false;
  for_each_detail(details, "type.googleapis.com/google.rpc.ErrorInfo", [&](const JsonValue& info) {
    auto reason = info.find("reason");
    rejected = rejected || (reason != info.end() && reason->is_string() && *reason == "API_KEY_INVALID");
  });
  return rejected;
}

// RetryInfo's "retryDelay", a protobuf duration in seconds ("37s", "0.5s").
std::optional<Error::Duration> retry_delay(const std::optional<JsonValue>& details) {
  std::optional<Error::Duration> delay;
  for_each_detail(details, "type.googleapis.com/google.rpc.RetryInfo", [&](const JsonValue& info) {
    auto text = info.find("retryDelay");
    if (delay || text == info.end() || !text->is_string()) return;
    std::string_view value = text->get_ref<const std::string&>();
    if (!value.ends_with('s')) return;
    value.remove_suffix(1);
    double seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds) || seconds < 0) return;
    delay = std::chrono::duration_cast<Error::Duration>(std::chrono::duration<double>(std::min(seconds, 1e9)));
  });
  return delay;
}

Error authentication(std::string message, const ErrorRules& rules) {
  return Error::authentication(std::move(message) + std::string(rules.authentication_hint));
}

Error invalid_argument(std::string message) {
  if (message.find("not found") != std::string::npos) return Error::model_not_found(std::move(message));
  return Error::invalid_request(std::move(message));
}

Error rate_limited(std::string message, const std::optional<JsonValue>& details, const http::ResponseHead* head) {
  std::optional<Error::Duration> wait = retry_delay(details);
  if (!wait && head) wait = providers::retry_after(head->headers());
  return Error::rate_limited(std::move(message), wait);
}

}  // namespace

Error error_from_service(std::uint16_t code, const std::optional<std::string>& status, std::string message,
                         const std::optional<JsonValue>& details, const http::ResponseHead* head,
                         const ErrorRules& rules) {
  if (names_rejected_api_key(details)) return authentication(std::move(message), rules);
  if (status) {
    const std::string_view name = *status;
    if (name == "UNAUTHENTICATED" || name == "PERMISSION_DENIED") return authentication(std::move(message), rules);
    if (name == "RESOURCE_EXHAUSTED") return rate_limited(std::move(message), details, head);
    if (name == "NOT_FOUND") return Error::model_not_found(std::move(message));
    if (name == "INVALID_ARGUMENT") return invalid_argument(std::move(message));
    if (name == "FAILED_PRECONDITION" || name == "OUT_OF_RANGE") return Error::invalid_request(std::move(message));
  }
  switch (code) {
    case 400: return invalid_argument(std::move(message));
    case 401:
    case 403: return authentication(std::move(message), rules);
    case 429: return rate_limited(std::move(message), details, head);
    default: break;
  }
  if (head) return providers::error_from_status(*head, message, Error::server(head->status(), message));
  if (code >= 500) return Error::server(code, std::move(message));
  return Error::stream(std::move(message));
}

template <class Names>
Error map_error_response(const http::ResponseHead& head, std::string_view body, const ErrorRules& rules) {
  Result<ErrorResponseOf<Names>> reply = json::read<ErrorResponseOf<Names>>(body);
  if (!reply) {
    if (Result<std::vector<ErrorResponseOf<Names>>> listed = json::read<std::vector<ErrorResponseOf<Names>>>(body);
        listed && !listed->empty()) {
      reply = std::move(listed->front());
    }
  }
  if (!reply) {
    const std::string unknown = "Unknown error";
    return providers::error_from_status(head, unknown, Error::server(head.status(), unknown));
  }
  ErrorOf<Names>& error = reply->error;
  return error_from_service(error.code, error.status, std::move(error.message), error.details, &head, rules);
}

#define VANTOR_GOOGLE_FAMILY_INSTANCES(Names)                                                                       \
  template RequestOf<Names> convert_request<Names>(const CompletionRequest&, const RequestRules&);                   \
  template Result<CompletionResponse> convert_response<Names>(ResponseOf<Names>, std::string_view);                 \
  template Result<CompletionResponse> decode_response<Names>(std::string_view, std::string_view);                   \
  template Error map_error_response<Names>(const http::ResponseHead&, std::string_view, const ErrorRules&);

VANTOR_GOOGLE_FAMILY_INSTANCES(GeminiNames)
VANTOR_GOOGLE_FAMILY_INSTANCES(VertexNames)

}  // namespace vantor::google_family
