// The OpenAI chat-completions and embeddings wire records. Every provider of the family (OpenAI,
// OpenAI-compatible, Azure OpenAI, OpenRouter) writes its messages, tools and formats with them
// and simply never fills the fields its service does not take; only a request's top level and
// the error body differ by service, and those records are the provider's own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <nlohmann/json.hpp>

#include "json/declare.hpp"

namespace vantor::openai_wire {

// ---- the reply shapes, under each service's names
//
// Every service replies in these shapes and reads them under record names of its own: its
// `Names::prefix` ("Azure") before the shape's name ("Choice"). The JSON reader's error texts
// show them ("expected struct AzureChoice").

namespace detail {

// `Prefix` followed by `Shape`, joined at compile time.
template <const std::string_view& Prefix, const std::string_view& Shape>
struct JoinedName {
  static constexpr auto chars = [] {
    std::array<char, Prefix.size() + Shape.size()> text{};
    std::copy(Prefix.begin(), Prefix.end(), text.begin());
    std::copy(Shape.begin(), Shape.end(), text.begin() + Prefix.size());
    return text;
  }();
  static constexpr std::string_view value{chars.data(), chars.size()};
};

template <class Names, const std::string_view& Shape>
constexpr json::RecordSpec<0> reply_record() {
  return {JoinedName<Names::prefix, Shape>::value, {}};
}

inline constexpr std::string_view kFunctionCall = "FunctionCall";
inline constexpr std::string_view kToolCall = "ToolCall";
inline constexpr std::string_view kUsage = "Usage";
inline constexpr std::string_view kResponseMessage = "ResponseMessage";
inline constexpr std::string_view kChoice = "Choice";
inline constexpr std::string_view kResponse = "Response";

}  // namespace detail

template <class Names>
struct FunctionCallOf {
  std::string name;
  // JSON text. Services leave it out for a tool without parameters: read as empty, which the
  // response mapping turns into an empty input object.
  std::string arguments;
  BOOST_DESCRIBE_CLASS(FunctionCallOf, (), (name, arguments), (), ())
  friend constexpr auto vantor_json_record(const FunctionCallOf*) {
    return json::RecordSpec<1>{detail::JoinedName<Names::prefix, detail::kFunctionCall>::value,
                               {json::options::default_when_missing("arguments")}};
  }
};

// Written inside assistant messages and read back from replies.
template <class Names>
struct ToolCallOf {
  std::string id;
  std::string type;
  FunctionCallOf<Names> function;
  BOOST_DESCRIBE_CLASS(ToolCallOf, (), (id, type, function), (), ())
  friend constexpr auto vantor_json_record(const ToolCallOf*) {
    return detail::reply_record<Names, detail::kToolCall>();
  }
};

template <class Names>
struct UsageOf {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  BOOST_DESCRIBE_CLASS(UsageOf, (), (prompt_tokens, completion_tokens), (), ())
  friend constexpr auto vantor_json_record(const UsageOf*) {
    return detail::reply_record<Names, detail::kUsage>();
  }
};

template <class Names>
struct ResponseMessageOf {
  std::optional<std::string> content;
  std::optional<std::vector<ToolCallOf<Names>>> tool_calls;
  BOOST_DESCRIBE_CLASS(ResponseMessageOf, (), (content, tool_calls), (), ())
  friend constexpr auto vantor_json_record(const ResponseMessageOf*) {
    return detail::reply_record<Names, detail::kResponseMessage>();
  }
};

template <class Names>
struct ChoiceOf {
  ResponseMessageOf<Names> message;
  std::optional<std::string> finish_reason;
  BOOST_DESCRIBE_CLASS(ChoiceOf, (), (message, finish_reason), (), ())
  friend constexpr auto vantor_json_record(const ChoiceOf*) {
    return detail::reply_record<Names, detail::kChoice>();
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

using OpenAIFunctionCall = FunctionCallOf<OpenAINames>;
using OpenAIToolCall = ToolCallOf<OpenAINames>;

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

// OpenRouter's reasoning settings; no other service is sent them.
struct OpenRouterReasoning {
  std::optional<std::string> effort;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> exclude;
};
VANTOR_JSON_RECORD(OpenRouterReasoning, (effort, max_tokens, exclude))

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

// The error body of a service that names its errors by "code" alone, sent as a `Code`: text
// (Azure) or a number (OpenRouter); a code of the other kind does not read. A body that does not
// read is never quoted, so these records go by one name for every service.
template <class Code>
struct CodedError {
  std::optional<Code> code;
  std::string message;
  BOOST_DESCRIBE_CLASS(CodedError, (), (code, message), (), ())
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
// Shared by the whole family under these names: a chunk that does not read is skipped, so no
// reader error text of a chunk ever reaches a caller.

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

}  // namespace vantor::openai_wire
