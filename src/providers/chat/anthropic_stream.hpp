// Decoding the Anthropic Messages event stream into stream items.
//
// The body is framed as server-sent events (SseDecoder: any line ends, events split anywhere
// between pieces); each event's data is read as the record of its event's name. What each event
// gives:
//   message_start        MessageStart, with message.usage when it has counts
//   content_block_start  ContentBlockStart at "index": text / tool use (id, name) / thinking delta;
//                        redacted thinking as a thinking delta carrying its data, marked redacted
//   content_block_delta  ContentBlockDelta at "index": text_delta / input_json_delta / thinking_delta;
//                        signature_delta as a thinking delta with no text and the signature
//   content_block_stop   ContentBlockStop at "index"
//   message_delta        MessageDelta with delta.stop_reason and usage when present
//   message_stop         MessageStop
//   ping                 Ping
//   error                an error item: the service's error type and message as an Error
// A block of a kind without a core form (server-side tool use such as web search, code execution,
// web fetch or MCP calls) is announced by its start and stop only: its deltas
// are dropped too, so its input never reaches a caller as a nameless tool call.
// Events of other names, without data or with data "[DONE]" give nothing. An event whose data does
// not read as its kind's (data that is not JSON, or that lacks what its kind needs: an "index"
// that is not a non-negative integer, say) ends the stream with the reader's error, and a body that
// ends before message_stop (and without an error event) gives a stream error item: a garbled or
// cut answer never looks finished.
#pragma once

#include <optional>
#include <set>
#include <string_view>

#include "core/response.hpp"
#include "http/framing/sse.hpp"
#include "http/http_client.hpp"
#include "providers/framed_decoder.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor::anthropic {

// The text of the stream error for a body that ended before its message_stop event.
inline constexpr std::string_view kStreamEndedEarly = "The stream ended before the message_stop event";

// The counts of a usage object's JSON text; a missing count (or one that is not a non-negative
// integer) is 0 and a count beyond 32 bits is clamped. None when the text is not an object or holds
// no count at all.
std::optional<Usage> parse_stream_usage(std::string_view json_text);

// One event's data (JSON text) as at most one item (see the table above); the reader's error when
// the data does not read as its event's.
Result<std::optional<CompletionStream::Item>> convert_stream_event(std::string_view event, std::string_view data);

// The pure decoder: fed the body's pieces, gives items.
class EventDecoder : public providers::FramedDecoder<EventDecoder, SseDecoder> {
  friend FramedDecoder;

  void handle(const SseEvent& event, CompletionStream::ItemQueue& out);
  // A body that ended whole before message_stop was still cut short, unless an error said why.
  void at_end(CompletionStream::ItemQueue& out);

  std::set<std::uint64_t> opaque_blocks_;  // started blocks whose kind has no core form
  bool saw_message_stop_ = false;
  bool reported_error_ = false;
};

// The stream over a successful streamed reply.
CompletionStream event_stream(http::HttpStream body);

}  // namespace vantor::anthropic
