#include "util/debug_quote.hpp"

#include "util/utf8.hpp"

namespace vantor {
namespace {

void append_code_escape(std::string& out, char32_t code) {
  constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHex[code & 0xF];
    code >>= 4;
  } while (code != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

bool is_control(char32_t code) noexcept { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text, EscapeTest also_escape) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Char decoded = decode_utf8_at(text, at);
    switch (decoded.code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (!decoded.valid || is_control(decoded.code) ||
            (decoded.code >= 0x80 && also_escape != nullptr && also_escape(decoded.code))) {
          append_code_escape(out, decoded.code);
        } else {
          out.append(text.substr(at, decoded.length));
        }
    }
    at += decoded.length;
  }
  out += '"';
}

std::string debug_quoted(std::string_view text, EscapeTest also_escape) {
  std::string out;
  append_debug_quoted(out, text, also_escape);
  return out;
}

}  // namespace vantor
