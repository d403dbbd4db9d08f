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
  const auto line_end = [](std::string_view text) -> std::size_t {
    if (text.empty()) return std::string_view::npos;  // an empty view's data() may be null
    const void* found = std::memchr(text.data(), '\n', text.size());
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
  };
  if (!buffer_.empty()) {
    // A line begun in an earlier piece: it is finished in a text of its own, so that the
    // buffer is free for the end of this piece.
    const std::size_t end = line_end(bytes);
    if (end == std::string_view::npos) {
      buffer_.append(bytes);
      return lines_;
    }
    std::string& line = texts_.take();
    line.assign(buffer_.unconsumed());
    line.append(bytes.substr(0, end));
    buffer_.consume_all();
    lines_.push_back(decoded(line));
    bytes.remove_prefix(end + 1);
  }
  // Whole lines are cut from the piece itself; only an unfinished last line is copied.
  for (std::size_t end; (end = line_end(bytes)) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
    lines_.push_back(decoded(bytes.substr(0, end)));
  }
  if (!bytes.empty()) buffer_.append(bytes);
  return lines_;
}

std::optional<std::string_view> LineSplitter::finish() {
  lines_.clear();
  texts_.release_all();
  const std::string_view rest = buffer_.unconsumed();
  buffer_.consume_all();
  if (rest.empty()) return std::nullopt;
  return decoded(rest);
}

}  // namespace vantor
