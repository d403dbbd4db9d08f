#include "providers/refusal_words.hpp"

namespace vantor::providers {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

std::string_view refusal_head(const Error& error) {
  return std::string_view(error.message()).substr(0, kRefusalReadBytes);
}

std::optional<std::string> name_at(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && is_name_char(text[length])) {
    if (++length > kRefusedNameBytes) return std::nullopt;
  }
  while (length > 0 && text[length - 1] == '.') --length;
  if (length == 0) return std::nullopt;
  return std::string(text.substr(0, length));
}

std::optional<std::string> whole_name(std::string_view text) {
  std::optional<std::string> name = name_at(text);
  if (!name || name->size() != text.size()) return std::nullopt;
  return name;
}

std::optional<std::string_view> after(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + marker.size());
}

std::optional<std::string> quoted_at(std::string_view text, char quote) {
  if (text.empty() || text[0] != quote) return std::nullopt;
  const std::size_t end = text.substr(1, kRefusedNameBytes + 1).find(quote);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(1, end));
}

std::optional<QuotedBefore> quoted_before(std::string_view text, char open, std::string_view closing) {
  const std::size_t at = text.find(closing);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t opened = text.substr(0, at).rfind(open);
  if (opened == std::string_view::npos || at - opened - 1 > kRefusedNameBytes) return std::nullopt;
  return QuotedBefore{text.substr(opened + 1, at - opened - 1), text.substr(at + closing.size())};
}

bool says(std::string_view text, std::string_view marker) { return text.find(marker) != std::string_view::npos; }

std::optional<Refusal> field_refused(std::optional<std::string> field) {
  if (!field) return std::nullopt;
  return Refusal{std::move(*field), {}, {}};
}

}  // namespace vantor::providers
