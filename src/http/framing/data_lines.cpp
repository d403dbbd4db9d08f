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
  const std::span<std::string_view> lines = lines_.feed(bytes);
  std::size_t kept = 0;
  for (const std::string_view line : lines) {
    if (const auto payload = data_line_payload(line)) {
      lines[kept++] = *payload;
    } else if (first_other_line_.empty()) {
      note_other_line(line);
    }
  }
  return lines.first(kept);
}

std::optional<std::string_view> DataLineDecoder::finish() {
  const auto line = lines_.finish();
  if (!line) return std::nullopt;
  const auto payload = data_line_payload(*line);
  if (!payload && first_other_line_.empty()) note_other_line(*line);
  return payload;
}

void DataLineDecoder::note_other_line(std::string_view line) { first_other_line_ = line_start_shown(line); }

std::string line_start_shown(std::string_view line) {
  constexpr std::size_t kShown = 100;
  line = trim_white_space(line);
  if (line.size() <= kShown) return std::string(line);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // inside a character
  return std::string(line.substr(0, cut)) + "...";
}

Error not_an_event_stream(std::string_view first_other_line) {
  std::string text = "The reply to a stream request is not an event stream: ";
  if (first_other_line.empty()) {
    text += "its body was empty";
  } else {
    text += "its body began \"";
    text += first_other_line;
    text += '"';
  }
  return Error::json(std::move(text));
}

}  // namespace vantor
