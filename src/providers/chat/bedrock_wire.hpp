// The Bedrock Runtime wire records: the Converse request and reply (also the body of
// ConverseStream), the events of a ConverseStream reply, the error body, and the Qwen-form JSON
// that the InvokeModel operations carry for the models routed there; with the stop reasons, the
// counts and the error table, which replies and stream events read alike.
//
// Converse content blocks are unions keyed by their one member ({"text": ...}, {"image": ...}):
// they are records whose members are all optional, exactly one of them set, so a block kind the
// service adds later (citations, say) is an unknown key, read past and left empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/response.hpp"
#include "http/http_client.hpp"
#include "json/declare.hpp"

namespace vantor::bedrock_wire {

// ---- Converse request

// A blob travels in JSON as its base64 text.
struct BedrockBytesSource {
  std::string bytes;
};
VANTOR_JSON_RECORD(BedrockBytesSource, (bytes))

struct BedrockImage {
  std::string format;  // gif, jpeg, png, webp
  BedrockBytesSource source;
};
VANTOR_JSON_RECORD(BedrockImage, (format, source))

struct BedrockDocument {
  std::string format;  // html, txt, docx, pdf
  std::string name;    // unique within a request
  BedrockBytesSource source;
};
VANTOR_JSON_RECORD(BedrockDocument, (format, name, source))

struct BedrockToolUse {
  std::string tool_use_id;
  std::string name;
  nlohmann::json input;
};
VANTOR_JSON_RECORD(BedrockToolUse, (tool_use_id, name, input), key("tool_use_id", "toolUseId"))

struct BedrockToolResultContent {
  std::string text;
};
VANTOR_JSON_RECORD(BedrockToolResultContent, (text))

struct BedrockToolResult {
  std::string tool_use_id;
  std::vector<BedrockToolResultContent> content;
  std::string status;  // "success" or "error"
};
VANTOR_JSON_RECORD(BedrockToolResult, (tool_use_id, content, status), key("tool_use_id", "toolUseId"))

// A model's reasoning; the signature proves it unaltered and must come back with it.
struct BedrockReasoningText {
  std::string text;
  std::optional<std::string> signature;
};
VANTOR_JSON_RECORD(BedrockReasoningText, (text, signature))

// Reasoning text, or reasoning the model provider encrypted (base64).
struct BedrockReasoningContent {
  std::optional<BedrockReasoningText> reasoning_text;
  std::optional<std::string> redacted_content;
};
VANTOR_JSON_RECORD(BedrockReasoningContent, (reasoning_text, redacted_content), key("reasoning_text", "reasoningText"),
                   key("redacted_content", "redactedContent"))

struct BedrockContentBlock {
  std::optional<std::string> text;
  std::optional<BedrockImage> image;
  std::optional<BedrockDocument> document;
  std::optional<BedrockToolUse> tool_use;
  std::optional<BedrockToolResult> tool_result;
  std::optional<BedrockReasoningContent> reasoning_content;
};
VANTOR_JSON_RECORD(BedrockContentBlock, (text, image, document, tool_use, tool_result, reasoning_content),
                   key("tool_use", "toolUse"), key("tool_result", "toolResult"),
                   key("reasoning_content", "reasoningContent"))

struct BedrockMessage {
  std::string role;  // "user" or "assistant"
  std::vector<BedrockContentBlock> content;
};
VANTOR_JSON_RECORD(BedrockMessage, (role, content))

struct BedrockSystemBlock {
  std::string text;
};
VANTOR_JSON_RECORD(BedrockSystemBlock, (text))

struct BedrockInferenceConfig {
  std::optional<std::int32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop_sequences;
};
VANTOR_JSON_RECORD(BedrockInferenceConfig, (max_tokens, temperature, top_p, stop_sequences),
                   key("max_tokens", "maxTokens"), key("top_p", "topP"), key("stop_sequences", "stopSequences"))

struct BedrockToolInputSchema {
  nlohmann::json json;
};
VANTOR_JSON_RECORD(BedrockToolInputSchema, (json))

struct BedrockToolSpec {
  std::string name;
  std::optional<std::string> description;  // the service refuses an empty one
  BedrockToolInputSchema input_schema;
};
VANTOR_JSON_RECORD(BedrockToolSpec, (name, description, input_schema), key("input_schema", "inputSchema"))

struct BedrockTool {
  BedrockToolSpec tool_spec;
};
VANTOR_JSON_RECORD(BedrockTool, (tool_spec), key("tool_spec", "toolSpec"))

struct BedrockToolConfig {
  std::vector<BedrockTool> tools;
};
VANTOR_JSON_RECORD(BedrockToolConfig, (tools))

// Claude's reasoning setting, carried to the model as it is.
struct BedrockClaudeThinking {
  std::string type;  // "enabled" (with a budget), "adaptive", "disabled" or "between_tools"
  std::optional<std::uint32_t> budget_tokens;
  std::optional<std::string> display;  // "summarized": the thinking text comes back
};
VANTOR_JSON_RECORD(BedrockClaudeThinking, (type, budget_tokens, display))

// Claude's effort, beside adaptive thinking.
struct BedrockClaudeOutputConfig {
  std::string effort;
};
VANTOR_JSON_RECORD(BedrockClaudeOutputConfig, (effort))

// The model's own request fields that Converse passes through, in the model's own names.
struct BedrockModelFields {
  std::optional<BedrockClaudeThinking> thinking;
  std::optional<BedrockClaudeOutputConfig> output_config;
  std::optional<std::string> reasoning_effort;  // gpt-oss's, as on OpenAI's chat completions
};
VANTOR_JSON_RECORD(BedrockModelFields, (thinking, output_config, reasoning_effort))

// The body of Converse and ConverseStream; the model id travels in the path.
struct BedrockConverseRequest {
  std::vector<BedrockMessage> messages;
  std::optional<std::vector<BedrockSystemBlock>> system;
  std::optional<BedrockInferenceConfig> inference_config;
  std::optional<BedrockToolConfig> tool_config;
  std::optional<BedrockModelFields> additional_model_request_fields;
};
VANTOR_JSON_RECORD(BedrockConverseRequest, (messages, system, inference_config, tool_config,
                                            additional_model_request_fields),
                   key("inference_config", "inferenceConfig"), key("tool_config", "toolConfig"),
                   key("additional_model_request_fields", "additionalModelRequestFields"))

// ---- Converse reply

// Text, tool-use and reasoning blocks have a core form; citations and the rest are read past.
struct BedrockReplyBlock {
  std::optional<std::string> text;
  std::optional<BedrockToolUse> tool_use;
  std::optional<BedrockReasoningContent> reasoning_content;
};
VANTOR_JSON_RECORD(BedrockReplyBlock, (text, tool_use, reasoning_content), key("tool_use", "toolUse"),
                   key("reasoning_content", "reasoningContent"))

struct BedrockReplyMessage {
  std::vector<BedrockReplyBlock> content;
};
VANTOR_JSON_RECORD(BedrockReplyMessage, (content))

struct BedrockConverseOutput {
  std::optional<BedrockReplyMessage> message;
};
VANTOR_JSON_RECORD(BedrockConverseOutput, (message))

struct BedrockTokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_input_tokens = 0;
  std::uint32_t cache_write_input_tokens = 0;
};
VANTOR_JSON_RECORD(BedrockTokenUsage, (input_tokens, output_tokens, cache_read_input_tokens, cache_write_input_tokens),
                   key("input_tokens", "inputTokens"), key("output_tokens", "outputTokens"),
                   key("cache_read_input_tokens", "cacheReadInputTokens"),
                   key("cache_write_input_tokens", "cacheWriteInputTokens"),
                   default_when_missing("cache_read_input_tokens"), default_when_missing("cache_write_input_tokens"))

struct BedrockConverseResponse {
  std::optional<BedrockConverseOutput> output;
  std::string stop_reason;
  std::optional<BedrockTokenUsage> usage;
};
VANTOR_JSON_RECORD(BedrockConverseResponse, (output, stop_reason, usage), key("stop_reason", "stopReason"))

// The body of an error reply and of an exception event: the service writes "message" or "Message".
struct BedrockErrorBody {
  std::optional<std::string> message;
  std::optional<std::string> message_capitalized;
  std::optional<std::string> type;  // "__type", when the error type header is missing
};
VANTOR_JSON_RECORD(BedrockErrorBody, (message, message_capitalized, type), key("message_capitalized", "Message"),
                   key("type", "__type"))

// ---- ConverseStream events (the payload of each event message, by its ":event-type")

struct BedrockToolUseStart {
  std::string tool_use_id;
  std::string name;
};
VANTOR_JSON_RECORD(BedrockToolUseStart, (tool_use_id, name), key("tool_use_id", "toolUseId"))

struct BedrockBlockStart {
  std::optional<BedrockToolUseStart> tool_use;
};
VANTOR_JSON_RECORD(BedrockBlockStart, (tool_use), key("tool_use", "toolUse"))

struct BedrockContentBlockStartEvent {
  std::uint32_t content_block_index = 0;
  std::optional<BedrockBlockStart> start;
};
VANTOR_JSON_RECORD(BedrockContentBlockStartEvent, (content_block_index, start),
                   key("content_block_index", "contentBlockIndex"))

struct BedrockToolUseDelta {
  std::string input;  // a piece of the tool input's JSON text
};
VANTOR_JSON_RECORD(BedrockToolUseDelta, (input))

// A piece of reasoning: its text, its signature, or encrypted reasoning (each on its own).
struct BedrockReasoningDelta {
  std::optional<std::string> text;
  std::optional<std::string> signature;
  std::optional<std::string> redacted_content;
};
VANTOR_JSON_RECORD(BedrockReasoningDelta, (text, signature, redacted_content), key("redacted_content", "redactedContent"))

struct BedrockBlockDelta {
  std::optional<std::string> text;
  std::optional<BedrockToolUseDelta> tool_use;
  std::optional<BedrockReasoningDelta> reasoning_content;
};
VANTOR_JSON_RECORD(BedrockBlockDelta, (text, tool_use, reasoning_content), key("tool_use", "toolUse"),
                   key("reasoning_content", "reasoningContent"))

struct BedrockContentBlockDeltaEvent {
  std::uint32_t content_block_index = 0;
  std::optional<BedrockBlockDelta> delta;
};
VANTOR_JSON_RECORD(BedrockContentBlockDeltaEvent, (content_block_index, delta),
                   key("content_block_index", "contentBlockIndex"))

struct BedrockMessageStopEvent {
  std::string stop_reason;
};
VANTOR_JSON_RECORD(BedrockMessageStopEvent, (stop_reason), key("stop_reason", "stopReason"))

struct BedrockMetadataEvent {
  std::optional<BedrockTokenUsage> usage;
};
VANTOR_JSON_RECORD(BedrockMetadataEvent, (usage))

// ---- InvokeModelWithResponseStream: each "chunk" event carries the model's JSON in base64

struct BedrockPayloadPart {
  std::string bytes;
};
VANTOR_JSON_RECORD(BedrockPayloadPart, (bytes))

// ---- the Qwen form of InvokeModel (a chat-completions shape)

struct QwenMessage {
  std::string role;
  std::string content;
};
VANTOR_JSON_RECORD(QwenMessage, (role, content))

struct QwenRequest {
  std::vector<QwenMessage> messages;
  std::uint32_t max_tokens = 0;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
};
VANTOR_JSON_RECORD(QwenRequest, (messages, max_tokens, temperature, top_p, stop))

struct QwenResponseMessage {
  std::string content;
};
VANTOR_JSON_RECORD(QwenResponseMessage, (content))

struct QwenChoice {
  QwenResponseMessage message;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(QwenChoice, (message, finish_reason))

struct QwenUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
};
VANTOR_JSON_RECORD(QwenUsage, (prompt_tokens, completion_tokens))

struct QwenResponse {
  std::optional<std::string> id;
  std::vector<QwenChoice> choices;
  QwenUsage usage;
};
VANTOR_JSON_RECORD(QwenResponse, (id, choices, usage))

struct QwenStreamDelta {
  std::optional<std::string> content;
};
VANTOR_JSON_RECORD(QwenStreamDelta, (content))

struct QwenStreamChoice {
  std::optional<QwenStreamDelta> delta;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(QwenStreamChoice, (delta, finish_reason))

struct QwenStreamEvent {
  std::optional<std::vector<QwenStreamChoice>> choices;
};
VANTOR_JSON_RECORD(QwenStreamEvent, (choices))

// ---- stop reasons, counts and errors, of replies and stream events alike

StopReason parse_stop_reason(std::string_view text);
// The counts, with the cache writes and reads.
Usage usage_from(const BedrockTokenUsage& usage);

// The one table, for replies and for exception events of streams (`head` null, `prefix` then
// "Stream error").
Error error_from_service(std::string_view prefix, std::string_view type, std::string_view message,
                         const http::ResponseHead* head);

}  // namespace vantor::bedrock_wire
