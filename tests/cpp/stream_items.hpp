// One stream item as a line of text, so that stream tests compare readable lists.
#pragma once

#include <string>

#include "runtime/completion_stream.hpp"

namespace vantor::testing {

// "<event> #index text=... thinking=... (redacted) tool id=.. name=.. args=.. signature=.. stop=..
// usage=in/out/created/read", or "error <display text>".
inline std::string describe(const CompletionStream::Item& item) {
  if (!item.ok()) return "error " + item.error().to_string();
  const StreamChunk& chunk = item.value();
  std::string text(to_string(chunk.event_type));
  if (chunk.index) text += " #" + std::to_string(*chunk.index);
  if (chunk.delta) {
    if (auto t = chunk.delta->text()) text += " text=" + std::string(*t);
    if (auto t = chunk.delta->thinking()) text += " thinking=" + std::string(*t);
    if (chunk.delta->is_redacted_thinking()) text += " (redacted)";
    if (const auto* tool = chunk.delta->get_if<ContentDelta::ToolUse>()) {
      text += " tool id=" + tool->id.value_or("-") + " name=" + tool->name.value_or("-") +
              " args=" + tool->input_json_delta.value_or("-");
    }
    if (auto t = chunk.delta->signature()) text += " signature=" + std::string(*t);
  }
  if (chunk.stop_reason) text += " stop=" + std::string(to_string(*chunk.stop_reason));
  if (chunk.usage) {
    text += " usage=" + std::to_string(chunk.usage->input_tokens) + "/" + std::to_string(chunk.usage->output_tokens) +
            "/" + std::to_string(chunk.usage->cache_creation_input_tokens) + "/" +
            std::to_string(chunk.usage->cache_read_input_tokens);
  }
  return text;
}

}  // namespace vantor::testing
