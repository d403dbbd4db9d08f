// Decoding Bedrock's streamed replies (AWS event-stream framing) into stream items.
//
// ConverseStream: each event message's ":event-type" names its JSON payload.
//   messageStart       MessageStart (the first one only)
//   contentBlockStart  ContentBlockStart at contentBlockIndex; a tool use carries its id and name
//   contentBlockDelta  ContentBlockDelta at contentBlockIndex: text, a piece of tool input JSON, or
//                      reasoning as a thinking delta (its text, its signature, or encrypted
//                      reasoning marked redacted); citations and other deltas give nothing
//   contentBlockStop   ContentBlockStop
//   messageStop        MessageStop with the stop reason
//   metadata           MessageDelta with the token usage (cache reads and writes too), when it has some
// A body that ends before messageStop gives a stream error item: a cut answer never looks finished.
//
// InvokeModelWithResponseStream: each "chunk" event carries {"bytes": base64 of the model's JSON};
// the Qwen form's choices give text deltas at index 0 and a MessageDelta with the finish reason,
// after one MessageStart before the first chunk. A chunk whose framing JSON, base64 or model JSON
// does not read is an error.
//
// In both, an exception message (":exception-type" and its message) or an error message
// (":error-code", ":error-message") becomes one error item through the service's error table
// (ThrottlingException RateLimited, ValidationException InvalidRequest, ...), as does corrupt
// framing; nothing follows an error item.
#pragma once

#include <optional>
#include <string_view>

#include "http/framing/event_stream.hpp"
#include "providers/framed_decoder.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor::bedrock {

inline constexpr std::string_view kStreamEndedEarly = "The stream ended before the messageStop event";

// The error an exception or error message stands for; none for an event message.
std::optional<Error> stream_failure(const EventStreamMessage& message);

class ConverseStreamDecoder : public providers::FramedDecoder<ConverseStreamDecoder, EventStreamDecoder> {
  friend FramedDecoder;

  void handle(const EventStreamMessage& message, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);  // a body without messageStop was cut short

  bool started_ = false;
  bool saw_message_stop_ = false;
};

class QwenStreamDecoder : public providers::FramedDecoder<QwenStreamDecoder, EventStreamDecoder> {
  friend FramedDecoder;

  void handle(const EventStreamMessage& message, CompletionStream::ItemQueue& out);

  bool started_ = false;
};

}  // namespace vantor::bedrock
