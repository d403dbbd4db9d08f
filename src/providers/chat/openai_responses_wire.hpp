// The wire records of OpenAI's Responses API (POST /v1/responses): the request with its input
// items and function tools, the reply's output items, and the events of its stream. Only what the
// core request and response can hold is declared; unknown members and items are passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/declare.hpp"
#include "providers/chat/openai_wire.hpp"

namespace vantor::openai_responses_wire {

// ---- input items

struct InputText {
  std::string text;
};
VANTOR_JSON_RECORD(InputText, (text))

// An image by URL or as a data URL; the service asks for a detail level with every image.
struct InputImage {
  std::string image_url;
  std::string detail = "auto";
};
VANTOR_JSON_RECORD(InputImage, (image_url, detail))

// A document by its data (a data URL with a file name) or by the service's file id.
struct InputFile {
  std::optional<std::string> filename;
  std::optional<std::string> file_data;
  std::optional<std::string> file_id;
};
VANTOR_JSON_RECORD(InputFile, (filename, file_data, file_id))

struct InputPart : std::variant<InputText, InputImage, InputFile> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(InputPart, "type", "input_text", "input_image", "input_file")

// A plain text or a list of parts, written without a wrapper.
struct MessageContent : std::variant<std::string, std::vector<InputPart>> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(MessageContent)

// A message of the conversation. An assistant message's "phase" (commentary or final answer)
// goes back as it came: the service asks for it on later turns.
struct InputMessage {
  std::string role;
  MessageContent content;
  std::optional<std::string> phase;
};
VANTOR_JSON_RECORD(InputMessage, (role, content, phase))

// A call the model made, sent back before its output.
struct FunctionCall {
  std::string call_id;
  std::string name;
  std::string arguments;  // JSON text
};
VANTOR_JSON_RECORD(FunctionCall, (call_id, name, arguments))

struct FunctionCallOutput {
  std::string call_id;
  std::string output;
};
VANTOR_JSON_RECORD(FunctionCallOutput, (call_id, output))

struct SummaryText {
  std::string type = "summary_text";
  std::string text;
};
VANTOR_JSON_RECORD(SummaryText, (type, text), default_when_missing("type"))

// A reasoning item, in the reply and as it goes back on the next turn: with the request stored
// nowhere, its encrypted content is how the model's reasoning reaches the next turn.
struct Reasoning {
  std::string id;
  std::vector<SummaryText> summary;
  std::optional<std::string> encrypted_content;
};
VANTOR_JSON_RECORD(Reasoning, (id, summary, encrypted_content), default_when_missing("summary"))

struct InputItem : std::variant<InputMessage, FunctionCall, FunctionCallOutput, Reasoning> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(InputItem, "type", "message", "function_call", "function_call_output", "reasoning")

// ---- request

// "strict" is always sent: the service's default for it differs from chat completions', and a
// schema the caller did not write for strict mode would be refused.
struct FunctionTool {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json parameters;
  bool strict = false;
};
VANTOR_JSON_RECORD(FunctionTool, (name, description, parameters, strict))

struct Tool : std::variant<FunctionTool> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(Tool, "type", "function")

// "summary" asks for the reasoning's text: without it every reasoning item comes without one.
struct ReasoningConfig {
  std::optional<std::string> effort;
  std::optional<std::string> summary;
};
VANTOR_JSON_RECORD(ReasoningConfig, (effort, summary))

// Chat completions' formats, with the schema's members beside the type rather than under a
// "json_schema" key.
struct TextFormat
    : std::variant<openai_wire::OpenAITextFormat, openai_wire::OpenAIJsonObjectFormat, openai_wire::OpenAIJsonSchema> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(TextFormat, "type", "text", "json_object", "json_schema")

struct TextConfig {
  TextFormat format;
};
VANTOR_JSON_RECORD(TextConfig, (format))

// Nothing is stored at the service ("store": false), so every turn sends the whole conversation
// and asks for the reasoning's encrypted content to carry it.
struct Request {
  std::string model;
  std::optional<std::string> instructions;
  std::vector<InputItem> input;
  std::optional<std::vector<Tool>> tools;
  std::optional<ReasoningConfig> reasoning;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<TextConfig> text;
  bool store = false;
  std::vector<std::string> include;
  bool stream = false;
};
VANTOR_JSON_RECORD(Request, (model, instructions, input, tools, reasoning, max_output_tokens, text, store, include,
                             stream))

// ---- reply

// A part of an output message: "output_text" with its text, or "refusal" with the model's reason.
struct OutputContent {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> refusal;
};
VANTOR_JSON_RECORD(OutputContent, (type, text, refusal))

// One output item: a message, a function call or a reasoning item by its "type"; the members of
// the other kinds are absent. Items of kinds without a core form (built-in tools' calls) are
// passed over.
struct OutputItem {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::vector<OutputContent>> content;
  std::optional<std::string> phase;
  std::optional<std::string> call_id;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  std::optional<std::vector<SummaryText>> summary;
  std::optional<std::string> encrypted_content;
};
VANTOR_JSON_RECORD(OutputItem, (type, id, content, phase, call_id, name, arguments, summary, encrypted_content))

struct OutputTokensDetails {
  std::optional<std::uint32_t> reasoning_tokens;
};
VANTOR_JSON_RECORD(OutputTokensDetails, (reasoning_tokens))

struct InputTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
  std::optional<std::uint32_t> cache_write_tokens;
};
VANTOR_JSON_RECORD(InputTokensDetails, (cached_tokens, cache_write_tokens))

// "output_tokens" already counts the reasoning tokens its details break out.
struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<InputTokensDetails> input_tokens_details;
  std::optional<OutputTokensDetails> output_tokens_details;
};
VANTOR_JSON_RECORD(TokenUsage, (input_tokens, output_tokens, input_tokens_details, output_tokens_details),
                   default_when_missing("input_tokens"), default_when_missing("output_tokens"))

struct IncompleteDetails {
  std::optional<std::string> reason;  // "max_output_tokens", "content_filter"
};
VANTOR_JSON_RECORD(IncompleteDetails, (reason))

// The error of a response whose generation failed.
struct ResponseError {
  std::optional<std::string> code;
  std::string message;
};
VANTOR_JSON_RECORD(ResponseError, (code, message), default_when_missing("message"))

struct Response {
  std::string id;
  std::optional<std::string> model;
  std::optional<std::string> status;  // "completed", "incomplete", "failed", ...
  // Required of a whole reply; a stream's items come from its events, not from this.
  std::optional<std::vector<OutputItem>> output;
  std::optional<IncompleteDetails> incomplete_details;
  std::optional<ResponseError> error;
  std::optional<TokenUsage> usage;
};
VANTOR_JSON_RECORD(Response, (id, model, status, output, incomplete_details, error, usage))

// ---- stream events: each event's data names its kind in "type"; the members of the other kinds
// are absent.

struct StreamEvent {
  std::string type;
  std::optional<std::uint64_t> output_index;
  std::optional<std::uint64_t> summary_index;
  std::optional<std::string> delta;
  std::optional<OutputItem> item;
  std::optional<Response> response;
  // An "error" event's own members (older servers nest them under "error").
  std::optional<nlohmann::json> code;
  std::optional<std::string> message;
  std::optional<nlohmann::json> error;
};
VANTOR_JSON_RECORD(StreamEvent, (type, output_index, summary_index, delta, item, response, code, message, error))

}  // namespace vantor::openai_responses_wire
