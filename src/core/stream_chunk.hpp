// One event of a streamed completion and the piece of content it may carry.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/enum_names.hpp"
#include "core/response.hpp"
#include "util/boxed.hpp"

namespace vantor {

enum class StreamEventType : std::uint8_t {
  MessageStart,
  ContentBlockStart,
  ContentBlockDelta,
  ContentBlockStop,
  MessageDelta,
  MessageStop,
  Ping,
  Error,
};

template <>
struct EnumNames<StreamEventType> {
  static constexpr std::array<EnumEntry, 8> entries{{
      {"MessageStart", "message_start"},
      {"ContentBlockStart", "content_block_start"},
      {"ContentBlockDelta", "content_block_delta"},
      {"ContentBlockStop", "content_block_stop"},
      {"MessageDelta", "message_delta"},
      {"MessageStop", "message_stop"},
      {"Ping", "ping"},
      {"Error", "error"},
  }};
};

// A piece of streamed content.
class ContentDelta {
 public:
  // `signature`, where present, belongs to the block the delta adds to (see ContentBlock).
  struct Text {
    std::string text;
    std::optional<std::string> signature;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // Any field may be absent in a given piece: typically the first carries id and name, later
  // ones only fragments of the JSON arguments, which the reader concatenates.
  struct ToolUse {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> input_json_delta;
    std::optional<std::string> signature;
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  // A piece of reasoning, or of its signature (Anthropic sends the signature as a delta of its
  // own, with no text). A redacted block's delta carries the encrypted data as its signature.
  struct Thinking {
    std::string thinking;
    std::optional<std::string> signature;
    bool redacted = false;
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };

  // A tool-use delta is rare and over twice a text delta's size: it waits in a box, so that the
  // items a stream keeps queued are sized by the text.
  using Kind = std::variant<Text, Boxed<ToolUse>, Thinking>;

  ContentDelta() = default;
  template <class K>
    requires std::is_constructible_v<Kind, K&&> && (!std::is_same_v<std::remove_cvref_t<K>, ContentDelta>)
  ContentDelta(K&& kind) : value_(std::forward<K>(kind)) {}  // NOLINT: each kind is a delta
  // A kind built in its place from its fields: no temporary of the kind to move in.
  template <class K, class... Fields>
  explicit ContentDelta(std::in_place_type_t<K> kind, Fields&&... fields)
#if defined(__cpp_aggregate_paren_init)
      : value_(kind, std::forward<Fields>(fields)...) {}
#else
      // A compiler that cannot build an aggregate from parentheses (clang before 16) moves one in.
      : value_(kind, K{std::forward<Fields>(fields)...}) {}
#endif

  const Kind& kind() const noexcept { return value_; }
  template <class K>
  const K* get_if() const noexcept {
    if constexpr (std::is_same_v<K, ToolUse>) {
      const auto* boxed = std::get_if<Boxed<ToolUse>>(&value_);
      return boxed ? &boxed->get() : nullptr;
    } else {
      return std::get_if<K>(&value_);
    }
  }
  // Calls `f` with the Text, ToolUse or Thinking the delta holds.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(
        [&f](const auto& kind) -> decltype(auto) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(kind)>, Boxed<ToolUse>>) {
            return f(kind.get());
          } else {
            return f(kind);
          }
        },
        value_);
  }

  bool is_text() const noexcept { return std::holds_alternative<Text>(value_); }
  bool is_tool_use() const noexcept { return std::holds_alternative<Boxed<ToolUse>>(value_); }
  bool is_thinking() const noexcept { return std::holds_alternative<Thinking>(value_); }
  std::optional<std::string_view> text() const noexcept;
  std::optional<std::string_view> thinking() const noexcept;
  // The signature a Text, ToolUse or Thinking delta carries.
  std::optional<std::string_view> signature() const noexcept;
  bool is_redacted_thinking() const noexcept;
  // For a ToolUse delta, the present ones of "id", "name" and "input_json_delta"; else none.
  std::optional<std::map<std::string, std::string>> as_tool_use_delta() const;

  friend bool operator==(const ContentDelta&, const ContentDelta&) = default;

 private:
  Kind value_;
};

// Fields an event does not use are absent, not zero.
struct StreamChunk {
  StreamEventType event_type = StreamEventType::Ping;
  std::optional<std::uint64_t> index;  // the content block the event concerns
  std::optional<ContentDelta> delta;
  std::optional<StopReason> stop_reason;
  std::optional<Usage> usage;
  std::optional<JsonValue> stop_details;  // with the stop reason, as CompletionResponse has it

  // The events by kind: a bare marker, a block's start or delta at `index`, the end of a block,
  // and a message delta carrying the stop reason and/or the usage.
  static StreamChunk marker(StreamEventType type) { return StreamChunk{type}; }
  static StreamChunk block_start(std::uint64_t index, std::optional<ContentDelta> delta = std::nullopt) {
    return StreamChunk{StreamEventType::ContentBlockStart, index, std::move(delta)};
  }
  static StreamChunk block_delta(std::uint64_t index, std::optional<ContentDelta> delta) {
    return StreamChunk{StreamEventType::ContentBlockDelta, index, std::move(delta)};
  }
  static StreamChunk block_stop(std::uint64_t index) { return StreamChunk{StreamEventType::ContentBlockStop, index}; }
  static StreamChunk message_delta(std::optional<StopReason> stop_reason, std::optional<Usage> usage = std::nullopt) {
    return StreamChunk{StreamEventType::MessageDelta, std::nullopt, std::nullopt, stop_reason, usage};
  }

  bool is_done() const noexcept { return event_type == StreamEventType::MessageStop; }
  // The text of a Text delta; thinking and tool deltas give none.
  std::optional<std::string_view> text() const noexcept { return delta ? delta->text() : std::nullopt; }

  friend bool operator==(const StreamChunk&, const StreamChunk&) = default;
};

}  // namespace vantor
