#include "types/stream.hpp"

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "types/quoted.hpp"
#include "util/overloaded.hpp"

namespace vantor::py {
namespace {

// ---- StreamChunk --------------------------------------------------------------------------------

StreamEventType chunk_event_type(const HeldStreamChunk& held) { return held.chunk.event_type; }
std::optional<std::uint64_t> chunk_index(const HeldStreamChunk& held) { return held.chunk.index; }
const std::optional<ContentDelta>& chunk_delta(const HeldStreamChunk& held) { return held.chunk.delta; }
std::optional<StopReason> chunk_stop_reason(const HeldStreamChunk& held) { return held.chunk.stop_reason; }
std::optional<Usage> chunk_usage(const HeldStreamChunk& held) { return held.chunk.usage; }
const std::optional<JsonValue>& chunk_stop_details(const HeldStreamChunk& held) { return held.chunk.stop_details; }
bool chunk_is_done(const HeldStreamChunk& held) { return held.chunk.is_done(); }

// The text is shown whole; index, stop reason and usage are not shown.
std::string chunk_repr(const HeldStreamChunk& held) {
  return "StreamChunk(event_type=" + std::string(member_name(held.chunk.event_type)) +
         ", text=" + optional_quoted_text(held.chunk.text()) + ")";
}

constexpr glue::PropertyDef kChunkProperties[] = {
    glue::getter<&chunk_event_type>("event_type", "The type of stream event."),
    glue::getter<&chunk_index>("index", "Index of the content block being updated."),
    glue::getter<&chunk_delta>("delta", "The delta content (if applicable)."),
    glue::getter<&chunk_stop_reason>("stop_reason", "Stop reason (only on message_stop)."),
    glue::getter<&chunk_usage>("usage", "Usage information (may be partial or final)."),
    glue::getter<&chunk_stop_details>("stop_details", "The service's account of the stop as a dict, or None."),
    glue::getter<&chunk_is_done>("is_done", "True if this is a message stop event."),
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // a plain aggregate of library types
const glue::MemberDef kChunkMembers[] = {
    {"text", static_cast<Py_ssize_t>(offsetof(HeldStreamChunk, text)), "Convenience: Get text from delta if present."},
};
#pragma GCC diagnostic pop

constexpr glue::SlotDef kChunkSlots[] = {glue::repr<&chunk_repr>()};

// ---- ContentDelta -------------------------------------------------------------------------------

constexpr std::size_t kDeltaPreviewBytes = 30;

std::optional<std::string_view> delta_text(const ContentDelta& delta) { return delta.text(); }
std::optional<std::string_view> delta_thinking(const ContentDelta& delta) { return delta.thinking(); }
bool delta_is_text(const ContentDelta& delta) { return delta.is_text(); }
bool delta_is_tool_use(const ContentDelta& delta) { return delta.is_tool_use(); }
bool delta_is_thinking(const ContentDelta& delta) { return delta.is_thinking(); }
std::optional<std::string_view> delta_signature(const ContentDelta& delta) { return delta.signature(); }
bool delta_is_redacted_thinking(const ContentDelta& delta) { return delta.is_redacted_thinking(); }

// The present fields in the order id, name, input_json_delta (not the sorted order of the core's
// map); absent ones are left out.
glue::Ref delta_as_tool_use(const ContentDelta& delta) {
  const auto* tool_use = delta.get_if<ContentDelta::ToolUse>();
  if (tool_use == nullptr) return glue::Ref::none();
  glue::Ref dict = glue::Ref::steal(PyDict_New());
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    glue::Ref text = glue::to_python(*value);
    glue::check(PyDict_SetItemString(dict.get(), key, text.get()));
  };
  put("id", tool_use->id);
  put("name", tool_use->name);
  put("input_json_delta", tool_use->input_json_delta);
  return dict;
}

// A text preview, the tool's name, never the thinking.
std::string delta_repr(const ContentDelta& delta) {
  return delta.visit(Overloaded{
      [](const ContentDelta::Text& text) {
        return "ContentDelta.text(" + quoted_text(preview(text.text, kDeltaPreviewBytes)) + ")";
      },
      [](const ContentDelta::ToolUse& tool_use) {
        std::optional<std::string_view> name;
        if (tool_use.name) name = *tool_use.name;
        return "ContentDelta.tool_use(" + optional_quoted_text(name) + ")";
      },
      [](const ContentDelta::Thinking&) { return std::string("ContentDelta.thinking(...)"); },
  });
}

constexpr glue::MethodDef kDeltaMethods[] = {
    glue::method<&delta_as_tool_use>("as_tool_use_delta",
                                     "as_tool_use_delta($self)\n--\n\n"
                                     "Get tool use delta details.\n\n"
                                     "Returns:\n    Optional dict with 'id', 'name', 'input_json_delta' keys (all optional)"),
};

constexpr glue::PropertyDef kDeltaProperties[] = {
    glue::getter<&delta_text>("text", "Get text if this is a text delta."),
    glue::getter<&delta_thinking>("thinking", "Get thinking content if this is a thinking delta."),
    glue::getter<&delta_is_text>("is_text", "True if this is a text delta."),
    glue::getter<&delta_is_tool_use>("is_tool_use", "True if this is a tool use delta."),
    glue::getter<&delta_is_thinking>("is_thinking", "True if this is a thinking delta."),
    glue::getter<&delta_signature>("signature", "The signature this delta carries for its block, if any."),
    glue::getter<&delta_is_redacted_thinking>("is_redacted_thinking",
                                              "True if this delta carries a redacted thinking block."),
};

constexpr glue::SlotDef kDeltaSlots[] = {glue::repr<&delta_repr>()};

}  // namespace

glue::Ref make_stream_chunk(StreamChunk&& chunk) {
  glue::Ref text = glue::to_python(chunk.text());
  return glue::Class<HeldStreamChunk>::emplace(std::move(chunk), std::move(text));
}

template <>
const glue::ClassSpec glue::Class<HeldStreamChunk>::spec = {
    .name = "StreamChunk",
    .doc = "A chunk from a streaming response.",
    .properties = kChunkProperties,
    .members = kChunkMembers,
    .slots = kChunkSlots,
};

template <>
const glue::ClassSpec glue::Class<ContentDelta>::spec = {
    .name = "ContentDelta",
    .doc = "Delta content for streaming responses.",
    .methods = kDeltaMethods,
    .properties = kDeltaProperties,
    .slots = kDeltaSlots,
};

}  // namespace vantor::py
