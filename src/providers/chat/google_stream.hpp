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
// answer, bytes that cannot belong to the array, a body that ends before "]", and an event body
// that ends before any finish reason give an error item and end the stream: a failed or cut
// answer never looks finished. Any other reply that does not read is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/completion_stream.hpp"
#include "http/framing/json_array.hpp"
#include "http/framing/sse.hpp"
#include "providers/chat/google_family.hpp"

namespace vantor::google_family {

// The method and query of a streamed call: events, not the array.
inline constexpr std::string_view kStreamMethod = "streamGenerateContent?alt=sse";

// The text of the stream error for an event body that ended before any finish reason.
inline constexpr std::string_view kStreamEndedEarly = "The stream ended before its finish reason";

// The pure decoder: fed the body's pieces, gives items.
template <class Names>
class StreamDecoder {
 public:
  using Item = CompletionStream::Item;

  explicit StreamDecoder(ErrorRules rules = {}) : rules_(rules) {}

  void feed(std::string_view bytes, CompletionStream::ItemQueue& out);
  // The body ended.
  void finish(CompletionStream::ItemQueue& out);
  // The body failed: nothing more is read or reported.
  void stop() noexcept { stopped_ = true; }
  bool stopped() const noexcept { return stopped_; }

 private:
  enum class Form : std::uint8_t { Undecided, Array, Events };

  void feed_form(std::string_view bytes, CompletionStream::ItemQueue& out);
  void handle(std::string_view reply_text, CompletionStream::ItemQueue& out);
  void end(CompletionStream::ItemQueue& out);
  void fail(Error error, CompletionStream::ItemQueue& out);

  Form form_ = Form::Undecided;
  std::string leading_;  // white space seen before the form is known
  JsonArrayDecoder elements_;
  SseDecoder events_;
  ErrorRules rules_;
  std::optional<Usage> usage_;  // the latest running total
  std::uint64_t tool_uses_ = 0;
  bool started_ = false;
  bool finished_ = false;  // a finish reason was seen
  bool stopped_ = false;
};

}  // namespace vantor::google_family
