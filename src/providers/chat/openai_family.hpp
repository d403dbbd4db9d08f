// What the OpenAI-style providers (OpenAI, OpenAI-compatible, Azure OpenAI, OpenRouter, the chat
// services) share: turning core messages, tools and formats into the family's wire records (openai_wire.hpp),
// reading a reply into a core response, mapping error replies, and decoding the event stream of a
// streamed reply. (Sending is every provider's: providers/engine.hpp.) (The status-based error mapping and the base-URL check are every
// family's: providers/http_errors.hpp.) Each provider keeps only what its service does its own
// way; the rules here are written once for all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/completion_stream.hpp"
#include "core/error.hpp"
#include "core/message.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/result.hpp"
#include "http/framing/data_lines.hpp"
#include "http/http_client.hpp"
#include "json/json.hpp"
#include "json/repeated_string.hpp"
#include "interfaces/provider_record.hpp"
#include "interfaces/request_headers.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/framed_decoder.hpp"
#include "providers/http_errors.hpp"

namespace vantor::openai_family {

// ---- request mapping

// How a service reads the family's messages beyond what its record says it takes.
struct MessageRules {
  // Set: a message's text blocks go as one plain string, joined by this (for a service that
  // reads text best as one string), and a user message with images (where the record lets them
  // go) as a list of its parts; unset: a user message with several parts sends them as a list.
  std::optional<std::string_view> text_separator;
  // An assistant message's thinking goes back as "reasoning_content" (DeepSeek asks for it).
  bool include_reasoning = false;
  // An assistant message's thinking blocks that came as reasoning details go back as
  // "reasoning_details" (OpenRouter asks for them).
  bool include_reasoning_details = false;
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
//   then its text, image and document parts, each kind where `record` says the service takes it
//   (file_part_of), as one user message (cached text as text; a lone text part as a plain string,
//   otherwise a list of parts; nothing when it has no part; tool use and thinking give no part);
// - an assistant message: its joined text (when not empty), its tool calls (when any, their
//   input as compact JSON with object keys in ascending byte order) and, where the rules ask, its
//   thinking run together and its reasoning details; sent even when it carries none of them.
// What the record does not let go the front check has refused before (provider_record.hpp), so
// nothing is left out here that a checked request holds.
openai_wire::OpenAIRequest chat_request(const CompletionRequest& request, const std::optional<std::string>& system,
                                        bool streaming, const ProviderRecord& record, const MessageRules& rules = {});

// A document as a file part: by its data (a data URL), by the service's file id, or, where
// `record` says the service fetches documents itself, by its URL; none where `record` lets it
// not go.
std::optional<openai_wire::OpenAIFilePart> file_part_of(const ContentBlock::Document& document,
                                                       const ProviderRecord& record);

// The wire form of a response format; a JSON-schema format without its schema asks for any JSON
// object.
openai_wire::OpenAIResponseFormat response_format_of(const StructuredOutput& format);

// ---- response mapping

// "stop" end_turn, "length" and Mistral's "model_length" max_tokens, "tool_calls" tool_use,
// "content_filter" content_filter; anything else, or none, end_turn.
StopReason stop_reason_from(const std::optional<std::string>& finish_reason);

// The failure a finish reason reports: Mistral's "error" and DeepSeek's
// "insufficient_system_resource" say that the service could not finish the generation, which must
// never read as a turn that ended well. None for every other reason.
std::optional<Error> finish_failure(const std::optional<std::string>& finish_reason);

// A tool call's arguments as the tool-use input. Text that is not valid JSON is kept as a JSON
// string holding it, so a model's malformed arguments reach the caller instead of vanishing;
// empty text (some servers send it for tools without parameters) is an empty object.
JsonValue tool_input_from_arguments(std::string_view arguments);

// A reply tool call's input from its "arguments" (JSON text as above, or the object itself), else
// TGI's "parameters"; neither: an empty object.
JsonValue tool_input_of(std::optional<JsonValue>& arguments, std::optional<JsonValue>& parameters);

// A streamed tool-call piece's arguments as JSON text: text as it came, an object (sent whole)
// written compact.
std::optional<std::string> arguments_text(std::optional<JsonValue>& arguments, std::optional<JsonValue>& parameters);

// The id of a reply's tool call: its text, a number in decimal, or (none sent) a fresh one.
std::string tool_call_id(const std::optional<JsonValue>& id);

inline std::string take_text(std::string& text) { return std::move(text); }
inline std::string take_text(std::optional<std::string>& text) { return text ? std::move(*text) : std::string(); }

// The model's reasoning as one service or another sends it beside the answer: "reasoning_content",
// else "reasoning" (servers that send both send the same text); none when neither holds text.
template <class Message>
std::optional<std::string>* reasoning_of(Message& message) {
  if (message.reasoning_content && !message.reasoning_content->empty()) return &message.reasoning_content;
  if (message.reasoning && !message.reasoning->empty()) return &message.reasoning;
  return nullptr;
}

// The signer of OpenRouter's reasoning details: only a service that speaks them takes them back.
// (A detail may hold a model's own signature inside it, but the detail itself is OpenRouter's.)
inline constexpr std::string_view kReasoningDetailSigner = "openrouter";

// A reasoning detail as a thinking block signed by kReasoningDetailSigner: its readable text
// ("text", or a summary's "summary", when it is a text that is not empty; none for encrypted
// reasoning, which is a redacted block) as the thinking, and the detail without that text, as
// compact JSON, as the signature, so that the detail goes back as it came, whatever it holds.
// The stream decoder gives each streamed detail piece the same way, as a thinking delta.
ContentBlock::Thinking thinking_of_detail(nlohmann::json detail);
// The reasoning detail a thinking block came from (its text put back); none for a block that did
// not come from one: one another service signed, or one of unknown origin whose signature is not
// a detail object of a "reasoning." type.
std::optional<nlohmann::json> detail_of_thinking(const ContentBlock::Thinking& thinking);

// The text of a thinking part's pieces, each as it is to be delivered: Mistral's "thinking" (a
// text or a list of text pieces) and Databricks' "summary"; empty pieces are left out.
std::vector<std::string> thinking_texts(openai_wire::ReplyContentPart& part);

// A reply's content as blocks, appended: a text as one text block (also when empty); a list's
// text parts run together into one text block between thinking parts, and each thinking piece a
// thinking block, in the order given.
void append_content(std::vector<ContentBlock>& blocks, openai_wire::ReplyContent& content);

// The counts of a usage record: the prompt tokens a cache served (DeepSeek's hits, else the
// detailed or Mistral's cached count) as read from the cache, DeepSeek's misses (read afresh and
// cached from then on) as written to it, and reasoning tokens that a service counts apart from
// "completion_tokens" (its total says so) added to the output.
template <class Names>
Usage usage_from(const openai_wire::UsageOf<Names>& usage) {
  auto cached = [](const std::optional<openai_wire::PromptTokensDetails>& details) {
    return details ? details->cached_tokens : std::nullopt;
  };
  std::optional<std::uint32_t> read = usage.prompt_cache_hit_tokens;
  if (!read) read = cached(usage.prompt_tokens_details);
  if (!read) read = cached(usage.prompt_token_details);
  if (!read) read = usage.num_cached_tokens;
  const std::uint32_t input = usage.prompt_tokens.value_or(0);
  std::uint32_t output = usage.completion_tokens.value_or(0);
  const std::uint64_t reasoning =
      usage.completion_tokens_details ? usage.completion_tokens_details->reasoning_tokens.value_or(0) : 0;
  if (reasoning > 0 && usage.total_tokens && std::uint64_t{input} + output + reasoning == *usage.total_tokens) {
    output = static_cast<std::uint32_t>(output + reasoning);  // the total fits in 32 bits, so does this
  }
  return Usage{.input_tokens = input,
               .output_tokens = output,
               .cache_creation_input_tokens = usage.prompt_cache_miss_tokens.value_or(0),
               .cache_read_input_tokens = read.value_or(0)};
}

// A refusal's stop: the model declined to answer, which the caller must never take for an answer.
inline StopReason stop_after(bool refused, StopReason given) { return refused ? StopReason::ContentFilter : given; }

// The first choice's reasoning (its reasoning details as thinking blocks, else its reasoning text
// as one, first, when not empty), its content (above), its refusal as a text block, its tool
// calls, its stop reason (tool use when it calls tools and gives none; content filter after a
// refusal), and the usage (zeros without one). Further choices are dropped. A finish reason that
// reports a failure is that failure, not a response.
template <class Reply>
Result<CompletionResponse> convert_response(Reply reply) {
  CompletionResponse response;
  response.id = take_text(reply.id);
  response.model = take_text(reply.model);
  if (!reply.choices.empty()) {
    auto& choice = reply.choices.front();
    if (std::optional<Error> failure = finish_failure(choice.finish_reason)) return std::move(*failure);
    if (choice.message.reasoning_details && !choice.message.reasoning_details->empty()) {
      for (JsonValue& detail : *choice.message.reasoning_details) {
        response.content.emplace_back(thinking_of_detail(std::move(detail)));
      }
    } else if (auto* reasoning = reasoning_of(choice.message)) {
      response.content.push_back(ContentBlock::thinking(std::move(**reasoning)));
    }
    if (choice.message.content) append_content(response.content, *choice.message.content);
    const bool refused = choice.message.refusal && !choice.message.refusal->empty();
    if (refused) response.content.push_back(ContentBlock::text(std::move(*choice.message.refusal)));
    if (choice.message.tool_calls) {
      for (auto& call : *choice.message.tool_calls) {
        response.content.push_back(ContentBlock::tool_use(tool_call_id(call.id), std::move(call.function.name),
                                                          tool_input_of(call.function.arguments,
                                                                        call.function.parameters)));
      }
    }
    // A reply that calls tools without saying why it stopped stopped for them.
    response.stop_reason = stop_after(refused, !choice.finish_reason && choice.message.tool_calls
                                                   ? StopReason::ToolUse
                                                   : stop_reason_from(choice.finish_reason));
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

// What an error body says, in whichever shape its service writes it: {"error": {...}} (OpenAI,
// Groq, SambaNova, Fireworks, DeepSeek), {"error": "text", "error_type": ...} (Hugging Face's
// TGI), the error object itself at the top level (Mistral, Cerebras and vLLM servers, often with
// "object": "error"), {"error_code": ..., "message": ...} (Databricks) or FastAPI's
// {"detail": text or [problems]} (AI21). A message that is not text (a list of validation
// problems) is kept as its JSON text; Groq's "failed_generation" is kept after the message.
struct ErrorBody {
  std::string message = "Unknown error";
  // What the body names the error by: code, type, error_code, error_type, and the generic
  // "invalid_request_error" last wherever it stood.
  std::vector<std::string> names;
  // The request field the body names as refused ("param"), with its "code".
  std::optional<std::string> param;
  std::optional<std::string> param_code;
};

// None when `value` is neither an object nor a text.
std::optional<ErrorBody> error_body_of(const JsonValue& value);

// Whether a streamed payload is an error object in one of the shapes above rather than a chunk.
bool is_error_payload(const JsonValue& value);

// A non-success reply whose body is read as `ErrorReply` ({"error": {..., "message": ...}}):
// - a body that does not read in that shape gives the message of its other shapes (above) or else
//   else the body quoted after its status line (a proxy's page), by the status
//   (providers::error_from_status; Server with the status where that names no kind);
// - else `named(error, status)`: the error that the body's own names (codes, types) pick, with
//   the reply's Retry-After wait for a rate limit;
// - else by the status, and `unnamed(status, message)` where the status names no kind either.
template <class ErrorReply, class Named, class Unnamed>
Error map_error_reply(const http::ResponseHead& head, std::string_view body, Named named, Unnamed unnamed) {
  Result<ErrorReply> parsed = json::read<ErrorReply>(body);
  if (!parsed) {
    std::string message = "HTTP " + http::status_display(head.status());
    if (!body.empty()) message += ": " + std::string(body);
    if (Result<JsonValue> value = json::read_value(body); value && value->is_object()) {
      if (std::optional<ErrorBody> read = error_body_of(*value)) message = std::move(read->message);
    }
    Error otherwise = Error::server(head.status(), message);
    return providers::error_from_status(head, std::move(message), std::move(otherwise));
  }
  auto& error = parsed->error;
  if (std::optional<Error> mapped = named(error, head.status())) {
    return providers::with_retry_after(std::move(*mapped), head);
  }
  Error otherwise = unnamed(head.status(), error.message);
  return providers::error_from_status(head, std::move(error.message), std::move(otherwise));
}

// The one error rule of the chat-completion services (Mistral, Groq, SambaNova, Cerebras,
// Fireworks, DeepSeek, AI21, Databricks, Hugging Face), the OpenAI-compatible presets, Ollama,
// custom endpoints and Azure OpenAI. A non-success reply is judged by the names its body gives
// (code first, then type, then Azure's inner code), then by its status: 400 and 422
// InvalidRequest, 401 and 403 Authentication, 404 ModelNotFound, 429 RateLimited (with
// Retry-After), 500 and above Server; then by the generic "invalid_request_error"; what none of
// these names is `unnamed`: Server with the status, or Other. Errors carry the service's message
// (FastAPI's validation problems as their "msg" texts); a body that is not JSON is quoted after
// its status line.
enum class UnnamedStatus { Server, Other };
Error service_error(const http::ResponseHead& head, std::string_view body, UnnamedStatus unnamed);

// service_error() where only a server fault is a ServerError: the error mapper of the
// compatible presets, Ollama, custom endpoints and Azure.
Error compatible_service_error(const http::ResponseHead& head, std::string_view body);

// The same names for an error met inside a stream, where no status tells a server fault's code
// (500); a stream decoder's table.
std::optional<Error> service_error_name(std::string_view name, const std::string& message);

// ---- stream decoding

inline constexpr std::string_view kStreamEndedEarly = "The stream ended before its finish reason or [DONE]";

// A provider's table of error names (codes or types) to errors; none for a name it does not know.
using ErrorTable = std::optional<Error> (*)(std::string_view name, const std::string& message);

// An error object met inside a stream (as the whole payload or as a chunk's "error" member), in
// any of the shapes above: its names, in order, looked up in the provider's table; otherwise
// Error::Stream with its message.
Error stream_error(const JsonValue& error, ErrorTable table);

// Cuts a streamed body into data lines and turns each chunk into stream items: a start marker
// once (before the first chunk that reads), reasoning pieces (not empty) as thinking deltas at
// index 0 before the content of the same choice, content as text deltas (and the thinking parts
// of a content list as thinking deltas) at index 0, tool-call pieces at their index + 1, a finish
// item per finish reason, a usage item per usage (at the chunk's top level, else under Groq's
// "x_groq"). "[DONE]" gives an end marker and reading goes on. An error object (in any shape a
// service sends it, or as a chunk's "error" member), a finish reason that reports a failure and
// a payload that does not read each become an error item that ends the stream, so a failed or
// garbled generation never looks finished. Reasoning details, where a chunk has them, are the
// reasoning (as thinking deltas of their own, see thinking_of_detail); a refusal's pieces are text
// deltas and make the finish a content-filter stop. The body decides whether it is a stream, not
// its label (recorders and proxies label streams application/json): one that brings no chunk (a
// JSON reply, plain text, nothing) ends in the not-an-event-stream error. Pure: fed bytes, gives items.
template <class Chunk>
class ChunkDecoder : public providers::FramedDecoder<ChunkDecoder<Chunk>, DataLineDecoder> {
  using Shell = providers::FramedDecoder<ChunkDecoder<Chunk>, DataLineDecoder>;

 public:
  using Item = CompletionStream::Item;

  // Tool-call indexes from 0 up to (not including) this are placed.
  static constexpr std::uint64_t kMaxToolCallIndex = std::uint64_t{1} << 32;

  explicit ChunkDecoder(ErrorTable errors) : errors_(errors) {}

 private:
  friend Shell;
  friend struct ChunkDecoderTesting;  // decodes with the repeated-text shortcut off

  void handle(std::string_view payload, CompletionStream::ItemQueue& out) {
    // Most chunks are the last text chunk again with the next piece of text: that piece, unread.
    // Sound because a chunk that gives nothing but one text delta, once the stream has started,
    // changes nothing in the decoder but the caches of reading (opening_, repeated_): so handle()
    // keeps no per-stream state that such a chunk could change. (started_ is set before any chunk
    // is remembered, refused_ only by a refusal, which gives its own item.) State that such a
    // chunk would change breaks the shortcut; the stream tests decode every body with it on and off.
    if (const std::optional<std::string_view> text = repeated_.text_in(payload)) {
      push_text(std::string(*text), out);
      return;
    }
    if (payload == "[DONE]") {
      ended_ = true;
      out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
      return;
    }
    const std::size_t items_before = out.size();
    const bool started_before = started_;
    Result<Chunk> chunk = json::read_remembering<Chunk>(payload, opening_);
    if (!this->readable(chunk, payload, out)) return;
    if (chunk->error && !chunk->error->is_null()) return this->stop_with(stream_error(*chunk->error, errors_), out);
    if (!started_) {
      started_ = true;
      out.push_back(StreamChunk::marker(StreamEventType::MessageStart));
    }
    for (auto& choice : chunk->choices) {
      if (choice.delta.reasoning_details && !choice.delta.reasoning_details->empty()) {
        for (JsonValue& detail : *choice.delta.reasoning_details) {
          ContentBlock::Thinking piece = thinking_of_detail(std::move(detail));
          out.push_back(StreamChunk::block_delta(
              0, ContentDelta::Thinking{std::move(piece.thinking), std::move(piece.signature), piece.redacted}));
        }
      } else if (auto* reasoning = reasoning_of(choice.delta)) {
        out.push_back(StreamChunk::block_delta(0, ContentDelta::Thinking{std::move(**reasoning)}));
      }
      if (choice.delta.content) deliver_content(*choice.delta.content, out);
      // A refusal's text reaches the caller as text; the stream then ends as a content-filter stop.
      if (choice.delta.refusal && !choice.delta.refusal->empty()) {
        refused_ = true;
        push_text(std::move(*choice.delta.refusal), out);
      }
      if (choice.delta.tool_calls) {
        for (auto& piece : *choice.delta.tool_calls) {
          // Tool calls take the blocks after the text's: a service index that leaves no room
          // for that (beyond 32 bits) names no call we could place, so the piece is skipped.
          const std::uint64_t index = piece.index.value_or(0);
          if (index >= kMaxToolCallIndex) continue;
          ContentDelta::ToolUse delta{piece.id ? code_text(*piece.id) : std::nullopt, std::nullopt, std::nullopt};
          if (piece.function) {
            delta.name = std::move(piece.function->name);
            delta.input_json_delta = arguments_text(piece.function->arguments, piece.function->parameters);
          }
          out.push_back(StreamChunk::block_delta(index + 1, ContentDelta{std::move(delta)}));
        }
      }
      if (choice.finish_reason) {
        if (std::optional<Error> failure = finish_failure(choice.finish_reason)) {
          return this->stop_with(std::move(*failure), out);
        }
        ended_ = true;
        out.push_back(StreamChunk::message_delta(stop_after(refused_, stop_reason_from(choice.finish_reason))));
      }
    }
    if (chunk->usage) {
      out.push_back(StreamChunk::message_delta(std::nullopt, usage_from(*chunk->usage)));
    } else if (chunk->x_groq && chunk->x_groq->usage) {
      out.push_back(StreamChunk::message_delta(std::nullopt, usage_from(*chunk->x_groq->usage)));
    }
    if (started_before && out.size() == items_before + 1) remember_text_chunk(payload, out.back());
  }

  // The body ended: without a finish reason or "[DONE]" it was cut short, or was no event stream.
  void at_end(CompletionStream::ItemQueue& out) {
    if (ended_) return;
    out.push_back(started_ ? Error::stream(std::string(kStreamEndedEarly))
                           : vantor::not_an_event_stream(this->framing().first_other_line()));
  }

  // A payload that is not a chunk may be the service's error object, in any of its shapes.
  std::optional<Error> error_in(std::string_view payload) const {
    Result<JsonValue> value = json::read_value(payload);
    if (value && is_error_payload(*value)) return stream_error(*value, errors_);
    return std::nullopt;
  }

  // A chunk that gave nothing but one text delta: its text was read from one string of the chunk
  // as it stands, so a chunk that repeats it around another text gives that text alone.
  void remember_text_chunk(std::string_view payload, const Item& item) {
    if (!remember_repeated_text_ || !item || item->event_type != StreamEventType::ContentBlockDelta || item->index != 0 || !item->delta) return;
    const auto* text = item->delta->template get_if<ContentDelta::Text>();
    if (text && !text->signature) repeated_.remember(payload, text->text);
  }

  // A text delta, even an empty one; a content list's text parts as text deltas and its thinking
  // pieces as thinking deltas, in order.
  static void deliver_content(openai_wire::ReplyContent& content, CompletionStream::ItemQueue& out) {
    if (auto* text = std::get_if<std::string>(&content)) {
      push_text(std::move(*text), out);
      return;
    }
    for (auto& part : std::get<std::vector<openai_wire::ReplyContentPart>>(content)) {
      if (part.text && part.type.value_or("text") == "text") {
        push_text(std::move(*part.text), out);
        continue;
      }
      for (std::string& piece : thinking_texts(part)) {
        out.push_back(StreamChunk::block_delta(0, ContentDelta::Thinking{std::move(piece)}));
      }
    }
  }

  // A text delta at block 0, the most frequent item by far, built in its place in the queue: the
  // text moves once, not with every move of a chunk on its way in.
  static void push_text(std::string&& text, CompletionStream::ItemQueue& out) {
    Item& item = out.emplace_back(StreamChunk{.event_type = StreamEventType::ContentBlockDelta, .index = 0});
    item->delta.emplace(std::in_place_type<ContentDelta::Text>, std::move(text));
  }

  json::SkippedOpening opening_;  // the id, model, ... that every chunk of the stream repeats
  json::RepeatedString repeated_;  // the last chunk that gave only text, around its text
  ErrorTable errors_;
  bool started_ = false;
  bool refused_ = false;  // a refusal was streamed
  bool ended_ = false;    // a finish reason or "[DONE]" came
  bool remember_repeated_text_ = true;  // off only in tests
};

}  // namespace vantor::openai_family
