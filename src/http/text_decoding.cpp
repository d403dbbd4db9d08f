#include "http/text_decoding.hpp"

#include <algorithm>
#include <array>

namespace vantor::http {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

bool is_latin1_label(std::string_view charset) {
  static constexpr std::array<std::string_view, 10> kLabels = {
      "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "cp819", "ibm819", "us-ascii", "ascii"};
  return std::find(kLabels.begin(), kLabels.end(), charset) != kLabels.end();
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    std::string_view parameter = trim(content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && lower(trim(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim(parameter.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return lower(value);
    }
    start = end;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      // Copy the ASCII run in one go: the common case.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    int needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= n) break;
      const auto next = static_cast<unsigned char>(bytes[j]);
      if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF)) break;
    }
    if (j - i == static_cast<std::size_t>(needed) + 1) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;  // the maximal invalid subpart; the byte that broke it starts afresh
    }
    i = j;
  }
  return out;
}

std::string decode_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  const std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (charset && is_latin1_label(*charset)) return latin1_to_utf8(bytes);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return utf8_lossy(bytes);
}

}  // namespace vantor::http
