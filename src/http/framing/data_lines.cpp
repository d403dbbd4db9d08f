#include "http/framing/data_lines.hpp"

#include "util/white_space.hpp"

namespace vantor {

std::optional<std::string_view> data_line_payload(std::string_view line) noexcept {
  constexpr std::string_view kField = "data:";
  line = trim_white_space(line);
  if (!line.starts_with(kField)) return std::nullopt;
  line.remove_prefix(kField.size());
  if (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

std::span<const std::string_view> DataLineDecoder::feed(std::string_view bytes) {
  payloads_.clear();
  for (const std::string_view line : lines_.feed(bytes)) {
    if (const auto payload = data_line_payload(line)) payloads_.push_back(*payload);
  }
  return payloads_;
}

std::optional<std::string_view> DataLineDecoder::finish() {
  payloads_.clear();
  if (const auto line = lines_.finish()) return data_line_payload(*line);
  return std::nullopt;
}

}  // namespace vantor
