// The "data: " lines of an OpenAI-style event stream, read line by line.
//
//   vantor::DataLineDecoder decoder;
//   for (std::string_view payload : decoder.feed(piece)) {
//     if (payload == "[DONE]") ...; else parse the chunk JSON ...
//   }
//   if (auto payload = decoder.finish()) ...;   // a data line the body ended without "\n" after
//
// Each line (see LineSplitter) is trimmed of Unicode white space; a trimmed line that begins with
// "data:" (lower case) yields the rest as its payload, less one space right after the colon, as
// the event-stream format defines it ("data:x" and "data: x" both carry "x"); the payload may be
// empty. Every other line is ignored: blank lines, "event:", "id:", "retry:" and comments
// (":..."). Payloads are not joined across lines and no blank line is needed to deliver one. For
// the full event-stream rules use SseDecoder. Views stay valid until the next feed() or finish()
// while the bytes fed live (see LineSplitter).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "http/framing/line_splitter.hpp"

namespace vantor {

// The payload of one line under the rules above, or nothing when it is not a data line.
std::optional<std::string_view> data_line_payload(std::string_view line) noexcept;

// The start of a line as an error text shows it: trimmed, at most its first 100 bytes, cut before
// a character those would split, with "..." when cut.
std::string line_start_shown(std::string_view line);

// The error of a reply to a stream request whose body brought no event stream, named by what it
// began with (`first_other_line` as line_start_shown gives it; empty for no body).
Error not_an_event_stream(std::string_view first_other_line);

class DataLineDecoder {
 public:
  std::span<const std::string_view> feed(std::string_view bytes);
  std::optional<std::string_view> finish();
  // A line past the limit (see LineSplitter::failure).
  const std::optional<Error>& failure() const noexcept { return lines_.failure(); }
  // The payloads of the last feed() are handled (see LineSplitter::release_lines).
  void release_lines() noexcept { lines_.release_lines(); }
  // The start of the first line that was neither blank nor a data line, to name a body that was
  // no event stream; empty while there was none.
  const std::string& first_other_line() const noexcept { return first_other_line_; }

 private:
  void note_other_line(std::string_view line);

  LineSplitter lines_;  // its lines are rewritten to their payloads in place
  std::string first_other_line_;
};

}  // namespace vantor
