// What the OpenAI-style providers (OpenAI, OpenAI-compatible, Azure OpenAI, OpenRouter, the chat
// services) share: turning core messages, tools and formats into the family's wire records (openai_wire.hpp),
// reading a reply into a core response, mapping error replies, and decoding the event stream of a
// streamed reply. (Sending is every provider's: providers/engine.hpp.) (The status-based error mapping and the base-URL check are every
// family's: providers/http_errors.hpp.) Each provider keeps only what its service does its own
// way; the rules here are written once for all of them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/completion_stream.hpp"
#include "core/message.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/result.hpp"
#include "http/framing/data_lines.hpp"
#include "http/http_client.hpp"
#include "json/json.hpp"
#include "interfaces/request_headers.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/http_errors.hpp"

namespace vantor::openai_family {

// ---- request mapping

struct MessageRules {
  bool include_images = true;  // false: image blocks are left out, for a service without vision
  // Set: a message's text blocks go as one plain string, joined by this (for a service that
  // takes no images and reads text best as one string); unset: a user message with several
  // parts sends them as a list.
  std::optional<std::string_view> text_separator;
};

// What every service of the family is sent: the model, the messages (below), the token limit,
// sampling and stop sequences, the tools and the response format when the request has them
// (tool definitions and JSON schemas copied; a JSON-schema format without its schema asks for any
// JSON object), and `streaming` as the stream flag, with usage asked for when streaming (a
// non-streamed call carries no stream options). A service's own fields are the caller's to add,
// and a service that takes less clears the rest.
//
// The messages, in order:
// - `system`, when present, first (also when empty);
// - a system message: its joined text, left out when empty;
// - a user message: one "tool" message per tool result (the error flag has no place on this wire),
//   then its text and image parts as one user message (cached text as text; a lone text part as a
//   plain string, otherwise a list of parts; nothing when it has no part; tool use, thinking and
//   documents give no part);
// - an assistant message: its joined text (when not empty) and its tool calls (when any, their
//   input as compact JSON with object keys in ascending byte order); sent even when it carries
//   neither.
openai_wire::OpenAIRequest chat_request(const CompletionRequest& request, const std::optional<std::string>& system,
                                        bool streaming, const MessageRules& rules = {});

// The wire form of a response format; a JSON-schema format without its schema asks for any JSON
// object.
openai_wire::OpenAIResponseFormat response_format_of(const StructuredOutput& format);

// The messages of a service that takes text alone: `system` first when present (also when
// empty), then one {role, content} per message, in order and each kept, its content the text
// of its text blocks run together (empty when it has none). Images, tool calls, tool results,
// thinking and documents have no place there.
std::vector<openai_wire::OpenAIMessage> text_only_messages(const std::optional<std::string>& system,
                                                           const std::vector<Message>& messages);

// ---- response mapping

// "stop" end_turn, "length" max_tokens, "tool_calls" tool_use, "content_filter" content_filter;
// anything else, or none, end_turn.
StopReason stop_reason_from(const std::optional<std::string>& finish_reason);

// A tool call's arguments as the tool-use input. Text that is not valid JSON is kept as a JSON
// string holding it, so a model's malformed arguments reach the caller instead of vanishing;
// empty text (some servers send it for tools without parameters) is an empty object.
JsonValue tool_input_from_arguments(std::string_view arguments);

inline std::string take_text(std::string& text) { return std::move(text); }
inline std::string take_text(std::optional<std::string>& text) { return text ? std::move(*text) : std::string(); }

// The counts of a usage record; DeepSeek's cache misses (read afresh, and cached from then on)
// and hits fill the cache fields.
template <class Names>
Usage usage_from(const openai_wire::UsageOf<Names>& usage) {
  return Usage{usage.prompt_tokens, usage.completion_tokens, usage.prompt_cache_miss_tokens.value_or(0),
               usage.prompt_cache_hit_tokens.value_or(0)};
}

// The first choice's reasoning (as thinking, first, when not empty), its text (when present,
// also when empty) and tool calls, its stop reason (tool use when it calls tools and gives
// none), and the usage (zeros without one). Further choices are dropped.
template <class Reply>
CompletionResponse convert_response(Reply reply) {
  CompletionResponse response;
  response.id = take_text(reply.id);
  response.model = take_text(reply.model);
  if (!reply.choices.empty()) {
    auto& choice = reply.choices.front();
    if (choice.message.reasoning_content && !choice.message.reasoning_content->empty()) {
      response.content.push_back(ContentBlock::thinking(std::move(*choice.message.reasoning_content)));
    }
    if (choice.message.content) response.content.push_back(ContentBlock::text(std::move(*choice.message.content)));
    if (choice.message.tool_calls) {
      for (auto& call : *choice.message.tool_calls) {
        response.content.push_back(ContentBlock::tool_use(std::move(call.id), std::move(call.function.name),
                                                          tool_input_from_arguments(call.function.arguments)));
      }
    }
    // A reply that calls tools without saying why it stopped stopped for them.
    response.stop_reason = !choice.finish_reason && choice.message.tool_calls ? StopReason::ToolUse
                                                                              : stop_reason_from(choice.finish_reason);
  }
  if (reply.usage) response.usage = usage_from(*reply.usage);
  return response;
}

// A success body read as `Reply` and converted; a body that does not read is Error::json.
template <class Reply>
Result<CompletionResponse> decode_reply(std::string_view body) {
  Result<Reply> reply = json::read<Reply>(body);
  if (!reply) return std::move(reply).error();
  return convert_response(std::move(*reply));
}

// ---- error mapping

// The text of an error body's "code", which services send as a string or a number.
std::optional<std::string> code_text(const JsonValue& code);
std::optional<std::string> code_text(const std::optional<JsonValue>& code);

// A non-success reply whose body is read as `ErrorReply` ({"error": {..., "message": ...}}):
// - a body that does not read gives "Unknown error", by the status (providers::error_from_status;
//   Server with the status where that names no kind);
// - else `named(error, status)`: the error that the body's own names (codes, types) pick, with
//   the reply's Retry-After wait for a rate limit;
// - else by the status, and `unnamed(status, message)` where the status names no kind either.
template <class ErrorReply, class Named, class Unnamed>
Error map_error_reply(const http::ResponseHead& head, std::string_view body, Named named, Unnamed unnamed) {
  Result<ErrorReply> parsed = json::read<ErrorReply>(body);
  if (!parsed) {
    return providers::error_from_status(head, "Unknown error", Error::server(head.status(), "Unknown error"));
  }
  auto& error = parsed->error;
  if (std::optional<Error> mapped = named(error, head.status())) {
    return providers::with_retry_after(std::move(*mapped), head);
  }
  Error otherwise = unnamed(head.status(), error.message);
  return providers::error_from_status(head, std::move(error.message), std::move(otherwise));
}

// ---- stream decoding

// A provider's table of error names (codes or types) to errors; none for a name it does not know.
using ErrorTable = std::optional<Error> (*)(std::string_view name, const std::string& message);

// An error object met inside a stream (as the whole payload or as a chunk's "error" member): its
// "code", then its "type", looked up in the provider's table; otherwise Error::Stream with its
// message.
Error stream_error(const JsonValue& error, ErrorTable table);

// Cuts a streamed body into data lines and turns each chunk into stream items: a start marker
// once (before the first chunk that reads), reasoning pieces (not empty) as thinking deltas at
// index 0 before the text of the same choice, text deltas at index 0, tool-call pieces at their
// index + 1, a finish item per finish reason, a usage item per usage (at the chunk's top level,
// else under Groq's "x_groq"). "[DONE]" gives an end marker and reading goes on. An error
// object (a payload {"error": ...}, or a chunk carrying one) becomes an error item and ends the
// stream, so a failed generation never looks finished; any other payload that does not read is
// skipped. Pure: fed bytes, gives items.
template <class Chunk>
class ChunkDecoder {
 public:
  using Item = CompletionStream::Item;

  // Tool-call indexes from 0 up to (not including) this are placed.
  static constexpr std::uint64_t kMaxToolCallIndex = std::uint64_t{1} << 32;

  explicit ChunkDecoder(ErrorTable errors) : errors_(errors) {}

  void feed(std::string_view bytes, std::deque<Item>& out) {
    if (stopped_) return;
    for (std::string_view payload : lines_.feed(bytes)) {
      handle(payload, out);
      if (stopped_) return;
    }
  }

  // The body ended: a last data line without its line feed is still delivered.
  void finish(std::deque<Item>& out) {
    if (stopped_) return;
    if (auto payload = lines_.finish()) handle(*payload, out);
    stopped_ = true;
  }

  // After a transport failure: the rest of the body never comes, a partial line is dropped.
  void stop() noexcept { stopped_ = true; }
  bool stopped() const noexcept { return stopped_; }

 private:
  void handle(std::string_view payload, std::deque<Item>& out) {
    if (payload == "[DONE]") {
      out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
      return;
    }
    Result<Chunk> chunk = json::read_remembering<Chunk>(payload, opening_);
    if (!chunk) {
      Result<JsonValue> value = json::read_value(payload);
      if (value && value->is_object() && value->contains("error")) fail(value->at("error"), out);
      return;
    }
    if (chunk->error && !chunk->error->is_null()) {
      fail(*chunk->error, out);
      return;
    }
    if (!started_) {
      started_ = true;
      out.push_back(StreamChunk::marker(StreamEventType::MessageStart));
    }
    for (auto& choice : chunk->choices) {
      if (choice.delta.reasoning_content && !choice.delta.reasoning_content->empty()) {
        out.push_back(StreamChunk::block_delta(0, ContentDelta::Thinking{std::move(*choice.delta.reasoning_content)}));
      }
      if (choice.delta.content) {
        out.push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::move(*choice.delta.content)}));
      }
      if (choice.delta.tool_calls) {
        for (auto& piece : *choice.delta.tool_calls) {
          // Tool calls take the blocks after the text's: a service index that leaves no room
          // for that (beyond 32 bits) names no call we could place, so the piece is skipped.
          const std::uint64_t index = piece.index.value_or(0);
          if (index >= kMaxToolCallIndex) continue;
          ContentDelta::ToolUse delta{std::move(piece.id), std::nullopt, std::nullopt};
          if (piece.function) {
            delta.name = std::move(piece.function->name);
            delta.input_json_delta = std::move(piece.function->arguments);
          }
          out.push_back(StreamChunk::block_delta(index + 1, ContentDelta{std::move(delta)}));
        }
      }
      if (choice.finish_reason) out.push_back(StreamChunk::message_delta(stop_reason_from(choice.finish_reason)));
    }
    if (chunk->usage) {
      out.push_back(StreamChunk::message_delta(std::nullopt, usage_from(*chunk->usage)));
    } else if (chunk->x_groq && chunk->x_groq->usage) {
      out.push_back(StreamChunk::message_delta(std::nullopt, usage_from(*chunk->x_groq->usage)));
    }
  }

  void fail(const JsonValue& error, std::deque<Item>& out) {
    out.push_back(stream_error(error, errors_));
    stopped_ = true;
  }

  DataLineDecoder lines_;
  json::SkippedOpening opening_;  // the id, model, ... that every chunk of the stream repeats
  ErrorTable errors_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace vantor::openai_family
