#include "http/framing/line_splitter.hpp"

#include <algorithm>
#include <cstring>

#include "util/utf8.hpp"

namespace vantor {

namespace {

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::string_view LineSplitter::decoded(std::string_view line) {
  line = without_cr(line);
  if (is_valid_utf8(line)) return line;
  std::string& text = texts_.take();
  append_utf8_lossy(text, line);
  return text;
}

// Refuses a line of `size` bytes (finished or not) that starts `from_end` bytes before the end of
// what was fed; true when it did.
bool LineSplitter::too_long(std::size_t size, std::uint64_t from_end) {
  if (size <= detail::kMaxStreamPieceBytes) return false;
  failure_ = detail::stream_piece_too_large("A line of the stream", body_bytes_ - from_end);
  buffer_ = {};
  return true;
}

// Keeps the start of a line for the next piece, within the limit.
void LineSplitter::hold(std::string_view unfinished) {
  buffer_.append(unfinished);
  const std::size_t held = buffer_.unconsumed().size();
  too_long(held, held);
}

std::span<std::string_view> LineSplitter::feed(std::string_view bytes) {
  lines_.clear();
  texts_.release_all();
  if (failure_) return lines_;
  body_bytes_ += bytes.size();
  // After release_lines() the list starts empty each time: room for as many lines as the last
  // piece had (pieces of one stream are alike), so that it seldom grows, and no count of this
  // piece's lines scans it twice.
  lines_.reserve(std::max(lines_last_piece_, kFewLines));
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
      hold(bytes);
      return lines_;
    }
    if (too_long(buffer_.unconsumed().size() + end, buffer_.unconsumed().size() + bytes.size())) return lines_;
    std::string& line = texts_.take();
    line.reserve(buffer_.unconsumed().size() + end);
    line.assign(buffer_.unconsumed());
    line.append(bytes.substr(0, end));
    buffer_.release_all();  // the line is in its own text now
    lines_.push_back(decoded(line));
    bytes.remove_prefix(end + 1);
  }
  // Whole lines are cut from the piece itself; only an unfinished last line is copied. Their span
  // is checked as UTF-8 in one go: a cut at "\n" never splits a character, so each line of a
  // valid span is valid, and only an invalid span is looked at line by line.
  const std::size_t last_end = bytes.rfind('\n');
  const bool lines_valid = last_end == std::string_view::npos || is_valid_utf8(bytes.substr(0, last_end));
  for (std::size_t end; (end = line_end(bytes)) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
    if (too_long(end, bytes.size())) return lines_;
    const std::string_view line = bytes.substr(0, end);
    lines_.push_back(lines_valid ? without_cr(line) : decoded(line));
  }
  if (!bytes.empty()) hold(bytes);
  return lines_;
}

void LineSplitter::release_lines() noexcept {
  lines_last_piece_ = lines_.size();
  std::vector<std::string_view>().swap(lines_);
  texts_.free_all();
}

std::optional<std::string_view> LineSplitter::finish() {
  lines_.clear();
  texts_.release_all();
  body_bytes_ = 0;
  if (failure_) {
    failure_.reset();
    return std::nullopt;
  }
  const std::string_view rest = buffer_.unconsumed();
  buffer_.consume_all();
  if (rest.empty()) return std::nullopt;
  return decoded(rest);
}

}  // namespace vantor
