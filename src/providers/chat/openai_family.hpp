// What the OpenAI-style providers (OpenAI, OpenAI-compatible, Azure OpenAI, OpenRouter) share:
// turning core messages into chat-completions messages, reading a reply into a core response,
// reading error bodies, sending, and decoding the event stream of a streamed reply. (The
// status-based error mapping and the base-URL check are every family's: providers/http_errors.hpp.)
// Each provider brings its own wire records (a `Types` set with the same member names);
// the rules here are written once for all of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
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
#include "provider/request_headers.hpp"
#include "providers/decoded_stream.hpp"
#include "runtime/task.hpp"

namespace vantor::openai_family {

// ---- construction

// The provider's HTTP client with its default headers and request timeout.
Result<std::shared_ptr<http::HttpClient>> make_client(http::HttpHeaders headers, std::chrono::nanoseconds timeout);

// ---- request mapping

struct ToolResultPair {
  std::string tool_use_id;
  std::string content;
};

// The (tool use id, result text) of every ToolResult block, in block order. The error flag has
// no place on this wire and is not carried.
std::vector<ToolResultPair> collect_tool_results(const std::vector<ContentBlock>& blocks);

// The compact JSON text of a tool call's input, object keys in ascending byte order.
std::string tool_arguments_text(const JsonValue& input);

// Text and image parts of a user message, in block order. Cached text is sent as text (the
// cache mark has no place on this wire); images only when the service takes them. Tool use,
// tool results, thinking and documents give no part.
template <class W>
std::vector<typename W::ContentPart> collect_content_parts(const std::vector<ContentBlock>& blocks,
                                                           bool include_images) {
  std::vector<typename W::ContentPart> parts;
  for (const ContentBlock& block : blocks) {
    if (auto text = block.text_value()) {
      parts.emplace_back(typename W::TextPart{std::string(*text)});
    } else if (!include_images) {
      continue;
    } else if (const auto* image = block.get_if<ContentBlock::Image>()) {
      parts.emplace_back(typename W::ImagePart{
          typename W::ImageUrl{"data:" + image->media_type + ";base64," + image->data}});
    } else if (const auto* url = block.get_if<ContentBlock::ImageUrl>()) {
      parts.emplace_back(typename W::ImagePart{typename W::ImageUrl{url->url}});
    }
  }
  return parts;
}

struct MessageRules {
  bool include_images = true;
};

// The request's messages on the wire, in order:
// - the system text, when present, first (also when empty);
// - a system message: its joined text, left out when empty;
// - a user message: one "tool" message per tool result, then its other content as one user
//   message (a lone text part as a plain string, otherwise a list of parts; nothing when it has
//   no part);
// - an assistant message: its joined text (when not empty) and its tool calls (when any); sent
//   even when it carries neither.
template <class W>
std::vector<typename W::Message> convert_messages(const std::optional<std::string>& system,
                                                  const std::vector<Message>& messages, const MessageRules& rules) {
  using WireMessage = typename W::Message;
  using Content = typename W::Content;
  std::vector<WireMessage> out;
  out.reserve(messages.size() + 1);
  if (system) out.push_back(WireMessage{"system", Content{*system}, std::nullopt, std::nullopt});

  for (const Message& message : messages) {
    switch (message.role) {
      case Role::System: {
        std::string text = joined_text(message.content);
        if (!text.empty()) out.push_back(WireMessage{"system", Content{std::move(text)}, std::nullopt, std::nullopt});
        break;
      }
      case Role::User: {
        for (ToolResultPair& result : collect_tool_results(message.content)) {
          out.push_back(WireMessage{"tool", Content{std::move(result.content)}, std::nullopt,
                                    std::move(result.tool_use_id)});
        }
        auto parts = collect_content_parts<W>(message.content, rules.include_images);
        if (parts.empty()) break;
        if (parts.size() == 1 && std::holds_alternative<typename W::TextPart>(parts.front())) {
          std::string text = std::move(std::get<typename W::TextPart>(parts.front()).text);
          out.push_back(WireMessage{"user", Content{std::move(text)}, std::nullopt, std::nullopt});
        } else {
          out.push_back(WireMessage{"user", Content{std::move(parts)}, std::nullopt, std::nullopt});
        }
        break;
      }
      case Role::Assistant: {
        WireMessage wire{"assistant", std::nullopt, std::nullopt, std::nullopt};
        if (std::string text = joined_text(message.content); !text.empty()) wire.content = Content{std::move(text)};
        std::vector<typename W::ToolCall> calls;
        for (const ContentBlock& block : message.content) {
          if (const auto* use = block.as_tool_use()) {
            calls.push_back(typename W::ToolCall{use->id, "function",
                                                 typename W::FunctionCall{use->name, tool_arguments_text(use->input)}});
          }
        }
        if (!calls.empty()) wire.tool_calls = std::move(calls);
        out.push_back(std::move(wire));
        break;
      }
    }
  }
  return out;
}

template <class W>
std::vector<typename W::Tool> convert_tools(const std::vector<ToolDefinition>& tools) {
  std::vector<typename W::Tool> out;
  out.reserve(tools.size());
  for (const ToolDefinition& tool : tools) {
    out.push_back(typename W::Tool{"function", typename W::FunctionDef{tool.name, tool.description, tool.input_schema}});
  }
  return out;
}

// A JSON-schema format without its schema asks for any JSON object.
template <class W>
typename W::ResponseFormat convert_response_format(const StructuredOutput& format) {
  switch (format.format_type) {
    case StructuredOutput::Type::Text: return typename W::TextFormat{};
    case StructuredOutput::Type::JsonObject: return typename W::JsonObjectFormat{};
    case StructuredOutput::Type::JsonSchema: {
      if (!format.json_schema) return typename W::JsonObjectFormat{};
      const JsonSchemaSpec& spec = *format.json_schema;
      return typename W::JsonSchemaFormat{typename W::JsonSchema{spec.name, spec.description, spec.schema, spec.strict}};
    }
  }
  return typename W::TextFormat{};
}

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

// The first choice's text (when present, also when empty) and tool calls, its stop reason, and
// the usage (zeros without one). Further choices are dropped.
template <class Reply>
CompletionResponse convert_response(Reply reply) {
  CompletionResponse response;
  response.id = take_text(reply.id);
  response.model = take_text(reply.model);
  if (!reply.choices.empty()) {
    auto& choice = reply.choices.front();
    if (choice.message.content) response.content.push_back(ContentBlock::text(std::move(*choice.message.content)));
    if (choice.message.tool_calls) {
      for (auto& call : *choice.message.tool_calls) {
        response.content.push_back(ContentBlock::tool_use(std::move(call.id), std::move(call.function.name),
                                                          tool_input_from_arguments(call.function.arguments)));
      }
    }
    response.stop_reason = stop_reason_from(choice.finish_reason);
  }
  if (reply.usage) response.usage = Usage{reply.usage->prompt_tokens, reply.usage->completion_tokens, 0, 0};
  return response;
}

// ---- error mapping

// The text of an error body's "code", which services send as a string or a number.
std::optional<std::string> code_text(const JsonValue& code);
std::optional<std::string> code_text(const std::optional<JsonValue>& code);

// ---- sending

using DecodeReply = Result<CompletionResponse> (*)(std::string_view body);
using MapErrorReply = Error (*)(const http::ResponseHead& head, std::string_view body);

// POSTs the body and reads the reply: an error status through `map_error`, a success body
// through `decode` (a body that does not decode is Error::json: the request was served, so it
// must not be sent again).
Task<Result<CompletionResponse>> post_completion(const http::HttpClient& client, std::string url, std::string body,
                                                 DecodeReply decode, MapErrorReply map_error);

// ---- stream decoding

// A provider's table of error names (codes or types) to errors; none for a name it does not know.
using ErrorTable = std::optional<Error> (*)(std::string_view name, const std::string& message);

// An error object met inside a stream (as the whole payload or as a chunk's "error" member): its
// "code", then its "type", looked up in the provider's table; otherwise Error::Stream with its
// message.
Error stream_error(const JsonValue& error, ErrorTable table);

// Cuts a streamed body into data lines and turns each chunk into stream items: a start marker
// once (before the first chunk that reads), text deltas at index 0, tool-call pieces at their
// index + 1, a finish item per finish reason, a usage item per usage. "[DONE]" gives an end
// marker and reading goes on. An error object (a payload {"error": ...}, or a chunk carrying
// one) becomes an error item and ends the stream, so a failed generation never looks finished;
// any other payload that does not read is skipped. Pure: fed bytes, gives items.
template <class Chunk>
class ChunkDecoder {
 public:
  using Item = CompletionStream::Item;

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
      out.push_back(StreamChunk{StreamEventType::MessageStop, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
      return;
    }
    Result<Chunk> chunk = json::read<Chunk>(payload);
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
      out.push_back(StreamChunk{StreamEventType::MessageStart, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    }
    for (auto& choice : chunk->choices) {
      if (choice.delta.content) {
        out.push_back(StreamChunk{StreamEventType::ContentBlockDelta, 0,
                                  ContentDelta{ContentDelta::Text{std::move(*choice.delta.content)}}, std::nullopt,
                                  std::nullopt});
      }
      if (choice.delta.tool_calls) {
        for (auto& piece : *choice.delta.tool_calls) {
          ContentDelta::ToolUse delta{std::move(piece.id), std::nullopt, std::nullopt};
          if (piece.function) {
            delta.name = std::move(piece.function->name);
            delta.input_json_delta = std::move(piece.function->arguments);
          }
          out.push_back(StreamChunk{StreamEventType::ContentBlockDelta, piece.index.value_or(0) + 1,
                                    ContentDelta{std::move(delta)}, std::nullopt, std::nullopt});
        }
      }
      if (choice.finish_reason) {
        out.push_back(StreamChunk{StreamEventType::MessageDelta, std::nullopt, std::nullopt,
                                  stop_reason_from(choice.finish_reason), std::nullopt});
      }
    }
    if (chunk->usage) {
      out.push_back(StreamChunk{StreamEventType::MessageDelta, std::nullopt, std::nullopt, std::nullopt,
                                Usage{chunk->usage->prompt_tokens, chunk->usage->completion_tokens, 0, 0}});
    }
  }

  void fail(const JsonValue& error, std::deque<Item>& out) {
    out.push_back(stream_error(error, errors_));
    stopped_ = true;
  }

  DataLineDecoder lines_;
  ErrorTable errors_;
  bool started_ = false;
  bool stopped_ = false;
};

// POSTs a streaming request: an error status is mapped (and no stream made); a success hands the
// unread body to the chunk decoder of `Chunk`.
template <class Chunk>
Task<Result<CompletionStream>> post_completion_stream(const http::HttpClient& client, std::string url,
                                                      std::string body, ErrorTable errors,
                                                      MapErrorReply map_error) {
  Result<http::HttpStream> reply = co_await client.post_stream(std::move(url), std::move(body));
  if (!reply) co_return std::move(reply).error();
  if (!reply->is_success()) {
    Result<http::HttpResponse> whole = co_await reply->collect();
    if (!whole) co_return map_error(*reply, {});
    co_return map_error(*whole, whole->body());
  }
  co_return decoded_stream(std::move(*reply), ChunkDecoder<Chunk>(errors));
}

}  // namespace vantor::openai_family
