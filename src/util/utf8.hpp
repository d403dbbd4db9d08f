// UTF-8 decoding, validation and lossy conversion.
//
//   if (!vantor::is_valid_utf8(bytes)) text = vantor::utf8_lossy(bytes);
//   vantor::append_utf8_lossy(out, bytes);   // appends, replacing as it goes
//   vantor::Utf8Char c = vantor::decode_utf8_at(bytes, at);   // one character at a time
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

// One step of decoding: a well-formed character (`code`, `length` its bytes), or an ill-formed
// sequence (`valid` false, `code` U+FFFD, `length` that of its maximal ill-formed subpart, at
// least 1: the bytes lossy conversion replaces by one U+FFFD).
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
  bool valid = false;
};

// The character starting at `bytes[at]` (`at` below the size). Overlong forms, surrogates, code
// points above U+10FFFF and sequences cut short by the end of the text are ill-formed.
inline Utf8Char decode_utf8_at(std::string_view bytes, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need;
  char32_t code;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;  // overlong
    if (lead == 0xED) upper = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;  // overlong
    if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t i = at + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= bytes.size() || byte(i) < lower || byte(i) > upper) return {0xFFFD, i - at, false};
    code = (code << 6) | (byte(i) & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return {code, need + 1, true};
}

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
