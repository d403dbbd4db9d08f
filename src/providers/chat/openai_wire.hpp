// The OpenAI chat-completions and embeddings wire records. The OpenAI provider and the
// OpenAI-compatible provider speak the same protocol and share them; the compatible provider
// simply never fills the fields its services do not take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/declare.hpp"

namespace vantor::openai_wire {

// ---- request

struct OpenAITextPart {
  std::string text;
};
VANTOR_JSON_RECORD(OpenAITextPart, (text))

struct OpenAIImageUrl {
  std::string url;
  std::optional<std::string> detail;
};
VANTOR_JSON_RECORD(OpenAIImageUrl, (url, detail))

struct OpenAIImagePart {
  OpenAIImageUrl image_url;
};
VANTOR_JSON_RECORD(OpenAIImagePart, (image_url))

struct OpenAIContentPart : std::variant<OpenAITextPart, OpenAIImagePart> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(OpenAIContentPart, "type", "text", "image_url")

// A plain text or a list of parts, written without a wrapper.
struct OpenAIContent : std::variant<std::string, std::vector<OpenAIContentPart>> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(OpenAIContent)

struct OpenAIFunctionCall {
  std::string name;
  std::string arguments;  // JSON text
};
VANTOR_JSON_RECORD(OpenAIFunctionCall, (name, arguments))

// Written inside assistant messages and read back from replies.
struct OpenAIToolCall {
  std::string id;
  std::string type;
  OpenAIFunctionCall function;
};
VANTOR_JSON_RECORD(OpenAIToolCall, (id, type, function))

struct OpenAIMessage {
  std::string role;
  std::optional<OpenAIContent> content;
  std::optional<std::vector<OpenAIToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
};
VANTOR_JSON_RECORD(OpenAIMessage, (role, content, tool_calls, tool_call_id))

struct OpenAIFunctionDef {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json parameters;
};
VANTOR_JSON_RECORD(OpenAIFunctionDef, (name, description, parameters))

struct OpenAITool {
  std::string type;
  OpenAIFunctionDef function;
};
VANTOR_JSON_RECORD(OpenAITool, (type, function))

struct OpenAIStreamOptions {
  bool include_usage = true;
};
VANTOR_JSON_RECORD(OpenAIStreamOptions, (include_usage))

struct OpenAIPrediction {
  std::string type;
  std::string content;
};
VANTOR_JSON_RECORD(OpenAIPrediction, (type, content))

struct OpenAIJsonSchema {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json schema;
  std::optional<bool> strict;
};
VANTOR_JSON_RECORD(OpenAIJsonSchema, (name, description, schema, strict))

struct OpenAIJsonObjectFormat {};
VANTOR_JSON_RECORD(OpenAIJsonObjectFormat, ())

struct OpenAIJsonSchemaFormat {
  OpenAIJsonSchema json_schema;
};
VANTOR_JSON_RECORD(OpenAIJsonSchemaFormat, (json_schema))

struct OpenAITextFormat {};
VANTOR_JSON_RECORD(OpenAITextFormat, ())

struct OpenAIResponseFormat : std::variant<OpenAIJsonObjectFormat, OpenAIJsonSchemaFormat, OpenAITextFormat> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(OpenAIResponseFormat, "type", "json_object", "json_schema", "text")

struct OpenAIRequest {
  std::string model;
  std::vector<OpenAIMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::uint32_t> max_completion_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  bool stream = false;
  std::optional<std::vector<OpenAITool>> tools;
  std::optional<OpenAIStreamOptions> stream_options;
  std::optional<OpenAIResponseFormat> response_format;
  std::optional<OpenAIPrediction> prediction;
  std::optional<std::string> reasoning_effort;
};
VANTOR_JSON_RECORD(OpenAIRequest, (model, messages, max_tokens, max_completion_tokens, temperature, top_p, stop,
                                   stream, tools, stream_options, response_format, prediction, reasoning_effort))

// ---- reply

struct OpenAIUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
};
VANTOR_JSON_RECORD(OpenAIUsage, (prompt_tokens, completion_tokens))

struct OpenAIResponseMessage {
  std::optional<std::string> content;
  std::optional<std::vector<OpenAIToolCall>> tool_calls;
};
VANTOR_JSON_RECORD(OpenAIResponseMessage, (content, tool_calls))

struct OpenAIChoice {
  OpenAIResponseMessage message;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(OpenAIChoice, (message, finish_reason))

struct OpenAIResponse {
  std::string id;
  std::string model;
  std::vector<OpenAIChoice> choices;
  std::optional<OpenAIUsage> usage;
};
VANTOR_JSON_RECORD(OpenAIResponse, (id, model, choices, usage))

// Services put the specific reason in "code" ("invalid_api_key", "rate_limit_exceeded") and a
// generic class in "type"; some compatible servers send numeric codes, hence a free value.
struct OpenAIError {
  std::optional<std::string> type;
  std::string message;
  std::optional<nlohmann::json> code;
};
VANTOR_JSON_RECORD(OpenAIError, (type, message, code), default_when_missing("code"))

struct OpenAIErrorResponse {
  OpenAIError error;
};
VANTOR_JSON_RECORD(OpenAIErrorResponse, (error))

// ---- stream chunks

struct OpenAIStreamFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};
VANTOR_JSON_RECORD(OpenAIStreamFunction, (name, arguments))

struct OpenAIStreamToolCall {
  std::optional<std::uint64_t> index;
  std::optional<std::string> id;
  std::optional<OpenAIStreamFunction> function;
};
VANTOR_JSON_RECORD(OpenAIStreamToolCall, (index, id, function))

struct OpenAIStreamDelta {
  std::optional<std::string> content;
  std::optional<std::vector<OpenAIStreamToolCall>> tool_calls;
};
VANTOR_JSON_RECORD(OpenAIStreamDelta, (content, tool_calls))

struct OpenAIStreamChoice {
  OpenAIStreamDelta delta;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(OpenAIStreamChoice, (delta, finish_reason))

struct OpenAIStreamResponse {
  std::vector<OpenAIStreamChoice> choices;
  std::optional<OpenAIUsage> usage;
  // A server that fails mid-generation may send a chunk carrying an error object.
  std::optional<nlohmann::json> error;
};
VANTOR_JSON_RECORD(OpenAIStreamResponse, (choices, usage, error), default_when_missing("error"))

// ---- embeddings

enum class OpenAIEncodingFormat { Float, Base64 };
VANTOR_JSON_ENUM(OpenAIEncodingFormat, (Float, "float"), (Base64, "base64"))

struct OpenAIEmbeddingInput : std::variant<std::string, std::vector<std::string>> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(OpenAIEmbeddingInput)

struct OpenAIEmbeddingRequest {
  std::string model;
  OpenAIEmbeddingInput input;
  std::optional<std::uint64_t> dimensions;
  std::optional<OpenAIEncodingFormat> encoding_format;
};
VANTOR_JSON_RECORD(OpenAIEmbeddingRequest, (model, input, dimensions, encoding_format))

// A "float" reply lists the numbers; a "base64" reply sends the vector's little-endian 32-bit
// floats as base64 text.
struct OpenAIEmbeddingValues : std::variant<std::vector<float>, std::string> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(OpenAIEmbeddingValues)

struct OpenAIEmbeddingData {
  std::uint64_t index = 0;
  OpenAIEmbeddingValues embedding;
};
VANTOR_JSON_RECORD(OpenAIEmbeddingData, (index, embedding))

struct OpenAIEmbeddingUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t total_tokens = 0;
};
VANTOR_JSON_RECORD(OpenAIEmbeddingUsage, (prompt_tokens, total_tokens))

struct OpenAIEmbeddingResponse {
  std::string model;
  std::vector<OpenAIEmbeddingData> data;
  OpenAIEmbeddingUsage usage;
};
VANTOR_JSON_RECORD(OpenAIEmbeddingResponse, (model, data, usage))

// The type set the shared request and reply conversions work with.
struct Types {
  using Message = OpenAIMessage;
  using Content = OpenAIContent;
  using ContentPart = OpenAIContentPart;
  using TextPart = OpenAITextPart;
  using ImagePart = OpenAIImagePart;
  using ImageUrl = OpenAIImageUrl;
  using ToolCall = OpenAIToolCall;
  using FunctionCall = OpenAIFunctionCall;
  using Tool = OpenAITool;
  using FunctionDef = OpenAIFunctionDef;
  using ResponseFormat = OpenAIResponseFormat;
  using JsonObjectFormat = OpenAIJsonObjectFormat;
  using JsonSchemaFormat = OpenAIJsonSchemaFormat;
  using TextFormat = OpenAITextFormat;
  using JsonSchema = OpenAIJsonSchema;
};

}  // namespace vantor::openai_wire
