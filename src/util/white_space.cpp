#include "util/white_space.hpp"

namespace vantor {
namespace {

bool is_ascii_white_space(unsigned char b) noexcept { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Whether a two- or three-byte UTF-8 sequence encodes a White_Space character.
bool is_two_byte_white_space(unsigned char b0, unsigned char b1) noexcept {
  return b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0);  // U+0085, U+00A0
}

bool is_three_byte_white_space(unsigned char b0, unsigned char b1, unsigned char b2) noexcept {
  switch (b0) {
    case 0xE1: return b1 == 0x9A && b2 == 0x80;  // U+1680
    case 0xE2:
      if (b1 == 0x80) {  // U+2000 to U+200A, U+2028, U+2029, U+202F
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
      }
      return b1 == 0x81 && b2 == 0x9F;  // U+205F
    case 0xE3: return b1 == 0x80 && b2 == 0x80;  // U+3000
    default: return false;
  }
}

std::size_t trailing_white_space_length(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return 0;
  if (is_ascii_white_space(p[n - 1])) return 1;
  if (p[n - 1] < 0x80) return 0;
  if (n >= 2 && is_two_byte_white_space(p[n - 2], p[n - 1])) return 2;
  if (n >= 3 && is_three_byte_white_space(p[n - 3], p[n - 2], p[n - 1])) return 3;
  return 0;
}

}  // namespace

std::size_t leading_white_space_length(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return 0;
  if (is_ascii_white_space(p[0])) return 1;
  if (p[0] < 0x80) return 0;
  if (n >= 2 && is_two_byte_white_space(p[0], p[1])) return 2;
  if (n >= 3 && is_three_byte_white_space(p[0], p[1], p[2])) return 3;
  return 0;
}

std::string_view trim_white_space_start(std::string_view text) noexcept {
  while (const std::size_t length = leading_white_space_length(text)) text.remove_prefix(length);
  return text;
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
  while (const std::size_t length = trailing_white_space_length(text)) text.remove_suffix(length);
  return text;
}

}  // namespace vantor
