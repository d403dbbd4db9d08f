#include "http/framing/line_splitter.hpp"

#include <cstring>

#include "util/utf8.hpp"

namespace vantor {

std::string_view LineSplitter::decoded(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (is_valid_utf8(line)) return line;
  std::string& text = texts_.take();
  append_utf8_lossy(text, line);
  return text;
}

std::span<const std::string_view> LineSplitter::feed(std::string_view bytes) {
  lines_.clear();
  texts_.release_all();
  buffer_.append(bytes);
  std::string_view rest = buffer_.unconsumed();
  while (const void* found = std::memchr(rest.data() + scanned_, '\n', rest.size() - scanned_)) {
    const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - rest.data());
    lines_.push_back(decoded(rest.substr(0, end)));
    buffer_.consume(end + 1);
    rest.remove_prefix(end + 1);
    scanned_ = 0;
  }
  scanned_ = rest.size();
  return lines_;
}

std::optional<std::string_view> LineSplitter::finish() {
  lines_.clear();
  texts_.release_all();
  const std::string_view rest = buffer_.unconsumed();
  buffer_.consume_all();
  scanned_ = 0;
  if (rest.empty()) return std::nullopt;
  return decoded(rest);
}

}  // namespace vantor
