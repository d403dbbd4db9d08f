#include "providers/chat/bedrock_stream.hpp"

#include <string>

#include "json/json.hpp"
#include "providers/chat/bedrock_wire.hpp"
#include "core/base64.hpp"

namespace vantor::bedrock {
namespace {

using namespace bedrock_wire;

constexpr std::string_view kStreamErrorPrefix = "Stream error";

StreamChunk chunk(StreamEventType type, std::optional<std::uint64_t> index = std::nullopt,
                  std::optional<ContentDelta> delta = std::nullopt) {
  return StreamChunk{.event_type = type, .index = index, .delta = std::move(delta)};
}

// Reads an event's payload, or describes why it does not read.
template <class Event>
Result<Event> read_event(const EventStreamMessage& message, std::string_view event_type) {
  Result<Event> event = json::read<Event>(message.payload);
  if (!event) return Error::stream("Malformed " + std::string(event_type) + " event: " + event.error().message());
  return event;
}

}  // namespace

std::optional<Error> stream_failure(const EventStreamMessage& message) {
  const std::string_view kind = message.header(":message-type").value_or("event");
  if (kind == "exception") {
    std::string text;
    if (Result<BedrockErrorBody> body = json::read<BedrockErrorBody>(message.payload)) {
      text = body->message.value_or(body->message_capitalized.value_or(""));
    }
    return error_from_service(kStreamErrorPrefix, message.header(":exception-type").value_or(""), text, nullptr);
  }
  if (kind == "error") {
    return error_from_service(kStreamErrorPrefix, message.header(":error-code").value_or(""),
                              message.header(":error-message").value_or(""), nullptr);
  }
  return std::nullopt;
}

// ---- ConverseStream

void ConverseStreamDecoder::at_end(CompletionStream::ItemQueue& out) {
  if (!saw_message_stop_) out.push_back(Error::stream(std::string(kStreamEndedEarly)));
}

void ConverseStreamDecoder::handle(const EventStreamMessage& message, CompletionStream::ItemQueue& out) {
  if (std::optional<Error> failure = stream_failure(message)) return stop_with(std::move(*failure), out);
  const std::string_view type = message.header(":event-type").value_or("");
  if (type == "messageStart") {
    if (!started_) out.push_back(chunk(StreamEventType::MessageStart));
    started_ = true;
  } else if (type == "contentBlockStart") {
    Result<BedrockContentBlockStartEvent> event = read_event<BedrockContentBlockStartEvent>(message, type);
    if (!readable(event, message.payload, out)) return;
    std::optional<ContentDelta> delta;
    if (event->start && event->start->tool_use) {
      delta = ContentDelta::ToolUse{std::move(event->start->tool_use->tool_use_id),
                                    std::move(event->start->tool_use->name), std::nullopt};
    }
    out.push_back(chunk(StreamEventType::ContentBlockStart, event->content_block_index, std::move(delta)));
  } else if (type == "contentBlockDelta") {
    Result<BedrockContentBlockDeltaEvent> event = read_event<BedrockContentBlockDeltaEvent>(message, type);
    if (!readable(event, message.payload, out)) return;
    if (!event->delta) return;
    if (event->delta->text) {
      out.push_back(chunk(StreamEventType::ContentBlockDelta, event->content_block_index,
                          ContentDelta::Text{std::move(*event->delta->text)}));
    } else if (event->delta->tool_use) {
      out.push_back(chunk(StreamEventType::ContentBlockDelta, event->content_block_index,
                          ContentDelta::ToolUse{std::nullopt, std::nullopt, std::move(event->delta->tool_use->input)}));
    } else if (BedrockReasoningDelta* reasoning = event->delta->reasoning_content ? &*event->delta->reasoning_content
                                                                                   : nullptr) {
      ContentDelta::Thinking delta;
      if (reasoning->redacted_content) {
        delta = ContentDelta::Thinking{"", std::move(reasoning->redacted_content), true};
      } else {
        delta = ContentDelta::Thinking{reasoning->text.value_or(""), std::move(reasoning->signature), false};
      }
      out.push_back(chunk(StreamEventType::ContentBlockDelta, event->content_block_index, std::move(delta)));
    }
  } else if (type == "contentBlockStop") {
    out.push_back(chunk(StreamEventType::ContentBlockStop));
  } else if (type == "messageStop") {
    Result<BedrockMessageStopEvent> event = read_event<BedrockMessageStopEvent>(message, type);
    if (!readable(event, message.payload, out)) return;
    StreamChunk stop = chunk(StreamEventType::MessageStop);
    stop.stop_reason = parse_stop_reason(event->stop_reason);
    out.push_back(std::move(stop));
    saw_message_stop_ = true;
  } else if (type == "metadata") {
    Result<BedrockMetadataEvent> event = read_event<BedrockMetadataEvent>(message, type);
    if (!readable(event, message.payload, out)) return;
    if (!event->usage) return;
    StreamChunk usage = chunk(StreamEventType::MessageDelta);
    usage.usage = usage_from(*event->usage);
    out.push_back(std::move(usage));
  }
}

// ---- InvokeModelWithResponseStream (Qwen form)

void QwenStreamDecoder::handle(const EventStreamMessage& message, CompletionStream::ItemQueue& out) {
  if (std::optional<Error> failure = stream_failure(message)) return stop_with(std::move(*failure), out);
  if (message.header(":event-type") != "chunk") return;
  Result<BedrockPayloadPart> part = read_event<BedrockPayloadPart>(message, "chunk");
  if (!readable(part, message.payload, out)) return;
  Result<std::string> payload = base64_decode(part->bytes);
  if (!payload) return stop_with(Error::stream("Malformed chunk event: " + payload.error().message()), out);

  if (!started_) out.push_back(chunk(StreamEventType::MessageStart));
  started_ = true;
  // Each chunk is one JSON value of the model; an empty one holds nothing to read.
  if (payload->empty()) return;
  Result<QwenStreamEvent> event = json::read<QwenStreamEvent>(*payload);
  if (!readable(event, *payload, out) || !event->choices) return;
  for (QwenStreamChoice& choice : *event->choices) {
    if (choice.delta && choice.delta->content) {
      out.push_back(chunk(StreamEventType::ContentBlockDelta, 0, ContentDelta::Text{std::move(*choice.delta->content)}));
    }
    if (choice.finish_reason) {
      StreamChunk finish = chunk(StreamEventType::MessageDelta);
      finish.stop_reason = *choice.finish_reason == "length" ? StopReason::MaxTokens : StopReason::EndTurn;
      out.push_back(std::move(finish));
    }
  }
}

}  // namespace vantor::bedrock
