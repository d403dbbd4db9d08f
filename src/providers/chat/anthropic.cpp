// The Anthropic provider: construction, request mapping, response mapping, error mapping and the
// calls. The wire records are in anthropic_wire.hpp, the stream decoder in anthropic_stream.cpp.
#include "providers/chat/anthropic.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "json/json.hpp"
#include "providers/chat/anthropic_stream.hpp"
#include "providers/chat/claude_corrections.hpp"
#include "providers/chat/claude_rules.hpp"
#include "providers/engine_options.hpp"
#include "providers/http_errors.hpp"

namespace vantor {

using namespace anthropic_wire;

namespace {

using namespace std::string_view_literals;

constexpr std::array kAnthropicModels = {
    "claude-opus-4-5-20251101"sv,  "claude-sonnet-4-5-20250929"sv, "claude-haiku-4-5-20251015"sv,
    "claude-opus-4-1-20250805"sv,  "claude-opus-4-20250514"sv,     "claude-sonnet-4-20250514"sv,
    "claude-3-5-sonnet-20241022"sv, "claude-3-5-haiku-20241022"sv, "claude-3-opus-20240229"sv,
    "claude-3-sonnet-20240229"sv,  "claude-3-haiku-20240307"sv,
};

}  // namespace

constinit const ProviderRecord AnthropicProvider::kRecord{
    .name = "anthropic", .default_model = "claude-opus-4-5-20251101", .models = kAnthropicModels,
    .tools = true, .vision = true, .documents = true, .stop_sequences = true};

// ---- construction

namespace {

constexpr std::string_view kMessagesPath = "/v1/messages";
constexpr std::string_view kCountTokensSuffix = "/count_tokens";

}  // namespace

AnthropicProvider::AnthropicProvider(ProviderConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<AnthropicProvider>> AnthropicProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(
      config,
      {.key_header = "x-api-key",
       .key_prefix = "",
       .fixed = {{"anthropic-version", std::string(kAnthropicVersion)}, {"content-type", "application/json"}},
       .honour_custom_headers = true},
      &handle_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<AnthropicProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> AnthropicProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  return made(create(std::move(config)));
}

std::string AnthropicProvider::messages_url() const {
  if (config_.base_url) return *config_.base_url;
  return std::string(kAnthropicApiRoot) + std::string(kMessagesPath);
}

std::string AnthropicProvider::count_tokens_url() const {
  const std::string default_path = std::string(kMessagesPath) + std::string(kCountTokensSuffix);
  if (!config_.base_url) return std::string(kAnthropicApiRoot) + default_path;
  auto parsed = boost::urls::parse_uri(*config_.base_url);
  if (!parsed) return *config_.base_url + std::string(kCountTokensSuffix);  // refused by the HTTP client
  boost::urls::url url(*parsed);
  url.remove_fragment();
  if (url.encoded_path().ends_with(kMessagesPath)) {
    url.set_encoded_path(std::string(url.encoded_path()) + std::string(kCountTokensSuffix));
  } else {
    url.remove_query();
    url.set_encoded_path(default_path);
  }
  return std::string(url.buffer());
}

// ---- request mapping

namespace {

// The long-lived entry lasts an hour; the short-lived one is the service's default.
AnthropicCacheControl cache_mark(CacheControl control) {
  if (control == CacheControl::Extended) return AnthropicCacheControl{"ephemeral", "1h"};
  return AnthropicCacheControl{};
}

std::optional<AnthropicCacheControl> cache_mark_if(const std::optional<CacheControl>& control) {
  if (!control) return std::nullopt;
  return cache_mark(*control);
}

DocumentSourceAnthropic convert_document_source(const DocumentSource& source) {
  return std::visit(
      [](const auto& kind) -> DocumentSourceAnthropic {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, DocumentSource::Base64>) {
          return Base64Source{kind.media_type, kind.data};
        } else if constexpr (std::is_same_v<Kind, DocumentSource::Url>) {
          return UrlSource{kind.url};
        } else {
          return TextSource{"text/plain", kind.text};
        }
      },
      source.value);
}

std::vector<AnthropicTool> convert_tools(const std::vector<ToolDefinition>& tools) {
  std::vector<AnthropicTool> out;
  out.reserve(tools.size());
  for (const ToolDefinition& tool : tools) out.push_back({tool.name, tool.description, tool.input_schema});
  return out;
}

// The request's own system text, else the text of the first system message.
std::optional<std::string> system_text(const CompletionRequest& request) {
  if (request.system) return *request.system;
  for (const Message& message : request.messages) {
    if (message.role == Role::System) return joined_text(message.content);
  }
  return std::nullopt;
}

}  // namespace

std::optional<AnthropicContent> AnthropicProvider::convert_content(const ContentBlock& block) {
  return std::visit(
      [](const auto& kind) -> std::optional<AnthropicContent> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ContentBlock::Text>) {
          return TextBlock{kind.text, std::nullopt};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::TextCached>) {
          return TextBlock{kind.text, cache_mark(kind.cache_control)};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::Image>) {
          return ImageBlock{Base64Source{kind.media_type, kind.data}, std::nullopt};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::ImageUrl>) {
          return ImageBlock{UrlSource{kind.url}, std::nullopt};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::ToolUse>) {
          return ToolUseBlock{kind.id, kind.name, kind.input};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::ToolResult>) {
          return ToolResultBlock{kind.tool_use_id, kind.content, kind.is_error};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::Thinking>) {
          // The service checks the signature of reasoning it gets back: another service's
          // reasoning, or reasoning without a signature, can only travel as what was said.
          if (kind.signed_by(kAnthropicSigner)) {
            if (kind.redacted) return RedactedThinkingBlock{*kind.signature};
            return ThinkingBlock{kind.thinking, kind.signature};
          }
          if (kind.redacted || kind.thinking.empty()) return std::nullopt;
          return TextBlock{kind.thinking, std::nullopt};
        } else {
          static_assert(std::is_same_v<Kind, ContentBlock::Document>);
          return DocumentBlock{convert_document_source(kind.source), cache_mark_if(kind.cache_control)};
        }
      },
      block.kind());
}

AnthropicMessage AnthropicProvider::convert_message(const Message& message) {
  AnthropicMessage wire;
  wire.role = message.role == Role::Assistant ? "assistant" : "user";
  wire.content.reserve(message.content.size());
  for (const ContentBlock& block : message.content) {
    if (std::optional<AnthropicContent> content = convert_content(block)) wire.content.push_back(std::move(*content));
  }
  return wire;
}

AnthropicRequest AnthropicProvider::convert_request(const CompletionRequest& request,
                                                    std::span<const providers::RefusedField> refused) {
  AnthropicRequest wire;
  wire.model = request.model;
  for (const Message& message : request.messages) {
    if (message.role != Role::System) wire.messages.push_back(convert_message(message));
  }
  if (std::optional<std::string> text = system_text(request)) {
    if (request.system_cache_control) {
      wire.system =
          std::vector<AnthropicSystemBlock>{{"text", std::move(*text), cache_mark(*request.system_cache_control)}};
    } else {
      wire.system = std::move(*text);
    }
  }
  claude::Settings settings =
      claude::settings_for(request, kRecord.name, claude::corrected(claude::rules_for(request.model), refused));
  wire.max_tokens = settings.max_tokens.value_or(kAnthropicDefaultMaxTokens);
  wire.temperature = settings.temperature;
  wire.top_p = settings.top_p;
  wire.stop_sequences = request.stop_sequences;
  wire.stream = request.stream;
  if (request.tools) wire.tools = convert_tools(*request.tools);
  if (settings.thinking_type) {
    wire.thinking = AnthropicThinking{std::move(*settings.thinking_type), settings.budget_tokens};
  }
  AnthropicOutputConfig output;
  output.effort = std::move(settings.effort);
  // The service takes the schema alone; name, description and strictness have no place on it.
  if (const auto& format = request.response_format;
      format && format->format_type == StructuredOutput::Type::JsonSchema && format->json_schema) {
    output.format = AnthropicOutputFormat{"json_schema", format->json_schema->schema};
  }
  if (output.effort || output.format) wire.output_config = std::move(output);
  return wire;
}

std::string AnthropicProvider::request_body(const CompletionRequest& request, bool streaming,
                                            std::span<const providers::RefusedField> refused) {
  AnthropicRequest wire = convert_request(request, refused);
  wire.stream = streaming;
  return json::write(wire);
}

std::string AnthropicProvider::token_count_body(const TokenCountRequest& request) {
  AnthropicTokenCountRequest wire;
  wire.model = request.model;
  wire.messages.reserve(request.messages.size());
  for (const Message& message : request.messages) wire.messages.push_back(convert_message(message));
  if (request.system) wire.system = *request.system;
  if (request.tools) wire.tools = convert_tools(*request.tools);
  return json::write(wire);
}

// ---- response mapping

StopReason AnthropicProvider::parse_stop_reason(std::string_view text) {
  if (text == "max_tokens" || text == "model_context_window_exceeded") return StopReason::MaxTokens;
  if (text == "tool_use") return StopReason::ToolUse;
  if (text == "stop_sequence") return StopReason::StopSequence;
  if (text == "refusal") return StopReason::ContentFilter;
  if (text == "pause_turn") return StopReason::PauseTurn;
  return StopReason::EndTurn;
}

ContentBlock AnthropicProvider::convert_response_content(AnthropicContent block) {
  return std::visit(
      [](auto& kind) -> ContentBlock {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, TextBlock>) {
          return ContentBlock::text(std::move(kind.text));
        } else if constexpr (std::is_same_v<Kind, ImageBlock>) {
          if (auto* url = std::get_if<UrlSource>(&kind.source)) return ContentBlock::image_url(std::move(url->url));
          auto& data = std::get<Base64Source>(kind.source);
          return ContentBlock::image(std::move(data.media_type), std::move(data.data));
        } else if constexpr (std::is_same_v<Kind, DocumentBlock>) {
          DocumentSource source;
          if (auto* base64 = std::get_if<Base64Source>(&kind.source)) {
            source.value = DocumentSource::Base64{std::move(base64->media_type), std::move(base64->data)};
          } else if (auto* url = std::get_if<UrlSource>(&kind.source)) {
            source.value = DocumentSource::Url{std::move(url->url)};
          } else {
            source.value = DocumentSource::Opaque{std::move(std::get<TextSource>(kind.source).data)};
          }
          return ContentBlock::Document{std::move(source), std::nullopt};
        } else if constexpr (std::is_same_v<Kind, ToolUseBlock>) {
          return ContentBlock::tool_use(std::move(kind.id), std::move(kind.name), std::move(kind.input));
        } else if constexpr (std::is_same_v<Kind, ToolResultBlock>) {
          return ContentBlock::tool_result(std::move(kind.tool_use_id), std::move(kind.content), kind.is_error);
        } else if constexpr (std::is_same_v<Kind, ThinkingBlock>) {
          return ContentBlock::Thinking{std::move(kind.thinking), std::move(kind.signature), false,
                                        std::string(kAnthropicSigner)};
        } else {
          static_assert(std::is_same_v<Kind, RedactedThinkingBlock>);
          return ContentBlock::Thinking{"", std::move(kind.data), true, std::string(kAnthropicSigner)};
        }
      },
      static_cast<AnthropicContent::variant&>(block));
}

Result<CompletionResponse> AnthropicProvider::decode_response(std::string_view body) {
  Result<AnthropicResponse> reply = json::read<AnthropicResponse>(body);
  if (!reply) return std::move(reply).error();
  CompletionResponse response;
  response.id = std::move(reply->id);
  response.model = std::move(reply->model);
  response.content.reserve(reply->content.size());
  for (AnthropicReplyBlock& block : reply->content) {
    if (block.content) response.content.push_back(convert_response_content(std::move(*block.content)));
  }
  response.stop_reason = parse_stop_reason(reply->stop_reason);
  response.stop_details = std::move(reply->stop_details);
  response.usage = usage_of(reply->usage);
  return response;
}

Result<TokenCountResult> AnthropicProvider::decode_token_count(std::string_view body) {
  Result<AnthropicTokenCountResponse> reply = json::read<AnthropicTokenCountResponse>(body);
  if (!reply) return std::move(reply).error();
  return TokenCountResult{reply->input_tokens};
}

// ---- error mapping

Error AnthropicProvider::error_from_service(const std::optional<std::string>& type, std::string message,
                                            const http::ResponseHead* head) {
  if (type) {
    if (*type == "not_found_error") return Error::model_not_found(std::move(message));
    if (*type == "rate_limit_error") {
      return Error::rate_limited(std::move(message), head ? providers::retry_after(head->headers()) : std::nullopt);
    }
    if (*type == "overloaded_error") {
      // Overload has its own status (529); without a server status, the standard one.
      return Error::server(head && head->status() >= 500 ? head->status() : 503, std::move(message));
    }
    if (*type == "authentication_error") return Error::authentication(std::move(message));
    if (*type == "invalid_request_error" || *type == "request_too_large") {
      return Error::invalid_request(std::move(message));
    }
    // Nothing a retry mends: the account's credit or billing must change first.
    if (*type == "billing_error") return Error::other("Anthropic billing error: " + message);
  }
  if (!head) return Error::stream(std::move(message));
  Error otherwise = Error::server(head->status(), message);
  return providers::error_from_status(*head, std::move(message), std::move(otherwise));
}

Error AnthropicProvider::handle_error_response(const http::ResponseHead& head, std::string_view body) {
  Result<AnthropicErrorResponse> parsed = json::read<AnthropicErrorResponse>(body);
  if (!parsed) return error_from_service(std::nullopt, "Unknown error", &head);
  return error_from_service(parsed->error.type, std::move(parsed->error.message), &head);
}

// ---- calls

// A refusal of a setting the model's rules choose is corrected once
// (providers/refusal_corrections.hpp).
Task<Result<CompletionResponse>> AnthropicProvider::complete_checked(CompletionRequest request) const {
  std::string model = request.model;
  auto send = [this, request = std::move(request)] {
    return engine_.post<CompletionResponse>(messages_url(), request_body(request, false, refusals_.of(request.model)),
                                            &decode_response);
  };
  return providers::send_correcting<CompletionResponse>(refusals_, std::move(model), kRecord.name,
                                                        &claude::correctable, std::move(send));
}

Task<Result<CompletionStream>> AnthropicProvider::complete_stream_checked(CompletionRequest request) const {
  std::string model = request.model;
  auto send = [this, request = std::move(request)] {
    http::HttpRequest post =
        providers::Engine::json_post(messages_url(), request_body(request, true, refusals_.of(request.model)));
    return engine_.stream(std::move(post), anthropic::EventDecoder{});
  };
  return providers::send_correcting<CompletionStream>(refusals_, std::move(model), kRecord.name,
                                                      &claude::correctable, std::move(send));
}

Task<Result<TokenCountResult>> AnthropicProvider::count_tokens(TokenCountRequest request) const {
  std::string url = count_tokens_url();
  std::string body = token_count_body(request);
  co_return co_await engine_.post<TokenCountResult>(std::move(url), std::move(body), &decode_token_count);
}

}  // namespace vantor
