#include "http/framing/ndjson.hpp"

#include "util/white_space.hpp"

namespace vantor {

std::span<const std::string_view> NdjsonDecoder::feed(std::string_view bytes) {
  documents_.clear();
  for (const std::string_view line : lines_.feed(bytes)) {
    const std::string_view document = trim_white_space(line);
    if (!document.empty()) documents_.push_back(document);
  }
  return documents_;
}

std::optional<std::string_view> NdjsonDecoder::finish() {
  documents_.clear();
  const auto line = lines_.finish();
  if (!line) return std::nullopt;
  const std::string_view document = trim_white_space(*line);
  if (document.empty()) return std::nullopt;
  return document;
}

}  // namespace vantor
