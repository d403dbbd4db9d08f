// ASCII case folding, for the names the protocols and our own tables compare without regard to
// case (header names, charsets, model ids). Bytes outside A-Z are left alone, UTF-8 included.
//
//   vantor::ascii_lowercase("Content-Type")                          "content-type"
//   vantor::equals_ignoring_ascii_case("UTF-8", "utf-8")             true
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace vantor {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace vantor
