// The wire records of Google's generation services. The Gemini API and Vertex AI speak one
// contents-and-parts format; each reads it under record names of its own (`GeminiContent`,
// `VertexContent`), which the JSON reader's error texts show ("expected struct VertexResponse",
// "data did not match any variant of untagged enum GeminiPart"). The records are declared once
// here, as templates over the service's names; the aliases at the end are what the providers use.
//
// Member names are the wire keys, so they keep the services' camelCase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <nlohmann/json.hpp>

#include "json/declare.hpp"
#include "json/record_name.hpp"

namespace vantor::google_wire {

namespace shape {
inline constexpr std::string_view kRequest = "Request";
inline constexpr std::string_view kGenerationConfig = "GenerationConfig";
inline constexpr std::string_view kThinkingConfig = "ThinkingConfig";
inline constexpr std::string_view kTool = "Tool";
inline constexpr std::string_view kFunctionDeclaration = "FunctionDeclaration";
inline constexpr std::string_view kContent = "Content";
inline constexpr std::string_view kPart = "Part";
inline constexpr std::string_view kTextPart = "TextPart";
inline constexpr std::string_view kInlineDataPart = "InlineDataPart";
inline constexpr std::string_view kFileDataPart = "FileDataPart";
inline constexpr std::string_view kFunctionCallPart = "FunctionCallPart";
inline constexpr std::string_view kFunctionResponsePart = "FunctionResponsePart";
inline constexpr std::string_view kBlob = "Blob";
inline constexpr std::string_view kFileData = "FileData";
inline constexpr std::string_view kFunctionCall = "FunctionCall";
inline constexpr std::string_view kFunctionResponse = "FunctionResponse";
inline constexpr std::string_view kResponse = "Response";
inline constexpr std::string_view kStreamResponse = "StreamResponse";
inline constexpr std::string_view kCandidate = "Candidate";
inline constexpr std::string_view kUsageMetadata = "UsageMetadata";
inline constexpr std::string_view kPromptFeedback = "PromptFeedback";
inline constexpr std::string_view kErrorResponse = "ErrorResponse";
inline constexpr std::string_view kError = "Error";
}  // namespace shape

// Declares the record of a template below under its service's name.
#define VANTOR_GOOGLE_RECORD(Type, Shape, ...)                                                     \
  friend constexpr auto vantor_json_record(const Type*) {                                          \
    using namespace ::vantor::json::options;                                                       \
    return ::vantor::json::prefixed_record<Names, ::vantor::google_wire::shape::Shape>(__VA_ARGS__); \
  }

// ---- parts (written in requests, read in replies)

template <class Names>
struct BlobOf {
  std::string mimeType;
  std::string data;  // the bytes in base64
  BOOST_DESCRIBE_CLASS(BlobOf, (), (mimeType, data), (), ())
  VANTOR_GOOGLE_RECORD(BlobOf, kBlob)
};

template <class Names>
struct FileDataOf {
  std::optional<std::string> mimeType;
  std::string fileUri;
  BOOST_DESCRIBE_CLASS(FileDataOf, (), (mimeType, fileUri), (), ())
  VANTOR_GOOGLE_RECORD(FileDataOf, kFileData)
};

template <class Names>
struct FunctionCallOf {
  std::string name;
  // The service leaves "args" out for a function without parameters.
  nlohmann::json args = nlohmann::json::object();
  BOOST_DESCRIBE_CLASS(FunctionCallOf, (), (name, args), (), ())
  VANTOR_GOOGLE_RECORD(FunctionCallOf, kFunctionCall, default_when_missing("args"))
};

template <class Names>
struct FunctionResponseOf {
  std::string name;
  nlohmann::json response;
  BOOST_DESCRIBE_CLASS(FunctionResponseOf, (), (name, response), (), ())
  VANTOR_GOOGLE_RECORD(FunctionResponseOf, kFunctionResponse)
};

// A text part; "thought" marks the model's reasoning, sent back only when thoughts were asked for.
// "thoughtSignature" (on this part or on a function call) is the model's opaque record of its
// reasoning: the next request must carry it back on the same part.
template <class Names>
struct TextPartOf {
  std::string text;
  std::optional<bool> thought;
  std::optional<std::string> thoughtSignature;
  BOOST_DESCRIBE_CLASS(TextPartOf, (), (text, thought, thoughtSignature), (), ())
  VANTOR_GOOGLE_RECORD(TextPartOf, kTextPart)
};

template <class Names>
struct InlineDataPartOf {
  BlobOf<Names> inlineData;
  BOOST_DESCRIBE_CLASS(InlineDataPartOf, (), (inlineData), (), ())
  VANTOR_GOOGLE_RECORD(InlineDataPartOf, kInlineDataPart)
};

template <class Names>
struct FileDataPartOf {
  FileDataOf<Names> fileData;
  BOOST_DESCRIBE_CLASS(FileDataPartOf, (), (fileData), (), ())
  VANTOR_GOOGLE_RECORD(FileDataPartOf, kFileDataPart)
};

template <class Names>
struct FunctionCallPartOf {
  FunctionCallOf<Names> functionCall;
  std::optional<std::string> thoughtSignature;
  BOOST_DESCRIBE_CLASS(FunctionCallPartOf, (), (functionCall, thoughtSignature), (), ())
  VANTOR_GOOGLE_RECORD(FunctionCallPartOf, kFunctionCallPart)
};

template <class Names>
struct FunctionResponsePartOf {
  FunctionResponseOf<Names> functionResponse;
  BOOST_DESCRIBE_CLASS(FunctionResponsePartOf, (), (functionResponse), (), ())
  VANTOR_GOOGLE_RECORD(FunctionResponsePartOf, kFunctionResponsePart)
};

// One part: an object whose one known key names its kind, tried in this order; other members
// are skipped.
template <class Names>
struct PartOf : std::variant<TextPartOf<Names>, InlineDataPartOf<Names>, FileDataPartOf<Names>,
                             FunctionCallPartOf<Names>, FunctionResponsePartOf<Names>> {
  using Kinds = std::variant<TextPartOf<Names>, InlineDataPartOf<Names>, FileDataPartOf<Names>,
                             FunctionCallPartOf<Names>, FunctionResponsePartOf<Names>>;
  using Kinds::Kinds;
  friend constexpr auto vantor_json_union(const PartOf*) {
    return json::prefixed_untagged<Names, shape::kPart>();
  }
};

// One turn. A candidate cut short (its token limit spent on thinking, say) carries a role and no
// parts.
template <class Names>
struct ContentOf {
  std::optional<std::string> role;
  std::vector<PartOf<Names>> parts;
  BOOST_DESCRIBE_CLASS(ContentOf, (), (role, parts), (), ())
  VANTOR_GOOGLE_RECORD(ContentOf, kContent, default_when_missing("parts"))
};

// ---- requests

// A budget (Gemini 2.5) or a level ("LOW", "MEDIUM", "HIGH"; Gemini 3), never both: the service
// refuses the pair.
template <class Names>
struct ThinkingConfigOf {
  std::optional<std::uint32_t> thinkingBudget;
  std::optional<std::string> thinkingLevel;
  std::optional<bool> includeThoughts;
  BOOST_DESCRIBE_CLASS(ThinkingConfigOf, (), (thinkingBudget, thinkingLevel, includeThoughts), (), ())
  VANTOR_GOOGLE_RECORD(ThinkingConfigOf, kThinkingConfig)
};

template <class Names>
struct GenerationConfigOf {
  std::optional<float> temperature;
  std::optional<float> topP;
  std::optional<std::uint32_t> maxOutputTokens;
  std::optional<std::vector<std::string>> stopSequences;
  std::optional<std::string> responseMimeType;
  // Full JSON Schema; the older "responseSchema" takes only an OpenAPI subset and refuses
  // additionalProperties, $defs/$ref, const and type lists.
  std::optional<nlohmann::json> responseJsonSchema;
  std::optional<ThinkingConfigOf<Names>> thinkingConfig;
  BOOST_DESCRIBE_CLASS(GenerationConfigOf, (),
                       (temperature, topP, maxOutputTokens, stopSequences, responseMimeType, responseJsonSchema,
                        thinkingConfig),
                       (), ())
  VANTOR_GOOGLE_RECORD(GenerationConfigOf, kGenerationConfig)
};

template <class Names>
struct FunctionDeclarationOf {
  std::string name;
  std::string description;
  std::optional<nlohmann::json> parametersJsonSchema;  // full JSON Schema, as responseJsonSchema
  BOOST_DESCRIBE_CLASS(FunctionDeclarationOf, (), (name, description, parametersJsonSchema), (), ())
  VANTOR_GOOGLE_RECORD(FunctionDeclarationOf, kFunctionDeclaration)
};

template <class Names>
struct ToolOf {
  std::vector<FunctionDeclarationOf<Names>> functionDeclarations;
  BOOST_DESCRIBE_CLASS(ToolOf, (), (functionDeclarations), (), ())
  VANTOR_GOOGLE_RECORD(ToolOf, kTool)
};

template <class Names>
struct RequestOf {
  std::vector<ContentOf<Names>> contents;
  std::optional<GenerationConfigOf<Names>> generationConfig;
  std::optional<ContentOf<Names>> systemInstruction;
  std::optional<std::vector<ToolOf<Names>>> tools;
  BOOST_DESCRIBE_CLASS(RequestOf, (), (contents, generationConfig, systemInstruction, tools), (), ())
  VANTOR_GOOGLE_RECORD(RequestOf, kRequest)
};

// ---- replies

template <class Names>
struct CandidateOf {
  std::optional<ContentOf<Names>> content;
  std::optional<std::string> finishReason;
  std::optional<std::string> finishMessage;  // what went wrong, for the finishes that are failures
  BOOST_DESCRIBE_CLASS(CandidateOf, (), (content, finishReason, finishMessage), (), ())
  VANTOR_GOOGLE_RECORD(CandidateOf, kCandidate)
};

// The service leaves a count out while it is zero (no output yet, an empty answer). The cached
// count is part of the prompt count; thoughts and the tool-use prompt are counted apart.
template <class Names>
struct UsageMetadataOf {
  std::uint32_t promptTokenCount = 0;
  std::uint32_t candidatesTokenCount = 0;
  std::uint32_t thoughtsTokenCount = 0;
  std::uint32_t cachedContentTokenCount = 0;
  std::uint32_t toolUsePromptTokenCount = 0;
  BOOST_DESCRIBE_CLASS(UsageMetadataOf, (),
                       (promptTokenCount, candidatesTokenCount, thoughtsTokenCount, cachedContentTokenCount,
                        toolUsePromptTokenCount),
                       (), ())
  VANTOR_GOOGLE_RECORD(UsageMetadataOf, kUsageMetadata, default_when_missing("promptTokenCount"),
                       default_when_missing("candidatesTokenCount"), default_when_missing("thoughtsTokenCount"),
                       default_when_missing("cachedContentTokenCount"),
                       default_when_missing("toolUsePromptTokenCount"))
};

// Why the prompt itself was refused; such a reply has no candidates.
template <class Names>
struct PromptFeedbackOf {
  std::optional<std::string> blockReason;
  BOOST_DESCRIBE_CLASS(PromptFeedbackOf, (), (blockReason), (), ())
  VANTOR_GOOGLE_RECORD(PromptFeedbackOf, kPromptFeedback)
};

// ---- error bodies

// "status" is the canonical code name ("INVALID_ARGUMENT", "RESOURCE_EXHAUSTED"); "details"
// holds typed objects, among them the ErrorInfo whose "reason" tells a bad API key.
template <class Names>
struct ErrorOf {
  std::uint16_t code = 0;
  std::string message;
  std::optional<std::string> status;
  std::optional<nlohmann::json> details;
  BOOST_DESCRIBE_CLASS(ErrorOf, (), (code, message, status, details), (), ())
  VANTOR_GOOGLE_RECORD(ErrorOf, kError)
};

template <class Names>
struct ErrorResponseOf {
  ErrorOf<Names> error;
  BOOST_DESCRIBE_CLASS(ErrorResponseOf, (), (error), (), ())
  VANTOR_GOOGLE_RECORD(ErrorResponseOf, kErrorResponse)
};

// ---- replies, whole or streamed

// A whole reply (`Shape` kResponse) or one element of a streamed reply (kStreamResponse). A
// reply whose prompt was refused has no candidates; an element of a stream that failed midway is
// an error. The error is read as a free value: an error of any shape (no code, a code beyond the
// HTTP range, plain text) must still end the answer, never be skipped with its element.
template <class Names, const std::string_view& Shape>
struct ReplyOf {
  std::optional<std::vector<CandidateOf<Names>>> candidates;
  std::optional<UsageMetadataOf<Names>> usageMetadata;
  std::optional<PromptFeedbackOf<Names>> promptFeedback;
  std::optional<nlohmann::json> error;
  BOOST_DESCRIBE_CLASS(ReplyOf, (), (candidates, usageMetadata, promptFeedback, error), (), ())
  friend constexpr auto vantor_json_record(const ReplyOf*) {
    using namespace json::options;
    return json::prefixed_record<Names, Shape>(default_when_missing("usageMetadata"),
                                               default_when_missing("promptFeedback"), default_when_missing("error"));
  }
};

#undef VANTOR_GOOGLE_RECORD

// ---- the two services' names

struct GeminiNames {
  static constexpr std::string_view prefix = "Gemini";
  static constexpr std::string_view provider = "google";  // as the notes of a changed request name it
};
struct VertexNames {
  static constexpr std::string_view prefix = "Vertex";
  static constexpr std::string_view provider = "vertex";
};

template <class Names>
using ResponseOf = ReplyOf<Names, shape::kResponse>;
template <class Names>
using StreamResponseOf = ReplyOf<Names, shape::kStreamResponse>;

using GeminiRequest = RequestOf<GeminiNames>;
using GeminiGenerationConfig = GenerationConfigOf<GeminiNames>;
using GeminiTool = ToolOf<GeminiNames>;
using GeminiFunctionDeclaration = FunctionDeclarationOf<GeminiNames>;
using GeminiContent = ContentOf<GeminiNames>;
using GeminiPart = PartOf<GeminiNames>;
using GeminiBlob = BlobOf<GeminiNames>;
using GeminiFileData = FileDataOf<GeminiNames>;
using GeminiFunctionCall = FunctionCallOf<GeminiNames>;
using GeminiFunctionResponse = FunctionResponseOf<GeminiNames>;
using GeminiResponse = ResponseOf<GeminiNames>;
using GeminiStreamResponse = StreamResponseOf<GeminiNames>;
using GeminiCandidate = CandidateOf<GeminiNames>;
using GeminiUsageMetadata = UsageMetadataOf<GeminiNames>;
using GeminiErrorResponse = ErrorResponseOf<GeminiNames>;
using GeminiError = ErrorOf<GeminiNames>;

using VertexRequest = RequestOf<VertexNames>;
using VertexGenerationConfig = GenerationConfigOf<VertexNames>;
using VertexThinkingConfig = ThinkingConfigOf<VertexNames>;
using VertexTool = ToolOf<VertexNames>;
using VertexFunctionDeclaration = FunctionDeclarationOf<VertexNames>;
using VertexContent = ContentOf<VertexNames>;
using VertexPart = PartOf<VertexNames>;
using VertexBlob = BlobOf<VertexNames>;
using VertexFileData = FileDataOf<VertexNames>;
using VertexFunctionCall = FunctionCallOf<VertexNames>;
using VertexFunctionResponse = FunctionResponseOf<VertexNames>;
using VertexResponse = ResponseOf<VertexNames>;
using VertexStreamResponse = StreamResponseOf<VertexNames>;
using VertexCandidate = CandidateOf<VertexNames>;
using VertexUsageMetadata = UsageMetadataOf<VertexNames>;
using VertexErrorResponse = ErrorResponseOf<VertexNames>;
using VertexError = ErrorOf<VertexNames>;

}  // namespace vantor::google_wire
