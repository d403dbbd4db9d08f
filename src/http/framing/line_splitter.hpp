// Incremental line splitting of a streamed body.
//
//   vantor::LineSplitter lines;
//   for (std::string_view line : lines.feed(piece)) handle(line);     // each network piece
//   if (auto last = lines.finish()) handle(*last);                    // at the end of the body
//
// Lines end at "\n"; a "\r" just before it is removed too. Bytes are buffered and only whole
// lines are decoded, so a character split between pieces arrives whole; ill-formed UTF-8 becomes
// U+FFFD (see util/utf8.hpp). The text after the last "\n" is carried over to the next piece,
// and finish() delivers it as the last line when the body ended without a final line feed (an
// empty rest is no line). The views point into the splitter or into the bytes fed and stay
// valid until its next feed() or finish(), as long as those bytes live; copy what must live
// longer. The caller may rewrite the views it was given in place (to the part of each line it
// wants, say). After finish() the splitter starts afresh.
//
// A line may hold up to kMaxStreamPieceBytes (piece_buffer.hpp), whether it is finished or still
// arriving. Past that, failure() holds the Error::stream that says so; the lines before it are
// delivered, and feed() and finish() give nothing more (finish() clears the failure for the next
// body):
//
//   if (const auto& failed = lines.failure()) return *failed;     // after each feed()
//
// A stream waits far longer between pieces than it takes to decode one, and thousands of streams
// may wait at once: once the lines of a feed() are handled, release_lines() gives back the memory
// that held them (the views are gone then), and the splitter keeps only the line it carries over.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "http/framing/piece_buffer.hpp"

namespace vantor {

class LineSplitter {
 public:
  std::span<std::string_view> feed(std::string_view bytes);
  std::optional<std::string_view> finish();
  const std::optional<Error>& failure() const noexcept { return failure_; }
  void release_lines() noexcept;

 private:
  std::string_view decoded(std::string_view line);
  bool too_long(std::size_t size, std::uint64_t from_end);
  void hold(std::string_view unfinished);

  detail::PieceBuffer buffer_;
  detail::TextSlots texts_;
  std::vector<std::string_view> lines_;
  static constexpr std::size_t kFewLines = 8;  // the room a first piece starts with
  std::size_t lines_last_piece_ = 0;           // the lines of the piece released last
  std::uint64_t body_bytes_ = 0;  // fed so far: whole lines are cut from the pieces, not the buffer
  std::optional<Error> failure_;
};

}  // namespace vantor
