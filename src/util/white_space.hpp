// Trimming of Unicode white space from UTF-8 text.
//
//   std::string_view line = vantor::trim_white_space(raw_line);   // both ends
//   vantor::trim_white_space_start(text); vantor::trim_white_space_end(text);
//   if (vantor::is_blank(text)) ...                             // empty, or white space only
//
// White space is the Unicode White_Space property: U+0009 to U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Nothing else is removed
// (not U+200B ZERO WIDTH SPACE, not U+FEFF). The results are views into the argument.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantor {

// The byte length of the White_Space character that `text` begins with, 0 when it begins with
// something else (or is empty).
std::size_t leading_white_space_length(std::string_view text) noexcept;

std::string_view trim_white_space_start(std::string_view text) noexcept;
std::string_view trim_white_space_end(std::string_view text) noexcept;

inline std::string_view trim_white_space(std::string_view text) noexcept {
  // Most texts (a stream's every line) begin and end with a visible ASCII character: nothing to
  // trim, and no call to find that out.
  const auto visible_ascii = [](char c) { return static_cast<unsigned char>(c) - 0x21u < 0x5Eu; };
  if (!text.empty() && visible_ascii(text.front()) && visible_ascii(text.back())) return text;
  return trim_white_space_end(trim_white_space_start(text));
}

// Whether `text` is empty or white space only.
inline bool is_blank(std::string_view text) noexcept { return trim_white_space_start(text).empty(); }

}  // namespace vantor
