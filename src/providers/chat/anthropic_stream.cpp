#include "providers/chat/anthropic_stream.hpp"

#include <limits>
#include <string>

#include "json/json.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/decoded_stream.hpp"

namespace vantor::anthropic {
namespace {

const JsonValue* member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// A member that is a JSON number written as a non-negative integer.
std::optional<std::uint64_t> number_member(const JsonValue& value, std::string_view key) {
  const JsonValue* found = member(value, key);
  if (found == nullptr || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

std::optional<std::string> text_member(const JsonValue& value, std::string_view key) {
  const JsonValue* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::uint32_t clamp_count(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

StreamChunk chunk(StreamEventType type, std::optional<std::uint64_t> index = std::nullopt,
                  std::optional<ContentDelta> delta = std::nullopt) {
  return StreamChunk{type, index, std::move(delta), std::nullopt, std::nullopt};
}

std::optional<ContentDelta> block_start_delta(std::string_view type, const JsonValue& block) {
  if (type == "text") return ContentDelta::Text{text_member(block, "text").value_or("")};
  if (type == "tool_use") return ContentDelta::ToolUse{text_member(block, "id"), text_member(block, "name"), std::nullopt};
  if (type == "thinking") return ContentDelta::Thinking{""};
  return std::nullopt;  // redacted thinking, server tools...: the block is announced without content
}

std::optional<ContentDelta> block_delta(std::string_view type, const JsonValue& delta) {
  if (type == "text_delta") return ContentDelta::Text{text_member(delta, "text").value_or("")};
  if (type == "input_json_delta") {
    return ContentDelta::ToolUse{std::nullopt, std::nullopt, text_member(delta, "partial_json")};
  }
  if (type == "thinking_delta") return ContentDelta::Thinking{text_member(delta, "thinking").value_or("")};
  return std::nullopt;  // signature and citation deltas have no core form
}

Error stream_error(const JsonValue& data) {
  const JsonValue* error = member(data, "error");
  std::optional<std::string> message = error ? text_member(*error, "message") : std::nullopt;
  std::optional<std::string> type = error ? text_member(*error, "type") : std::nullopt;
  return AnthropicProvider::error_from_service(type, message.value_or("Unknown error"), nullptr);
}

}  // namespace

std::optional<Usage> parse_stream_usage(const JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  bool any = false;
  auto count = [&](std::string_view key) -> std::uint32_t {
    std::optional<std::uint64_t> number = number_member(value, key);
    any = any || number.has_value();
    return clamp_count(number.value_or(0));
  };
  Usage usage{count("input_tokens"), count("output_tokens"), count("cache_creation_input_tokens"),
              count("cache_read_input_tokens")};
  if (!any) return std::nullopt;
  return usage;
}

std::optional<CompletionStream::Item> convert_stream_event(std::string_view event, const JsonValue& data) {
  if (event == "message_start") {
    StreamChunk start = chunk(StreamEventType::MessageStart);
    if (const JsonValue* message = member(data, "message")) {
      if (const JsonValue* usage = member(*message, "usage")) start.usage = parse_stream_usage(*usage);
    }
    return start;
  }
  if (event == "content_block_start" || event == "content_block_delta") {
    const bool starts = event == "content_block_start";
    std::optional<std::uint64_t> index = number_member(data, "index");
    const JsonValue* body = member(data, starts ? "content_block" : "delta");
    std::optional<std::string> type = body ? text_member(*body, "type") : std::nullopt;
    if (!index || !type) return std::nullopt;
    if (starts) return chunk(StreamEventType::ContentBlockStart, index, block_start_delta(*type, *body));
    return chunk(StreamEventType::ContentBlockDelta, index, block_delta(*type, *body));
  }
  if (event == "content_block_stop") {
    std::optional<std::uint64_t> index = number_member(data, "index");
    if (!index) return std::nullopt;
    return chunk(StreamEventType::ContentBlockStop, index);
  }
  if (event == "message_delta") {
    const JsonValue* delta = member(data, "delta");
    if (delta == nullptr) return std::nullopt;
    StreamChunk change = chunk(StreamEventType::MessageDelta);
    if (std::optional<std::string> reason = text_member(*delta, "stop_reason")) {
      change.stop_reason = AnthropicProvider::parse_stop_reason(*reason);
    }
    if (const JsonValue* usage = member(data, "usage")) change.usage = parse_stream_usage(*usage);
    return change;
  }
  if (event == "message_stop") return chunk(StreamEventType::MessageStop);
  if (event == "ping") return chunk(StreamEventType::Ping);
  if (event == "error") return stream_error(data);
  return std::nullopt;
}

void EventDecoder::feed(std::string_view bytes, std::deque<Item>& out) {
  if (stopped_) return;
  for (const Result<SseEvent>& event : events_.feed(bytes)) {
    if (!event) {
      out.push_back(event.error());
      reported_error_ = true;
      continue;
    }
    handle(*event, out);
  }
}

void EventDecoder::finish(std::deque<Item>& out) {
  if (stopped_) return;
  if (std::optional<Result<SseEvent>> last = events_.finish()) {
    if (*last) {
      handle(**last, out);
    } else {
      out.push_back(last->error());
      reported_error_ = true;
    }
  }
  if (!saw_message_stop_ && !reported_error_) out.push_back(Error::stream(std::string(kStreamEndedEarly)));
  stopped_ = true;
}

void EventDecoder::handle(const SseEvent& event, std::deque<Item>& out) {
  if (event.data.empty() || event.data == "[DONE]") return;
  Result<JsonValue> data = json::read_value(event.data);
  if (!data) return;
  std::optional<Item> item = convert_stream_event(event.event, *data);
  if (!item) return;
  if (item->ok() && (*item)->index) {
    const StreamChunk& chunk = **item;
    if (chunk.event_type == StreamEventType::ContentBlockStart) {
      if (chunk.delta) {
        opaque_blocks_.erase(*chunk.index);
      } else {
        opaque_blocks_.insert(*chunk.index);
      }
    } else if (chunk.event_type == StreamEventType::ContentBlockDelta && opaque_blocks_.contains(*chunk.index)) {
      return;
    }
  }
  if (!item->ok()) reported_error_ = true;
  if (item->ok() && (*item)->event_type == StreamEventType::MessageStop) saw_message_stop_ = true;
  out.push_back(std::move(*item));
}

CompletionStream event_stream(http::HttpStream body) { return decoded_stream(std::move(body), EventDecoder{}); }

}  // namespace vantor::anthropic
