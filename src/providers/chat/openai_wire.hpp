// The OpenAI chat-completions and embeddings wire records. Every provider of the family (OpenAI,
// OpenAI-compatible, Azure OpenAI, OpenRouter, the chat services) writes its messages, tools and
// formats with them and simply never fills the fields its service does not take; only a
// request's top level and the error body differ by service, and those records are the
// provider's own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "json/declare.hpp"
#include "json/record_name.hpp"
#include "json/string_or.hpp"

namespace vantor::openai_wire {

// ---- the reply shapes, under each service's names
//
// Every service replies in these shapes and reads them under record names of its own: its
// `Names::prefix` ("Azure") before the shape's name ("Choice"). The JSON reader's error texts
// show them ("expected struct AzureChoice").

namespace detail {

using json::JoinedName;

template <class Names, const std::string_view& Shape>
constexpr auto reply_record() {
  return json::prefixed_record<Names, Shape>();
}

inline constexpr std::string_view kFunctionCall = "FunctionCall";
inline constexpr std::string_view kToolCall = "ToolCall";
inline constexpr std::string_view kUsage = "Usage";
inline constexpr std::string_view kResponseMessage = "ResponseMessage";
inline constexpr std::string_view kChoice = "Choice";
inline constexpr std::string_view kResponse = "Response";

}  // namespace detail

// A reply's tool call names its function and gives the arguments as JSON text (the OpenAI
// shape), as the arguments object itself (some servers), or under "parameters" (Hugging Face's
// TGI); services leave them out for a tool without parameters.
template <class Names>
struct FunctionCallOf {
  std::string name;
  std::optional<nlohmann::json> arguments;
  std::optional<nlohmann::json> parameters;
  BOOST_DESCRIBE_CLASS(FunctionCallOf, (), (name, arguments, parameters), (), ())
  friend constexpr auto vantor_json_record(const FunctionCallOf*) {
    return json::prefixed_record<Names, detail::kFunctionCall>(json::options::default_when_missing("arguments"),
                                                               json::options::default_when_missing("parameters"));
  }
};

// A reply's tool call. Its "type" is not read (Mistral leaves it out; "function" is the only
// kind); its id is text, a number (TGI numbers its calls) or missing.
template <class Names>
struct ToolCallOf {
  std::optional<nlohmann::json> id;
  FunctionCallOf<Names> function;
  BOOST_DESCRIBE_CLASS(ToolCallOf, (), (id, function), (), ())
  friend constexpr auto vantor_json_record(const ToolCallOf*) {
    return json::prefixed_record<Names, detail::kToolCall>(json::options::default_when_missing("id"));
  }
};

// The prompt tokens served from a cache, as OpenAI-shaped services detail them.
struct PromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
};
VANTOR_JSON_RECORD(PromptTokensDetails, (cached_tokens), default_when_missing("cached_tokens"))

// The reasoning tokens of the output; some services (xAI) count them apart from
// "completion_tokens".
struct CompletionTokensDetails {
  std::optional<std::uint32_t> reasoning_tokens;
};
VANTOR_JSON_RECORD(CompletionTokensDetails, (reasoning_tokens), default_when_missing("reasoning_tokens"))

// The counts of a reply. The prompt tokens a cache served come as DeepSeek's "hit" (with the
// "miss" it read afresh), as "prompt_tokens_details.cached_tokens" (OpenAI and most others), or as
// Mistral's "num_cached_tokens" (which also writes the details under the singular
// "prompt_token_details"). Every count may be null (Databricks sends null counts on each stream
// chunk before the last): a null count is an absent one.
template <class Names>
struct UsageOf {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  std::optional<std::uint32_t> prompt_cache_hit_tokens;
  std::optional<std::uint32_t> prompt_cache_miss_tokens;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<PromptTokensDetails> prompt_token_details;
  std::optional<std::uint32_t> num_cached_tokens;
  std::optional<CompletionTokensDetails> completion_tokens_details;
  BOOST_DESCRIBE_CLASS(UsageOf, (), (prompt_tokens, completion_tokens, total_tokens, prompt_cache_hit_tokens,
                                     prompt_cache_miss_tokens, prompt_tokens_details, prompt_token_details,
                                     num_cached_tokens, completion_tokens_details), (), ())
  friend constexpr auto vantor_json_record(const UsageOf*) {
    using json::options::default_when_missing;
    return json::RecordSpec<7>{detail::JoinedName<Names::prefix, detail::kUsage>::value,
                               {default_when_missing("total_tokens"), default_when_missing("prompt_cache_hit_tokens"),
                                default_when_missing("prompt_cache_miss_tokens"),
                                default_when_missing("prompt_tokens_details"),
                                default_when_missing("prompt_token_details"), default_when_missing("num_cached_tokens"),
                                default_when_missing("completion_tokens_details")}};
  }
};

// A piece of text inside a typed part: Mistral's thinking is a list of these, Databricks' reasoning
// summary too ({"type": "summary_text", "text": ...}).
struct ReplyTextPiece {
  std::optional<std::string> text;
};
VANTOR_JSON_RECORD(ReplyTextPiece, (text), default_when_missing("text"))

// One typed part of a content list: {"type": "text", "text": ...}; Mistral's {"type": "thinking",
// "thinking": [text pieces]}; Databricks' {"type": "reasoning", "summary": [text pieces]}. Parts
// of other kinds (Mistral's references, say) carry no text and are passed over.
struct ReplyContentPart {
  std::optional<std::string> type;
  std::optional<std::string> text;
  std::optional<json::StringOr<std::vector<ReplyTextPiece>>> thinking;
  std::optional<std::vector<ReplyTextPiece>> summary;
};
VANTOR_JSON_RECORD(ReplyContentPart, (type, text, thinking, summary))

// A message's or a delta's content: a text, or a list of typed parts.
using ReplyContent = json::StringOr<std::vector<ReplyContentPart>>;

// OpenRouter's structured reasoning: a list of {"type": "reasoning.text" | "reasoning.summary" |
// "reasoning.encrypted", ...} objects, which the service needs back unchanged on the next turn;
// kept as they came.
using ReasoningDetails = std::vector<nlohmann::json>;

// "reasoning_content" (DeepSeek and the servers of its models) and "reasoning" (Groq, Cerebras,
// OpenRouter) are the model's reasoning, returned apart from the answer; "reasoning_details"
// OpenRouter's structured form of it. "refusal" is OpenAI's text of an answer the model refused
// to give. (OpenAI's "annotations", the url citations of its search models, have no place in a
// core response and are not read.)
template <class Names>
struct ResponseMessageOf {
  std::optional<ReplyContent> content;
  std::optional<std::vector<ToolCallOf<Names>>> tool_calls;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;
  std::optional<ReasoningDetails> reasoning_details;
  std::optional<std::string> refusal;
  BOOST_DESCRIBE_CLASS(ResponseMessageOf, (),
                       (content, tool_calls, reasoning_content, reasoning, reasoning_details, refusal), (), ())
  friend constexpr auto vantor_json_record(const ResponseMessageOf*) {
    return json::RecordSpec<2>{detail::JoinedName<Names::prefix, detail::kResponseMessage>::value,
                               {json::options::default_when_missing("reasoning_content"),
                                json::options::default_when_missing("reasoning")}};
  }
};

// A choice that a content filter stopped may come without its message (Azure sends such
// choices).
template <class Names>
struct ChoiceOf {
  ResponseMessageOf<Names> message;
  std::optional<std::string> finish_reason;
  BOOST_DESCRIBE_CLASS(ChoiceOf, (), (message, finish_reason), (), ())
  friend constexpr auto vantor_json_record(const ChoiceOf*) {
    return json::prefixed_record<Names, detail::kChoice>(json::options::default_when_missing("message"));
  }
};

// `Model` is std::optional<std::string> for a service that may leave the model out.
template <class Names, class Model = std::string>
struct ResponseOf {
  std::string id;
  Model model;
  std::vector<ChoiceOf<Names>> choices;
  std::optional<UsageOf<Names>> usage;
  BOOST_DESCRIBE_CLASS(ResponseOf, (), (id, model, choices, usage), (), ())
  friend constexpr auto vantor_json_record(const ResponseOf*) {
    return detail::reply_record<Names, detail::kResponse>();
  }
};

struct OpenAINames {
  static constexpr std::string_view prefix = "OpenAI";
};

// ---- request

// A tool call of an assistant message, as the family writes it: the arguments as JSON text.
struct OpenAIFunctionCall {
  std::string name;
  std::string arguments;
};
VANTOR_JSON_RECORD(OpenAIFunctionCall, (name, arguments))

struct OpenAIToolCall {
  std::string id;
  std::string type;
  OpenAIFunctionCall function;
};
VANTOR_JSON_RECORD(OpenAIToolCall, (id, type, function))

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

// A document (a PDF): its file name and its bytes as a data URL (or, to OpenRouter, its URL), or
// the id of a file the service holds.
struct OpenAIFileData {
  std::optional<std::string> filename;
  std::optional<std::string> file_data;
  std::optional<std::string> file_id;
};
VANTOR_JSON_RECORD(OpenAIFileData, (filename, file_data, file_id))

struct OpenAIFilePart {
  OpenAIFileData file;
};
VANTOR_JSON_RECORD(OpenAIFilePart, (file))

struct OpenAIContentPart : std::variant<OpenAITextPart, OpenAIImagePart, OpenAIFilePart> {
  using variant::variant;
};
VANTOR_JSON_TAGGED(OpenAIContentPart, "type", "text", "image_url", "file")

// A plain text or a list of parts, written without a wrapper.
struct OpenAIContent : std::variant<std::string, std::vector<OpenAIContentPart>> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(OpenAIContent)

// "reasoning_content" carries an assistant message's thinking back to DeepSeek, which asks for it
// on the turns that called tools; "reasoning_details" carries OpenRouter's reasoning back to it.
// No other service is sent them.
struct OpenAIMessage {
  std::string role;
  std::optional<OpenAIContent> content;
  std::optional<std::vector<OpenAIToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> reasoning_content;
  std::optional<ReasoningDetails> reasoning_details;

  // A message of `content` alone, and a tool's result for the call it answers. (The content is
  // taken by reference: it moves into place once, as it would when the record is spelt out.)
  static OpenAIMessage of(std::string_view role, OpenAIContent&& content) {
    return {.role = std::string(role), .content = std::move(content)};
  }
  static OpenAIMessage tool_result(std::string tool_call_id, OpenAIContent&& content) {
    return {.role = "tool", .content = std::move(content), .tool_call_id = std::move(tool_call_id)};
  }
};
VANTOR_JSON_RECORD(OpenAIMessage, (role, content, tool_calls, tool_call_id, reasoning_content, reasoning_details))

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

// OpenRouter's reasoning settings, an effort or a token budget; no other service is sent them.
struct OpenRouterReasoning {
  std::optional<std::string> effort;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> exclude;
  std::optional<bool> enabled;
};
VANTOR_JSON_RECORD(OpenRouterReasoning, (effort, max_tokens, exclude, enabled))

// The request of every service; each provider fills what its service takes. Azure sends no
// "model" (the deployment chooses it); "max_completion_tokens", "prediction" and
// "reasoning_effort" are OpenAI's, "reasoning" is OpenRouter's.
struct OpenAIRequest {
  std::optional<std::string> model;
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
  std::optional<OpenRouterReasoning> reasoning;
};
VANTOR_JSON_RECORD(OpenAIRequest, (model, messages, max_tokens, max_completion_tokens, temperature, top_p, stop,
                                   stream, tools, stream_options, response_format, prediction, reasoning_effort,
                                   reasoning))

// ---- reply

using OpenAIUsage = UsageOf<OpenAINames>;
using OpenAIResponseMessage = ResponseMessageOf<OpenAINames>;
using OpenAIChoice = ChoiceOf<OpenAINames>;
using OpenAIResponse = ResponseOf<OpenAINames>;

// ---- error bodies

// OpenAI puts the specific reason in "code" ("invalid_api_key", "rate_limit_exceeded") and a
// generic class in "type"; some compatible servers send numeric codes, hence a free value. A
// refusal of a request field names it in "param" ("reasoning.effort"), which may be null.
struct OpenAIError {
  std::optional<std::string> type;
  std::string message;
  std::optional<nlohmann::json> code;
  std::optional<nlohmann::json> param;
};
VANTOR_JSON_RECORD(OpenAIError, (type, message, code, param), default_when_missing("code"),
                   default_when_missing("param"))

struct OpenAIErrorResponse {
  OpenAIError error;
};
VANTOR_JSON_RECORD(OpenAIErrorResponse, (error))

// The error body of a service that names its errors by "code" alone, sent as a `Code`: text
// (Azure) or a number (OpenRouter); a code of the other kind does not read. "metadata" is
// OpenRouter's account of the failure (what the upstream provider said, why moderation flagged
// the input). A body that does not read is never quoted, so these records go by one name for
// every service.
template <class Code>
struct CodedError {
  std::optional<Code> code;
  std::string message;
  std::optional<nlohmann::json> metadata;
  BOOST_DESCRIBE_CLASS(CodedError, (), (code, message, metadata), (), ())
  friend constexpr auto vantor_json_record(const CodedError*) { return json::RecordSpec<0>{"CodedError", {}}; }
};

template <class Code>
struct CodedErrorResponse {
  CodedError<Code> error;
  BOOST_DESCRIBE_CLASS(CodedErrorResponse, (), (error), (), ())
  friend constexpr auto vantor_json_record(const CodedErrorResponse*) {
    return json::RecordSpec<0>{"CodedErrorResponse", {}};
  }
};

// ---- stream chunks
//
// Shared by the whole family under these names; a chunk that does not read ends the stream with
// the reader's error.

// A piece of a streamed tool call. Its id is text or, from TGI, a number; its arguments are a
// piece of JSON text, or (from servers that send the call whole) the arguments object, or TGI's
// "parameters".
struct OpenAIStreamFunction {
  std::optional<std::string> name;
  std::optional<nlohmann::json> arguments;
  std::optional<nlohmann::json> parameters;
};
VANTOR_JSON_RECORD(OpenAIStreamFunction, (name, arguments, parameters), default_when_missing("parameters"))

struct OpenAIStreamToolCall {
  std::optional<std::uint64_t> index;
  std::optional<nlohmann::json> id;
  std::optional<OpenAIStreamFunction> function;
};
VANTOR_JSON_RECORD(OpenAIStreamToolCall, (index, id, function))

struct OpenAIStreamDelta {
  std::optional<ReplyContent> content;
  std::optional<std::vector<OpenAIStreamToolCall>> tool_calls;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;
  std::optional<ReasoningDetails> reasoning_details;
  std::optional<std::string> refusal;
};
VANTOR_JSON_RECORD(OpenAIStreamDelta, (content, tool_calls, reasoning_content, reasoning, reasoning_details, refusal),
                   default_when_missing("reasoning_content"), default_when_missing("reasoning"))

// A choice with nothing but its finish reason may leave the delta out.
struct OpenAIStreamChoice {
  OpenAIStreamDelta delta;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(OpenAIStreamChoice, (delta, finish_reason), default_when_missing("delta"))

// Groq's own member of a stream chunk; its last chunk carries the usage here.
struct GroqStreamExtra {
  std::optional<OpenAIUsage> usage;
};
VANTOR_JSON_RECORD(GroqStreamExtra, (usage))

struct OpenAIStreamResponse {
  std::vector<OpenAIStreamChoice> choices;
  std::optional<OpenAIUsage> usage;
  // A server that fails mid-generation may send a chunk carrying an error object.
  std::optional<nlohmann::json> error;
  std::optional<GroqStreamExtra> x_groq;
};
VANTOR_JSON_RECORD(OpenAIStreamResponse, (choices, usage, error, x_groq), default_when_missing("error"),
                   default_when_missing("x_groq"))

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

}  // namespace vantor::openai_wire

namespace vantor {

// The service's error names (an error object's "code", then its "type"), for replies, where a
// server error keeps the reply's `status`, and for errors met inside a stream, which have none.
std::optional<Error> openai_error_named(std::string_view name, const std::string& message, std::uint16_t status);
std::optional<Error> openai_error_table(std::string_view name, const std::string& message);

// What an OpenAI refusal names (the form Azure and the compatible servers copy): a refusal of the
// route first, whose structure names a field that no correction of the field would mend; else the
// reply's structure, `error.param` with its `error.code` (unsupported_parameter,
// unsupported_value, and invalid_value where the values taken are named: else it may be a value
// out of the caller's range); else, where no code is named, its words ("Unsupported parameter:
// 'stop' ...", "Unsupported value: 'reasoning_effort' does not support 'max' ... Supported values
// are: 'low', ..."). None for an error that is no refusal of the request.
std::optional<Refusal> openai_refusal(const Error& error, const std::optional<std::string>& param,
                                      const std::optional<std::string>& code);
// `error` with the refusal openai_refusal reads of it.
Error with_openai_refusal(Error error, const std::optional<std::string>& param,
                          const std::optional<std::string>& code);

}  // namespace vantor
