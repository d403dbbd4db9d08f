// Newline-delimited JSON: one JSON document per line.
//
//   vantor::NdjsonDecoder decoder;
//   for (std::string_view document : decoder.feed(piece)) parse(document);
//   if (auto document = decoder.finish()) parse(*document);   // last line without "\n"
//
// Each line (see LineSplitter) is trimmed of Unicode white space; blank lines are skipped and
// every other line is handed over as it is, unparsed, for the caller's JSON reader to judge.
// Views stay valid until the next feed() or finish() while the bytes fed live (see LineSplitter).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "http/framing/line_splitter.hpp"

namespace vantor {

class NdjsonDecoder {
 public:
  std::span<const std::string_view> feed(std::string_view bytes);
  std::optional<std::string_view> finish();
  // A line past the limit (see LineSplitter::failure).
  const std::optional<Error>& failure() const noexcept { return lines_.failure(); }
  // The documents of the last feed() are handled (see LineSplitter::release_lines).
  void release_lines() noexcept { lines_.release_lines(); }

 private:
  LineSplitter lines_;  // its lines are rewritten to their documents in place
};

}  // namespace vantor
