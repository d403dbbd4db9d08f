#include "http/framing/ndjson.hpp"

#include "util/white_space.hpp"

namespace vantor {

std::span<const std::string_view> NdjsonDecoder::feed(std::string_view bytes) {
  const std::span<std::string_view> lines = lines_.feed(bytes);
  std::size_t kept = 0;
  for (const std::string_view line : lines) {
    const std::string_view document = trim_white_space(line);
    if (!document.empty()) lines[kept++] = document;
  }
  return lines.first(kept);
}

std::optional<std::string_view> NdjsonDecoder::finish() {
  const auto line = lines_.finish();
  if (!line) return std::nullopt;
  const std::string_view document = trim_white_space(*line);
  if (document.empty()) return std::nullopt;
  return document;
}

}  // namespace vantor
