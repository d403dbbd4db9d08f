// Documents that repeat byte for byte but for the text of one string, as the chunks of a streamed
// answer do (the same id, model, choice and index around each new piece of text): a document that
// matches the last such one around that string is known without reading it.
//
//   json::RepeatedString repeated;
//   if (auto text = repeated.text_in(document)) return deliver(*text);   // the last one, new text
//   ... read the document; when all it gave is the text `value` of one of its strings:
//   repeated.remember(document, value);
//
// Sound because reading is deterministic and a string's text steers nothing: the same bytes before
// a string leave the reader in the same state, a string without escapes is read as its bytes
// whatever they are, and the same bytes after it then read the same way. So a document that is
// the remembered one with another such text in that string's place reads as the remembered one
// did, that text in the string.
//
// Documents that differ elsewhere too (a service that numbers or pads each chunk) never match;
// after a few remembered documents that none matched, no more are remembered, so such a stream
// pays for a comparison per document and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor::json {

class RepeatedString {
 public:
  // Remembers `document`, which was read, as the bytes around its string whose text is `value`.
  // That string is known only when the document holds no escape at all (so each of its strings
  // stands in it as its text between quotes) and `value` between quotes occurs in it exactly
  // once, and while documents have matched what was remembered (see above). Otherwise false, and
  // what was remembered before stays.
  bool remember(std::string_view document, std::string_view value);

  // The text in that string's place when `document` is the remembered one byte for byte around it
  // and that text needs no escape (no quote, backslash or control character) and is valid UTF-8;
  // a view into `document`. None otherwise.
  std::optional<std::string_view> text_in(std::string_view document) noexcept;

 private:
  static constexpr int kUnmatchedBeforeGivingUp = 3;

  void forget() noexcept;

  std::string before_;  // through the string's opening quote; empty when nothing is remembered
  std::string after_;   // from its closing quote to the end
  bool matched_ = false;  // a document has matched what is remembered
  int unmatched_ = 0;     // documents remembered in a row that none matched
};

}  // namespace vantor::json
