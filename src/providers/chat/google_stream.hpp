// Decoding the streamed reply of Google's generation services: streamGenerateContent answers with
// one JSON array whose elements (each a reply of its own) arrive over time. The array is cut into
// elements by JsonArrayDecoder (any piece boundaries); each element gives, in order:
//   MessageStart                  before the first element that reads
//   ContentBlockDelta #0          a text part (Text), a thought part (Thinking)
//   ContentBlockDelta #1, #2...   a function call, whole: a tool-use delta with a fresh id, the
//                                 name and the arguments as JSON text (one index per call)
//   MessageDelta                  a candidate's finish reason (the table of google_family.hpp)
//   MessageDelta                  the element's usage metadata
// and the closing "]" followed by the end of the body gives MessageStop. An element that is an
// error ({"error": ...}), a prompt block, bytes that cannot belong to the array, or a body that
// ends before "]" give an error item and end the stream: a failed or cut answer never looks
// finished. Any other element that does not read is skipped.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "core/completion_stream.hpp"
#include "http/framing/json_array.hpp"
#include "providers/chat/google_family.hpp"

namespace vantor::google_family {

// The pure decoder: fed the body's pieces, gives items.
template <class Names>
class ArrayStreamDecoder {
 public:
  using Item = CompletionStream::Item;

  explicit ArrayStreamDecoder(ErrorRules rules = {}) : rules_(rules) {}

  void feed(std::string_view bytes, std::deque<Item>& out);
  // The body ended.
  void finish(std::deque<Item>& out);
  // The body failed: nothing more is read or reported.
  void stop() noexcept { stopped_ = true; }
  bool stopped() const noexcept { return stopped_; }

 private:
  void handle(std::string_view element, std::deque<Item>& out);
  void fail(Error error, std::deque<Item>& out);

  JsonArrayDecoder elements_;
  ErrorRules rules_;
  std::uint64_t tool_uses_ = 0;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace vantor::google_family
