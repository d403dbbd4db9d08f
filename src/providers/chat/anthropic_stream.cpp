#include "providers/chat/anthropic_stream.hpp"

#include <string>

#include "json/json.hpp"
#include "json/loose.hpp"
#include "providers/chat/anthropic_wire.hpp"
#include "providers/decoded_stream.hpp"

namespace vantor::anthropic {
namespace {

// ---- wire types: the data of each event, as far as a stream item needs it. Counts and the stop
// reason are Loose: a count of another type is left out rather than costing the whole event.

// The data of an event that carries nothing a stream item needs (ping, message_stop): it must
// still be a JSON object.
struct MarkerData {};
VANTOR_JSON_RECORD(MarkerData, ())

using anthropic_wire::AnthropicUsage;  // the counts, read as a reply's are

struct StartedMessage {
  json::Loose<AnthropicUsage> usage;
};
VANTOR_JSON_RECORD(StartedMessage, (usage), default_when_missing("usage"))

struct MessageStartData {
  std::optional<StartedMessage> message;
};
VANTOR_JSON_RECORD(MessageStartData, (message))

struct StartedBlock {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<std::string> signature;
  std::optional<std::string> data;  // of redacted thinking
};
VANTOR_JSON_RECORD(StartedBlock, (type, id, name, text, thinking, signature, data))

struct BlockStartData {
  std::uint64_t index = 0;
  StartedBlock content_block;
};
VANTOR_JSON_RECORD(BlockStartData, (index, content_block))

struct BlockDelta {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> partial_json;
  std::optional<std::string> thinking;
  std::optional<std::string> signature;
};
VANTOR_JSON_RECORD(BlockDelta, (type, text, partial_json, thinking, signature))

struct BlockDeltaData {
  std::uint64_t index = 0;
  BlockDelta delta;
};
VANTOR_JSON_RECORD(BlockDeltaData, (index, delta))

struct BlockStopData {
  std::uint64_t index = 0;
};
VANTOR_JSON_RECORD(BlockStopData, (index))

struct MessageChange {
  json::Loose<std::string> stop_reason;
  std::optional<nlohmann::json> stop_details;
};
VANTOR_JSON_RECORD(MessageChange, (stop_reason, stop_details), default_when_missing("stop_reason"))

struct MessageDeltaData {
  MessageChange delta;
  json::Loose<AnthropicUsage> usage;
};
VANTOR_JSON_RECORD(MessageDeltaData, (delta, usage), default_when_missing("usage"))

struct StreamErrorBody {
  json::Loose<std::string> type;
  json::Loose<std::string> message;
};
VANTOR_JSON_RECORD(StreamErrorBody, (type, message), default_when_missing("type"), default_when_missing("message"))

struct ErrorData {
  json::Loose<StreamErrorBody> error;
};
VANTOR_JSON_RECORD(ErrorData, (error), default_when_missing("error"))

// ---- conversion

// None when the usage holds no count at all.
std::optional<Usage> usage_of(const json::Loose<AnthropicUsage>& loose) {
  if (!loose.value) return std::nullopt;
  const AnthropicUsage& usage = *loose.value;
  if (!usage.input_tokens.value && !usage.output_tokens.value && !usage.cache_creation_input_tokens.value &&
      !usage.cache_read_input_tokens.value) {
    return std::nullopt;
  }
  return anthropic_wire::usage_of(usage);
}

std::optional<ContentDelta> block_start_delta(StartedBlock& block) {
  if (block.type == "text") return ContentDelta::Text{block.text.value_or("")};
  if (block.type == "tool_use") return ContentDelta::ToolUse{std::move(block.id), std::move(block.name), std::nullopt};
  if (block.type == "thinking") {
    return ContentDelta::Thinking{block.thinking.value_or(""), std::move(block.signature), false};
  }
  if (block.type == "redacted_thinking") return ContentDelta::Thinking{"", std::move(block.data), true};
  return std::nullopt;  // server tools...: the block is announced without content
}

std::optional<ContentDelta> block_delta(BlockDelta& delta) {
  if (delta.type == "text_delta") return ContentDelta::Text{delta.text.value_or("")};
  if (delta.type == "input_json_delta") {
    return ContentDelta::ToolUse{std::nullopt, std::nullopt, std::move(delta.partial_json)};
  }
  if (delta.type == "thinking_delta") return ContentDelta::Thinking{delta.thinking.value_or("")};
  if (delta.type == "signature_delta") return ContentDelta::Thinking{"", std::move(delta.signature), false};
  return std::nullopt;  // citation deltas have no core form
}

// An error event is never dropped: what cannot be read of it becomes "Unknown error".
Error stream_error(std::string_view data) {
  Result<ErrorData> read = json::read<ErrorData>(data);
  std::optional<std::string> type;
  std::optional<std::string> message;
  if (read && read->error.value) {
    type = std::move(read->error.value->type.value);
    message = std::move(read->error.value->message.value);
  }
  return anthropic_wire::error_from_service(type, message.value_or("Unknown error"), nullptr);
}

using Converted = Result<std::optional<CompletionStream::Item>>;

// The event's data read as `Data`, then converted.
template <class Data, class Convert>
Converted converted(std::string_view data, Convert convert) {
  Result<Data> read = json::read<Data>(data);
  if (!read) return std::move(read).error();
  return std::optional<CompletionStream::Item>(convert(*read));
}

}  // namespace

std::optional<Usage> parse_stream_usage(std::string_view json_text) {
  Result<json::Loose<AnthropicUsage>> usage = json::read<json::Loose<AnthropicUsage>>(json_text);
  if (!usage) return std::nullopt;
  return usage_of(*usage);
}

Converted convert_stream_event(std::string_view event, std::string_view data) {
  if (event == "message_start") {
    return converted<MessageStartData>(data, [](MessageStartData& start) {
      StreamChunk chunk = StreamChunk::marker(StreamEventType::MessageStart);
      if (start.message) chunk.usage = usage_of(start.message->usage);
      return chunk;
    });
  }
  if (event == "content_block_start") {
    return converted<BlockStartData>(
        data, [](BlockStartData& start) { return StreamChunk::block_start(start.index, block_start_delta(start.content_block)); });
  }
  if (event == "content_block_delta") {
    return converted<BlockDeltaData>(
        data, [](BlockDeltaData& change) { return StreamChunk::block_delta(change.index, block_delta(change.delta)); });
  }
  if (event == "content_block_stop") {
    return converted<BlockStopData>(data, [](BlockStopData& stop) { return StreamChunk::block_stop(stop.index); });
  }
  if (event == "message_delta") {
    return converted<MessageDeltaData>(data, [](MessageDeltaData& change) {
      std::optional<StopReason> reason;
      if (change.delta.stop_reason.value) reason = anthropic_wire::parse_stop_reason(*change.delta.stop_reason.value);
      StreamChunk chunk = StreamChunk::message_delta(reason, usage_of(change.usage));
      chunk.stop_details = std::move(change.delta.stop_details);
      return chunk;
    });
  }
  if (event == "message_stop" || event == "ping") {
    const StreamEventType type = event == "ping" ? StreamEventType::Ping : StreamEventType::MessageStop;
    return converted<MarkerData>(data, [type](MarkerData&) { return StreamChunk::marker(type); });
  }
  if (event == "error") return std::optional<CompletionStream::Item>(stream_error(data));
  return std::optional<CompletionStream::Item>();
}

void EventDecoder::at_end(CompletionStream::ItemQueue& out) {
  if (!saw_message_stop_ && !reported_error_) out.push_back(Error::stream(std::string(kStreamEndedEarly)));
}

void EventDecoder::handle(const SseEvent& event, CompletionStream::ItemQueue& out) {
  if (event.data.empty() || event.data == "[DONE]") return;
  Converted converted = convert_stream_event(event.event, event.data);
  if (!readable(converted, event.data, out) || !*converted) return;
  std::optional<Item>& item = *converted;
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
