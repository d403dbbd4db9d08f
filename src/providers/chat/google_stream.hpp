// Decoding the streamed reply of Google's generation services. streamGenerateContent is asked for
// server-sent events (?alt=sse), one reply per event's data, as the services' own clients ask;
// a server that answers with the older form, one JSON array whose elements arrive over time, is
// read too: a body whose first byte past white space is "[" is that array (JsonArrayDecoder),
// anything else events (SseDecoder), both cut at any piece boundary. Each reply gives, in order:
//   MessageStart                  before the first reply that reads
//   ContentBlockDelta #0          a text part (Text), a thought part (Thinking), each with the
//                                 thought signature of its part
//   ContentBlockDelta #1, #2...   a function call, whole: a tool-use delta with a fresh id, the
//                                 name, the arguments as JSON text and the part's signature (one
//                                 index per call)
//   MessageDelta                  a candidate's finish reason (the table of google_family.hpp)
// Every reply's usage metadata is the running total so far, so only the last one is given: one
// MessageDelta with it just before the end. The end is MessageStop: for events, the body's end
// after a finish reason; for the array, the closing "]" followed by the end of the body.
// A reply that is an error ({"error": ...} of any shape), a prompt block, a finish that is no
// answer, a reply that does not read, bytes that cannot belong to the array, a body that ends
// before "]", and an event body that ends before any finish reason give an error item and end the
// stream: a failed, garbled or cut answer never looks finished.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/framing/json_array.hpp"
#include "http/framing/sse.hpp"
#include "providers/chat/google_family.hpp"
#include "providers/framed_decoder.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor::google_family {

// The method and query of a streamed call: events, not the array.
inline constexpr std::string_view kStreamMethod = "streamGenerateContent?alt=sse";

// The text of the stream error for an event body that ended before any finish reason.
inline constexpr std::string_view kStreamEndedEarly = "The stream ended before its finish reason";

// The framing of the body: events (each event's data, when it has some) or the array's elements,
// whichever the first byte past white space says.
class ReplyFraming {
 public:
  std::span<const Result<std::string_view>> feed(std::string_view bytes);
  // The last event's data, or the array's fault when it did not close.
  std::optional<Result<std::string_view>> finish();
  bool is_array() const noexcept { return form_ == Form::Array; }

 private:
  enum class Form : std::uint8_t { Undecided, Array, Events };

  std::span<const Result<std::string_view>> feed_form(std::string_view bytes);

  Form form_ = Form::Undecided;
  std::string leading_;  // white space seen before the form is known
  JsonArrayDecoder elements_;
  SseDecoder events_;
  std::vector<Result<std::string_view>> data_;  // the data of the events of one feed
  std::optional<Result<SseEvent>> last_;        // the event the body ended in
};

// The pure decoder: fed the body's pieces, gives items.
template <class Names>
class StreamDecoder : public providers::FramedDecoder<StreamDecoder<Names>, ReplyFraming> {
  using Shell = providers::FramedDecoder<StreamDecoder<Names>, ReplyFraming>;

 public:
  explicit StreamDecoder(ErrorRules rules = {}) : rules_(rules) {}

 private:
  friend Shell;

  void handle(std::string_view reply_text, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);

  ErrorRules rules_;
  std::optional<Usage> usage_;  // the latest running total
  std::uint64_t tool_uses_ = 0;
  bool started_ = false;
  bool finished_ = false;  // a finish reason was seen
};

}  // namespace vantor::google_family
