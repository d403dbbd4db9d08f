#include "util/percent_encoding.hpp"

namespace vantor {
namespace {

bool is_alphanumeric(unsigned char b) noexcept {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

bool is_unreserved(unsigned char b) noexcept {
  return is_alphanumeric(b) || b == '-' || b == '.' || b == '_' || b == '~';
}

void append_escaped(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

std::string encode_unreserved(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (is_unreserved(b)) {
      out += c;
    } else {
      append_escaped(out, b);
    }
  }
  return out;
}

}  // namespace

std::string percent_encode_path_segment(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return encode_unreserved(segment);
}

std::string percent_encode_query_value(std::string_view value) { return encode_unreserved(value); }

std::string form_urlencode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (is_alphanumeric(b) || b == '*' || b == '-' || b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      append_escaped(out, b);
    }
  }
  return out;
}

std::string form_urlencode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += form_urlencode_component(name);
    out += '=';
    out += form_urlencode_component(value);
  }
  return out;
}

}  // namespace vantor
