// Decoding the event stream of OpenAI's Responses API into stream items.
//
// The body is framed as server-sent events; each event's data names its kind in "type". Each
// output item is the content block at its "output_index":
//   response.created                        MessageStart
//   response.output_item.added              ContentBlockStart: a message as empty text with its
//                                           phase as signature, a function call as a tool use with
//                                           its call id and name, reasoning as empty thinking
//   response.output_text.delta              text delta
//   response.refusal.delta                  text delta; the stream then ends as a content-filter stop
//   response.function_call_arguments.delta  tool-use delta with the piece of the arguments
//   response.reasoning_summary_text.delta   thinking delta (the text of a later summary part follows
//                                           the earlier parts' text after kSummarySeparator, as in a
//                                           whole reply)
//   response.output_item.done               for a message whose phase the start did not give, a text
//                                           delta with no text carrying it; for reasoning, a thinking
//                                           delta with no text carrying the finished item as
//                                           signature (see openai_responses.hpp); then ContentBlockStop
//   response.completed, response.incomplete MessageDelta with the stop reason and usage, MessageStop;
//                                           nothing after it is read
//   response.failed, error                  an error item that ends the stream
// Other events (in-progress notices, content parts, the done events whose text the deltas gave)
// give nothing. An event whose data does not read ends the stream with the reader's error, and a
// body that ends before the response finished gives a stream error: a cut answer never looks
// finished.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/response.hpp"
#include "core/result.hpp"
#include "http/framing/sse.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_profile.hpp"
#include "providers/engine.hpp"
#include "providers/framed_decoder.hpp"
#include "runtime/completion_stream.hpp"
#include "runtime/task.hpp"

namespace vantor::openai_responses {

// The text of the stream error for a body that ended before the response finished.
inline constexpr std::string_view kStreamEndedEarly = "The stream ended before the response was completed";

class EventDecoder : public providers::FramedDecoder<EventDecoder, SseDecoder> {
  friend FramedDecoder;

  void handle(const SseEvent& event, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);

  // A summary part of a reasoning item whose text was given.
  struct SummaryAt {
    std::uint64_t output_index;
    std::uint64_t part;
  };

  bool started_ = false;
  bool refused_ = false;  // a refusal was streamed
  bool called_ = false;   // a function call was streamed
  std::optional<SummaryAt> summary_written_;                     // the last part with text
  std::map<std::uint64_t, std::optional<std::string>> phases_;  // of the open messages, as they started
};

// ---- calls on a plan's route

// Where a call of a service with both routes goes: its chat completions and Responses URLs.
struct RouteUrls {
  std::string chat;
  std::string responses;
};

// The call of `body` on the plan's route: the Responses API decoded as it answers, or chat
// completions decoded by `decode_chat`, its stream's errors named by `chat_errors`.
Task<Result<CompletionResponse>> post_on_route(const providers::Engine& engine, const openai_profile::Profile& plan,
                                               RouteUrls urls, std::string body,
                                               Result<CompletionResponse> (*decode_chat)(std::string_view));
Task<Result<CompletionStream>> open_on_route(const providers::Engine& engine, const openai_profile::Profile& plan,
                                             RouteUrls urls, std::string body, openai_family::ErrorTable chat_errors);

}  // namespace vantor::openai_responses
