// What the Gemini API provider and the Vertex AI provider share: turning a core request into the
// contents-and-parts request (google_wire.hpp), reading a reply into a core response, and mapping
// error replies. Each is written once, over the service's record names; the stream decoder is in
// google_stream.hpp. The providers keep only their URLs and authentication.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "providers/chat/google_wire.hpp"
#include "providers/refusal_corrections.hpp"

namespace vantor::google_family {

// ---- request mapping

// A set of levels, one bit each.
using Levels = std::uint8_t;

// How a model is told not to think.
enum class ThinkingOff : std::uint8_t {
  NotThinking,   // it thinks only when asked: nothing is sent
  ZeroBudget,    // {"thinkingBudget":0}
  MinimalLevel,  // {"thinkingLevel":"MINIMAL"}, the least the model takes
  CannotStop,    // it always thinks: nothing is sent, and the application is told
};

// How a model is told how much to think.
enum class ThinkingControl : std::uint8_t {
  AsGiven,      // a model from before thinking: the caller's budget, else its effort's level
  TakesBudget,  // thinkingBudget only, within the row's range
  TakesLevel,   // thinkingLevel only, one of the row's levels
};

struct BudgetRange {
  std::uint32_t least;
  std::uint32_t most;
  friend bool operator==(const BudgetRange&, const BudgetRange&) = default;
};

// How a model takes thinking: the plan of a call, from the model's version and variant, corrected
// by what the model was found to refuse.
struct ThinkingProfile {
  ThinkingOff off;
  ThinkingControl control;
  BudgetRange budget;  // with ThinkingControl::TakesBudget: what the model takes while it thinks
  Levels levels;       // with ThinkingControl::TakesLevel: the levels it takes
  friend bool operator==(const ThinkingProfile&, const ThinkingProfile&) = default;
};

// The thinking plan of `model` (by one table of versions and variants) corrected by Google's one
// list of corrections for what it was found to refuse.
ThinkingProfile thinking_profile(std::string_view model, std::span<const Refusal> refused);

// The request of both services:
// - contents: one turn per message that yields a part, role "model" for the assistant and "user"
//   for everyone else (a system message stays in as a user turn). Parts: text, image (inline
//   data), image URL (file data without a media type), tool use (a function call; its id has no
//   place on this wire), tool result (a function response named by the function of the tool use
//   it answers, else by its id, holding {"is_error", "result"}), signed thinking (a thought
//   part), a document (inline data with its media type, or file data by its address), cached
//   text (a text part); unsigned or redacted thinking gives no part. A block's
//   signature travels as its part's thoughtSignature; the first function call of a model turn
//   that has none gets the service's placeholder for calls made elsewhere.
// - systemInstruction: the request's system text as one text part without a role.
// - generationConfig: always sent: sampling, token limit, stop sequences; JSON output as
//   "application/json" with the schema (responseJsonSchema) when there is one; thinking as
//   the model's version and variant say, from one table. Enabled, as thinkingConfig with
//   includeThoughts unless the thoughts are to be left out of the answer, and the amount in the
//   one form the model takes: a 2.5 model a budget (the caller's, else its effort's within the
//   model's range), a 3.x model a level (its effort's, else the least that holds its budget),
//   moved to the nearest level the model takes; a model before 2.5 what the caller gave. Disabled,
//   as a budget of 0 (2.5 Flash and Flash-Lite), the level MINIMAL (the 3.x Flash and
//   Flash-Lite models that take it), else nothing (a model that thinks only when asked, or one
//   that cannot stop). The application is told of each change to what it asked.
// - tools: one tool holding every declaration (parametersJsonSchema), when the request has tools
//   (also none).
// Thinking goes by `profile`, the call's plan.
template <class Names>
google_wire::RequestOf<Names> convert_request(const CompletionRequest& request, const ThinkingProfile& profile);

// ---- response mapping

// The one table of finish reasons, for replies and streams alike: "MAX_TOKENS" max_tokens; the
// safety, recitation, blocklist and Model Armor stops content_filter; a finish that is no answer
// (a malformed or unexpected tool call, an unsupported language, a missing thought signature, no
// image) an error naming it with the candidate's finish message; anything else (and none)
// end_turn.
Result<StopReason> finish_from(const std::optional<std::string>& finish_reason,
                               const std::optional<std::string>& finish_message);

// Input: the prompt and the tool-use prompt; output: the answer and the thoughts; cache read:
// the cached part of the prompt. Sums beyond 32 bits are clamped.
template <class Names>
Usage usage_from(const google_wire::UsageMetadataOf<Names>& usage);

// The first candidate's parts (text, thoughts as thinking, function calls as tool uses with fresh
// ids, each with the thought signature of its part; other parts dropped), its stop reason and the
// usage (zeros without it); id a fresh UUID, model `model`. A reply whose prompt was blocked, and
// that has no candidate, is ContentFiltered; a reply that is an error body is that error.
template <class Names>
Result<CompletionResponse> convert_response(google_wire::ResponseOf<Names> reply, std::string_view model);

// A success body read and converted; a body that does not read is Error::json (the request was
// served: it must not be sent again).
template <class Names>
Result<CompletionResponse> decode_response(std::string_view body, std::string_view model);

// The error for a prompt block reason ("SAFETY", "OTHER").
Error prompt_blocked(std::string_view reason);

// ---- error mapping

struct ErrorRules {
  // Added to the message of an authentication error that the service's body names.
  std::string_view authentication_hint;
};

// What the service's error says, in this order: a rejected API key (its ErrorInfo reason); the
// canonical status name (UNAUTHENTICATED, PERMISSION_DENIED, RESOURCE_EXHAUSTED, NOT_FOUND,
// INVALID_ARGUMENT, FAILED_PRECONDITION, OUT_OF_RANGE); the code (400, 401, 403, 429); then the
// HTTP status of `head` (401/403, 429, >= 500), else Server with that status. A 400 whose message
// says "not found" is ModelNotFound. Rate limits carry the wait of the service's RetryInfo, else
// of the Retry-After header. `head` is null for an error element inside a stream, where the code
// stands in for the status and an error nothing names is a stream error.
Error error_from_service(std::uint16_t code, const std::optional<std::string>& status, std::string message,
                         const std::optional<JsonValue>& details, const http::ResponseHead* head,
                         const ErrorRules& rules);

// The error an "error" member of a reply or of a stream element stands for, whatever its shape:
// an object's code (when it fits the HTTP range; another code is kept in the message), status,
// message and details through error_from_service; a text is the message; an error without a
// message keeps its whole JSON text as the message.
Error error_element(const JsonValue& error, const ErrorRules& rules);

// A non-success reply: its body read as the error record (also as a one-element array of it, the
// form of a streamed call), with the thinking setting its words say the model refused; a body
// that does not read gives "Unknown error" by the HTTP status.
template <class Names>
Error map_error_response(const http::ResponseHead& head, std::string_view body, const ErrorRules& rules);

}  // namespace vantor::google_family
