// OpenAI's Responses API (POST /v1/responses), the service's own way to serve function tools
// together with reasoning: the OpenAI provider sends a request there when chat completions would
// refuse it (its plan's route, openai_profile.hpp) and keeps all other traffic on chat
// completions. Nothing is stored at the service; the model's reasoning goes from turn to turn as
// encrypted reasoning items, which ride on the response's thinking blocks:
// - a reasoning item is a thinking block whose thinking is its summary (its parts with text,
//   joined by kSummarySeparator; redacted when it has none) and whose signature is the item as
//   it goes back, as JSON;
// - on the next turn an assistant message's thinking blocks with such a signature go back as
//   those items, unchanged, in their place among the message's text and function calls; other
//   thinking (another service's) is not sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/message.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/result.hpp"
#include "interfaces/provider_record.hpp"
#include "providers/chat/openai_profile.hpp"
#include "providers/chat/openai_responses_wire.hpp"

namespace vantor::openai_responses {

// The least token limit the service takes; a lower one is raised to it.
inline constexpr std::uint32_t kMinOutputTokens = 16;

// What stands between two parts of a reasoning summary, whole and streamed.
inline constexpr std::string_view kSummarySeparator = "\n\n";

// ---- request mapping

// The request body for `model`: the system text as "instructions"; the messages as input items (text and
// images as message parts, documents as file parts, each kind where `record` says the service takes
// it (openai_family::file_part_of), tool uses as function calls, tool results as
// their outputs, reasoning as above); the tools as function tools; the effort, when given, as the
// reasoning effort, with a summary asked for when thinking is asked and not excluded from the
// response, and `reasoning.summary` allows it; the token limit as "max_output_tokens", raised to the service's floor with a note; the
// response format as the text format. Sampling is not sent (the models served here are reasoning
// models).
struct ReasoningAsked {
  std::optional<std::string> effort;
  bool summary = true;  // false: no summary is asked for, whatever the request says
};
std::string request_body(const CompletionRequest& request, std::string_view model, const ProviderRecord& record,
                         const ReasoningAsked& reasoning, bool streaming);

// The refusal of what the Responses API has no place for: stop sequences. None when all can go.
std::optional<Error> refuse_unsendable(const CompletionRequest& request, std::string_view model);

// The body of a call planned through the Responses API for `model` (the model, or the deployment
// that serves it), by the effort and summary of `profile`, noting what the route left out.
std::string planned_body(const CompletionRequest& request, std::string_view model, const openai_profile::Profile& profile,
                         const ProviderRecord& record, bool streaming);
// What a plan through the Responses API cannot send: the stop sequences of a request sent there
// for its tools (the caller chooses; a model served there alone leaves them out with a note).
std::optional<Error> refuse_planned(const CompletionRequest& request, std::string_view model,
                                    const openai_profile::Profile& profile);

// ---- response mapping

// An output item as a content block: a message's text (its refusals included) as text, carrying
// its phase as signature; a function call as a tool use by its call id; a reasoning item as
// thinking (above). None for an item of another kind.
std::optional<ContentBlock> block_of(openai_responses_wire::OutputItem& item);
bool is_refusal(const openai_responses_wire::OutputItem& item);

// A finished response's stop: its failure, when it failed; a content-filter stop when it was cut
// by the filter or the model refused; max tokens when it was cut otherwise; tool use when it
// calls a function; else end of turn.
Result<StopReason> stop_reason_of(const openai_responses_wire::Response& response, bool refused, bool called);
Usage usage_of(const openai_responses_wire::TokenUsage& usage);

Result<CompletionResponse> decode_response(std::string_view body);

// ---- error mapping

// The error of a response that failed to generate: the OpenAI error names first, then by what its
// code says (a policy flag, a fault of the input); without a code, a server fault.
Error failure_of(const openai_responses_wire::ResponseError& error);

}  // namespace vantor::openai_responses
