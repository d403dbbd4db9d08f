// The Anthropic Messages API wire records: the completion and token-count request bodies, the
// reply, the token-count reply and the error body, and the usage counts, which the reply and the
// stream's events carry alike; with the stop reasons and the error table, which the reply and the
// stream read alike. The stream's other events are read by records of their own
// (providers/chat/anthropic_stream.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/response.hpp"
#include "http/http_client.hpp"
#include "json/declare.hpp"
#include "json/loose.hpp"
#include "json/traits.hpp"

namespace vantor::anthropic_wire {

// ---- content blocks (written in requests, read in replies)

struct AnthropicCacheControl {
  std::string type = "ephemeral";  // the only kind the service knows
  std::optional<std::string> ttl;  // "1h" for the long-lived entry; none: the five-minute default
};
VANTOR_JSON_RECORD(AnthropicCacheControl, (type, ttl))

struct Base64Source {
  std::string media_type;
  std::string data;
};
VANTOR_JSON_RECORD(Base64Source, (media_type, data))

struct UrlSource {
  std::string url;
};
VANTOR_JSON_RECORD(UrlSource, (url))

// A plain-text document: its text travels as "data" with media type "text/plain".
struct TextSource {
  std::string media_type = "text/plain";
  std::string data;
};
VANTOR_JSON_RECORD(TextSource, (media_type, data))

struct ImageSource : std::variant<Base64Source, UrlSource> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(ImageSource, "type", "base64", "url")

struct DocumentSourceAnthropic : std::variant<Base64Source, UrlSource, TextSource> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(DocumentSourceAnthropic, "type", "base64", "url", "text")

struct TextBlock {
  std::string text;
  std::optional<AnthropicCacheControl> cache_control;
};
VANTOR_JSON_RECORD(TextBlock, (text, cache_control))

struct ImageBlock {
  ImageSource source;
  std::optional<AnthropicCacheControl> cache_control;
};
VANTOR_JSON_RECORD(ImageBlock, (source, cache_control))

struct DocumentBlock {
  DocumentSourceAnthropic source;
  std::optional<AnthropicCacheControl> cache_control;
};
VANTOR_JSON_RECORD(DocumentBlock, (source, cache_control))

struct ToolUseBlock {
  std::string id;
  std::string name;
  nlohmann::json input;  // any JSON value
};
VANTOR_JSON_RECORD(ToolUseBlock, (id, name, input))

struct ToolResultBlock {
  std::string tool_use_id;
  std::string content;
  bool is_error = false;  // always written
};
VANTOR_JSON_RECORD(ToolResultBlock, (tool_use_id, content, is_error), default_when_missing("is_error"))

// The signature proves the reasoning unaltered: the service refuses a later turn whose thinking
// block comes back without it, or changed.
struct ThinkingBlock {
  std::string thinking;
  std::optional<std::string> signature;
};
VANTOR_JSON_RECORD(ThinkingBlock, (thinking, signature))

// Reasoning the service flagged and sent encrypted; it goes back as it came.
struct RedactedThinkingBlock {
  std::string data;
};
VANTOR_JSON_RECORD(RedactedThinkingBlock, (data))

struct AnthropicContent : std::variant<TextBlock, ImageBlock, DocumentBlock, ToolUseBlock, ToolResultBlock,
                                       ThinkingBlock, RedactedThinkingBlock> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(AnthropicContent, "type", "text", "image", "document", "tool_use", "tool_result", "thinking",
                   "redacted_thinking")

// ---- requests

struct AnthropicMessage {
  std::string role;  // "user" or "assistant"
  std::vector<AnthropicContent> content;
};
VANTOR_JSON_RECORD(AnthropicMessage, (role, content))

struct AnthropicSystemBlock {
  std::string type = "text";
  std::string text;
  std::optional<AnthropicCacheControl> cache_control;
};
VANTOR_JSON_RECORD(AnthropicSystemBlock, (type, text, cache_control))

// A plain string, or blocks when the prompt carries a cache breakpoint.
struct AnthropicSystemPrompt : std::variant<std::string, std::vector<AnthropicSystemBlock>> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(AnthropicSystemPrompt)

struct AnthropicTool {
  std::string name;
  std::string description;
  nlohmann::json input_schema;
};
VANTOR_JSON_RECORD(AnthropicTool, (name, description, input_schema))

struct AnthropicThinking {
  std::string type;  // "enabled" (with a budget), "adaptive", "disabled" or "between_tools"
  std::optional<std::uint32_t> budget_tokens;
  std::optional<std::string> display;  // "summarized": the thinking text comes back
};
VANTOR_JSON_RECORD(AnthropicThinking, (type, budget_tokens, display))

// Structured output: the JSON schema the answer must follow.
struct AnthropicOutputFormat {
  std::string type = "json_schema";
  nlohmann::json schema;
};
VANTOR_JSON_RECORD(AnthropicOutputFormat, (type, schema))

// How much effort the answer may take (with adaptive thinking) and the format it must follow.
struct AnthropicOutputConfig {
  std::optional<std::string> effort;
  std::optional<AnthropicOutputFormat> format;
};
VANTOR_JSON_RECORD(AnthropicOutputConfig, (effort, format))

struct AnthropicRequest {
  std::string model;
  std::vector<AnthropicMessage> messages;
  std::optional<AnthropicSystemPrompt> system;
  std::uint32_t max_tokens = 0;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop_sequences;
  bool stream = false;
  std::optional<std::vector<AnthropicTool>> tools;
  std::optional<AnthropicThinking> thinking;
  std::optional<AnthropicOutputConfig> output_config;
};
VANTOR_JSON_RECORD(AnthropicRequest, (model, messages, system, max_tokens, temperature, top_p, stop_sequences, stream,
                                      tools, thinking, output_config))

struct AnthropicTokenCountRequest {
  std::string model;
  std::vector<AnthropicMessage> messages;
  std::optional<AnthropicSystemPrompt> system;
  std::optional<std::vector<AnthropicTool>> tools;
};
VANTOR_JSON_RECORD(AnthropicTokenCountRequest, (model, messages, system, tools))

// ---- replies

// One block of a reply. The service adds block kinds over time (server tool calls and their
// results); a block whose "type" this system has no kind for is read past and
// left empty, so one new kind does not make the whole answer unreadable. A block of a known
// kind must still read in full.
struct AnthropicReplyBlock {
  std::optional<AnthropicContent> content;  // none: a kind this system does not have
};

// Counts are Loose: one that is not a non-negative whole number (negative, 2.5, text) is left out
// rather than costing the whole reply or event, as a missing one is.
struct AnthropicUsage {
  json::Loose<std::uint64_t> input_tokens;
  json::Loose<std::uint64_t> output_tokens;
  json::Loose<std::uint64_t> cache_creation_input_tokens;
  json::Loose<std::uint64_t> cache_read_input_tokens;
};
VANTOR_JSON_RECORD(AnthropicUsage, (input_tokens, output_tokens, cache_creation_input_tokens, cache_read_input_tokens),
                   default_when_missing("input_tokens"), default_when_missing("output_tokens"),
                   default_when_missing("cache_creation_input_tokens"),
                   default_when_missing("cache_read_input_tokens"))

// The counts as Usage: one left out is 0, one beyond 32 bits is clamped.
Usage usage_of(const AnthropicUsage& usage);

struct AnthropicResponse {
  std::string id;
  std::string model;
  std::vector<AnthropicReplyBlock> content;
  std::string stop_reason;
  std::optional<nlohmann::json> stop_details;  // a refusal's category and explanation
  AnthropicUsage usage;
};
VANTOR_JSON_RECORD(AnthropicResponse, (id, model, content, stop_reason, stop_details, usage))

struct AnthropicError {
  std::optional<std::string> type;
  std::string message;
};
VANTOR_JSON_RECORD(AnthropicError, (type, message))

struct AnthropicErrorResponse {
  AnthropicError error;
};
VANTOR_JSON_RECORD(AnthropicErrorResponse, (error))

struct AnthropicTokenCountResponse {
  std::uint32_t input_tokens = 0;
};
VANTOR_JSON_RECORD(AnthropicTokenCountResponse, (input_tokens))

// ---- stop reasons and errors, of replies and stream events alike

// "max_tokens" and "model_context_window_exceeded" MaxTokens, "refusal" ContentFilter,
// "pause_turn" PauseTurn, "tool_use", "stop_sequence"; anything else ends the turn.
StopReason parse_stop_reason(std::string_view text);

// The service's error type and message as an Error. `head` is the reply's head, or null for an
// error event inside a stream, where an unknown type is a stream error.
Error error_from_service(const std::optional<std::string>& type, std::string message, const http::ResponseHead* head);

}  // namespace vantor::anthropic_wire

namespace vantor::json {

template <>
struct Codec<anthropic_wire::AnthropicReplyBlock> {
  static void read(Parser& parser, anthropic_wire::AnthropicReplyBlock& out);
  static void write(std::string& out, const anthropic_wire::AnthropicReplyBlock& block);
};

}  // namespace vantor::json
