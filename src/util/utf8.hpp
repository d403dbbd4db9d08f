// UTF-8 validation and lossy conversion.
//
//   if (!vantor::is_valid_utf8(bytes)) text = vantor::utf8_lossy(bytes);
//   vantor::append_utf8_lossy(out, bytes);   // appends, replacing as it goes
//
// Lossy conversion replaces each maximal ill-formed subpart with one U+FFFD, the way browsers
// (WHATWG "UTF-8 decode") and Python's bytes.decode("utf-8", errors="replace") do, so the same
// bytes give the same text here and in the Python layer. Decode whole units of text (a line, an
// event, a document): a character cut by a network piece boundary would otherwise be replaced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor {

// The offset of the first byte of the first ill-formed sequence, or std::string_view::npos when
// the whole text is well-formed UTF-8. A sequence cut short by the end of the text is ill-formed.
std::size_t find_invalid_utf8(std::string_view bytes) noexcept;

inline bool is_valid_utf8(std::string_view bytes) noexcept {
  return find_invalid_utf8(bytes) == std::string_view::npos;
}

// Appends `bytes` to `out` as well-formed UTF-8, each maximal ill-formed subpart becoming U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

std::string utf8_lossy(std::string_view bytes);

}  // namespace vantor
