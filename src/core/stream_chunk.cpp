#include "core/stream_chunk.hpp"

namespace vantor {

std::optional<std::string_view> ContentDelta::text() const noexcept {
  if (const auto* delta = get_if<Text>()) return delta->text;
  return std::nullopt;
}

std::optional<std::string_view> ContentDelta::thinking() const noexcept {
  if (const auto* delta = get_if<Thinking>()) return delta->thinking;
  return std::nullopt;
}

std::optional<std::string_view> ContentDelta::signature() const noexcept {
  const std::optional<std::string>* signature = visit([](const auto& delta) { return &delta.signature; });
  if (!*signature) return std::nullopt;
  return **signature;
}

bool ContentDelta::is_redacted_thinking() const noexcept {
  const auto* delta = get_if<Thinking>();
  return delta != nullptr && delta->redacted;
}

std::optional<std::map<std::string, std::string>> ContentDelta::as_tool_use_delta() const {
  const auto* delta = get_if<ToolUse>();
  if (!delta) return std::nullopt;
  std::map<std::string, std::string> fields;
  if (delta->id) fields.emplace("id", *delta->id);
  if (delta->name) fields.emplace("name", *delta->name);
  if (delta->input_json_delta) fields.emplace("input_json_delta", *delta->input_json_delta);
  return fields;
}

}  // namespace vantor
