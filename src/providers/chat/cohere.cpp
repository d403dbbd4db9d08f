// The Cohere chat provider: wire records, request mapping, response mapping, error mapping,
// stream decoding. The embed call is in providers/embedding/cohere_embed.cpp.
#include "providers/chat/cohere.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "json/json.hpp"
#include "json/loose.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "providers/request_notes.hpp"
#include "util/uuid.hpp"

namespace vantor {

namespace {

using namespace std::string_view_literals;

// command-r, command-r-plus, command and command-light were removed on 2025-09-15.
constexpr std::array kCohereModels = {
    "command-a-03-2025"sv,
    "command-r-plus-08-2024"sv,
    "command-r-08-2024"sv,
};

}  // namespace

// The chat API takes text, tools and stop sequences; images and documents have no place on it.
constinit const ProviderRecord CohereProvider::kRecord{
    .name = "cohere", .default_model = "command-a-03-2025", .models = kCohereModels,
    .tools = true, .vision = false, .stop_sequences = true};

// ---- wire records

namespace {

struct CohereParameterDefinition {
  std::string type;
  std::optional<std::string> description;
  bool required = false;
};
VANTOR_JSON_RECORD(CohereParameterDefinition, (type, description, required))

struct CohereTool {
  std::string name;
  std::string description;
  std::optional<std::map<std::string, CohereParameterDefinition>> parameter_definitions;
};
VANTOR_JSON_RECORD(CohereTool, (name, description, parameter_definitions))

// A call the model made: in replies, and sent back in the history and with its results.
struct CohereToolCall {
  std::string name;
  nlohmann::json parameters;
};
VANTOR_JSON_RECORD(CohereToolCall, (name, parameters))

struct CohereToolResult {
  CohereToolCall call;
  std::vector<nlohmann::json> outputs;
};
VANTOR_JSON_RECORD(CohereToolResult, (call, outputs))

// "SYSTEM", "USER" and "CHATBOT" turns carry a message (a CHATBOT turn also its tool calls); a
// "TOOL" turn carries the results of the calls before it.
struct CohereChatMessage {
  std::string role;
  std::optional<std::string> message;
  std::optional<std::vector<CohereToolCall>> tool_calls;
  std::optional<std::vector<CohereToolResult>> tool_results;
};
VANTOR_JSON_RECORD(CohereChatMessage, (role, message, tool_calls, tool_results))

struct CohereRequest {
  std::string model;
  std::string message;
  std::optional<std::string> preamble;
  std::optional<std::vector<CohereChatMessage>> chat_history;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<bool> stream;
  std::optional<std::vector<CohereTool>> tools;
  // The results answering the calls of the turn before the current message.
  std::optional<std::vector<CohereToolResult>> tool_results;
};
VANTOR_JSON_RECORD(CohereRequest, (model, message, preamble, chat_history, temperature, max_tokens, stop_sequences,
                                   stream, tools, tool_results))

// The counts of "meta.tokens" (what the model read and wrote) and of "meta.billed_units" (what
// was billed); replies carry either, both or only some of their fields.
struct CohereTokens {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
};
VANTOR_JSON_RECORD(CohereTokens, (input_tokens, output_tokens))

struct CohereMeta {
  std::optional<CohereTokens> tokens;
  std::optional<CohereTokens> billed_units;
};
VANTOR_JSON_RECORD(CohereMeta, (tokens, billed_units))

// The counts older replies carry at their top level.
struct CohereTokenCount {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> response_tokens;
};
VANTOR_JSON_RECORD(CohereTokenCount, (prompt_tokens, response_tokens))

struct CohereResponse {
  std::string text;
  std::optional<std::string> generation_id;
  std::optional<std::string> model;
  std::optional<std::string> finish_reason;
  std::optional<std::vector<CohereToolCall>> tool_calls;
  std::optional<CohereMeta> meta;
  std::optional<CohereTokenCount> token_count;
};
VANTOR_JSON_RECORD(CohereResponse, (text, generation_id, model, finish_reason, tool_calls, meta, token_count))

struct CohereStreamEvent {
  std::string event_type;
  std::optional<std::string> text;
  std::optional<CohereResponse> response;
  std::optional<std::string> finish_reason;
  std::optional<std::vector<CohereToolCall>> tool_calls;
};
VANTOR_JSON_RECORD(CohereStreamEvent, (event_type, text, response, finish_reason, tool_calls))

// What an event says of itself whatever the rest of it holds: a "stream-end" whose response does
// not read still ends the stream.
struct CohereEventKind {
  std::string event_type;
  json::Loose<std::string> finish_reason;
};
VANTOR_JSON_RECORD(CohereEventKind, (event_type, finish_reason), default_when_missing("finish_reason"))

struct CohereErrorResponse {
  std::string message;
};
VANTOR_JSON_RECORD(CohereErrorResponse, (message))

}  // namespace

// ---- construction

CohereProvider::CohereProvider(ProviderConfig config, providers::Engine engine)
    : RecordedChatAndEmbeddingProvider(kRecord, kEmbeddingRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<CohereProvider>> CohereProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<CohereProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> CohereProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(create(std::move(config)), row.embeds);
}

std::string CohereProvider::chat_url() const { return config_.base_url ? *config_.base_url : std::string(kCohereChatUrl); }

// ---- request mapping

namespace {

// The first level of a JSON schema's properties, as the service's parameter definitions.
std::map<std::string, CohereParameterDefinition> parameter_definitions(const nlohmann::json& schema) {
  std::map<std::string, CohereParameterDefinition> definitions;
  if (!schema.is_object()) return definitions;
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return definitions;
  std::vector<std::string> required;
  if (auto listed = schema.find("required"); listed != schema.end() && listed->is_array()) {
    for (const auto& name : *listed) {
      if (name.is_string()) required.push_back(name.get<std::string>());
    }
  }
  for (const auto& [name, property] : properties->items()) {
    CohereParameterDefinition definition;
    definition.type = "string";
    if (property.is_object()) {
      if (auto type = property.find("type"); type != property.end() && type->is_string()) {
        definition.type = type->get<std::string>();
      }
      if (auto text = property.find("description"); text != property.end() && text->is_string()) {
        definition.description = text->get<std::string>();
      }
    }
    definition.required = std::find(required.begin(), required.end(), name) != required.end();
    definitions.emplace(name, std::move(definition));
  }
  return definitions;
}

// The service pairs each result with the call it answers (name and parameters), not with an id:
// the calls are found among the conversation's tool-use blocks.
using CallsById = std::unordered_map<std::string, const ContentBlock::ToolUse*>;

CallsById calls_by_id(const std::vector<Message>& messages) {
  CallsById calls;
  for (const Message& message : messages) {
    for (const ContentBlock& block : message.content) {
      if (const auto* call = block.as_tool_use()) calls.emplace(call->id, call);
    }
  }
  return calls;
}

// A result's outputs are a list of objects: a JSON object as it stands, any other text under
// "result" (or "error" for a failed call).
nlohmann::json tool_output(const ContentBlock::ToolResult& result) {
  if (!result.is_error) {
    Result<nlohmann::json> parsed = json::read_value(result.content);
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return nlohmann::json{{result.is_error ? "error" : "result", result.content}};
}

std::vector<CohereToolResult> tool_results_of(const Message& message, const CallsById& calls) {
  std::vector<CohereToolResult> results;
  for (const ContentBlock& block : message.content) {
    const auto* result = block.as_tool_result();
    if (result == nullptr) continue;
    CohereToolResult wire;
    if (auto call = calls.find(result->tool_use_id); call != calls.end()) {
      wire.call = {call->second->name, call->second->input};
    } else {
      wire.call = {"", nlohmann::json::object()};
    }
    wire.outputs.push_back(tool_output(*result));
    results.push_back(std::move(wire));
  }
  return results;
}

std::vector<CohereToolCall> tool_calls_of(const Message& message) {
  std::vector<CohereToolCall> calls;
  for (const ContentBlock& block : message.content) {
    if (const auto* call = block.as_tool_use()) calls.push_back({call->name, call->input});
  }
  return calls;
}

void append_history(std::vector<CohereChatMessage>& history, const Message& message, const CallsById& calls) {
  switch (message.role) {
    case Role::System:
      history.push_back({"SYSTEM", message.text_content(), std::nullopt, std::nullopt});
      return;
    case Role::Assistant: {
      CohereChatMessage turn{"CHATBOT", message.text_content(), std::nullopt, std::nullopt};
      if (std::vector<CohereToolCall> made = tool_calls_of(message); !made.empty()) turn.tool_calls = std::move(made);
      history.push_back(std::move(turn));
      return;
    }
    case Role::User: {
      std::vector<CohereToolResult> results = tool_results_of(message, calls);
      std::string text = message.text_content();
      const bool has_results = !results.empty();
      if (has_results) history.push_back({"TOOL", std::nullopt, std::nullopt, std::move(results)});
      if (!has_results || !text.empty()) history.push_back({"USER", std::move(text), std::nullopt, std::nullopt});
      return;
    }
  }
}

}  // namespace

std::string CohereProvider::request_body(const CompletionRequest& request, bool streaming) {
  CohereRequest wire;
  wire.model = request.model;
  const CallsById calls = calls_by_id(request.messages);

  // The latest user turn is the current message (its tool results go beside it); every other
  // turn stays in the history, in its place.
  std::optional<std::size_t> current;
  for (std::size_t at = request.messages.size(); at-- > 0;) {
    if (request.messages[at].role == Role::User) {
      current = at;
      break;
    }
  }
  std::vector<CohereChatMessage> history;
  for (std::size_t at = 0; at < request.messages.size(); ++at) {
    if (at == current) continue;
    append_history(history, request.messages[at], calls);
  }
  if (current) {
    const Message& message = request.messages[*current];
    wire.message = message.text_content();
    if (std::vector<CohereToolResult> results = tool_results_of(message, calls); !results.empty()) {
      wire.tool_results = std::move(results);
    }
  }
  if (!history.empty()) wire.chat_history = std::move(history);

  wire.preamble = request.system;
  wire.temperature = request.temperature;
  wire.max_tokens = request.max_tokens;
  wire.stop_sequences = request.stop_sequences;
  wire.stream = streaming;
  // Command A Reasoning thinks unasked and is turned off or budgeted by Chat V2's `thinking`
  // ({type, token_budget}); the v1 chat route this provider speaks has no such field.
  if (request.thinking) {
    providers::note_request_change(kRecord.name, request.model,
                                   "thinking settings left out: the v1 chat API takes none (Chat V2 does)");
  }
  if (request.tools) {
    std::vector<CohereTool> tools;
    tools.reserve(request.tools->size());
    for (const ToolDefinition& tool : *request.tools) {
      tools.push_back({tool.name, tool.description, parameter_definitions(tool.input_schema)});
    }
    wire.tools = std::move(tools);
  }
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

StopReason CohereProvider::stop_reason_from(std::string_view finish_reason) {
  if (finish_reason == "MAX_TOKENS") return StopReason::MaxTokens;
  if (finish_reason == "TOOL_CALL") return StopReason::ToolUse;
  if (finish_reason == "ERROR" || finish_reason == "ERROR_TOXIC" || finish_reason == "ERROR_LIMIT") {
    return StopReason::ContentFilter;
  }
  return StopReason::EndTurn;
}

namespace {

// Each count from the first place that carries it: "meta.tokens", then "meta.billed_units", then
// the top-level "token_count"; none when the reply carries no count at all.
std::optional<Usage> usage_of(const CohereResponse& reply) {
  std::optional<std::uint32_t> input;
  std::optional<std::uint32_t> output;
  auto take = [&](const std::optional<CohereTokens>& counts) {
    if (!counts) return;
    if (!input) input = counts->input_tokens;
    if (!output) output = counts->output_tokens;
  };
  if (reply.meta) {
    take(reply.meta->tokens);
    take(reply.meta->billed_units);
  }
  if (reply.token_count) {
    if (!input) input = reply.token_count->prompt_tokens;
    if (!output) output = reply.token_count->response_tokens;
  }
  if (!input && !output) return std::nullopt;
  return Usage::of(input.value_or(0), output.value_or(0));
}

// The service gives its tool calls no ids: each gets a fresh one, for the results to name.
ContentDelta::ToolUse tool_use_delta(CohereToolCall& call) {
  return ContentDelta::ToolUse{random_uuid_v4(), std::move(call.name), json::write_value(call.parameters)};
}

}  // namespace

Result<CompletionResponse> CohereProvider::decode_response(std::string_view body) {
  Result<CohereResponse> reply = json::read<CohereResponse>(body);
  if (!reply) return std::move(reply).error();
  CompletionResponse response;
  response.id = reply->generation_id.value_or("");
  response.model = reply->model.value_or("");
  if (!reply->text.empty()) response.content.push_back(ContentBlock::text(std::move(reply->text)));
  if (reply->tool_calls) {
    for (CohereToolCall& call : *reply->tool_calls) {
      response.content.push_back(ContentBlock::tool_use(random_uuid_v4(), std::move(call.name), std::move(call.parameters)));
    }
  }
  response.stop_reason = stop_reason_from(reply->finish_reason.value_or(""));
  response.usage = usage_of(*reply).value_or(Usage{});
  return response;
}

// ---- error mapping

// The body's message under the status's kind; a status the table does not name (and a body
// without a message) is judged by the status alone.
Error CohereProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  Result<CohereErrorResponse> parsed = json::read<CohereErrorResponse>(body);
  if (!parsed) return providers::error_from_status(head, "Unknown error", Error::server(head.status(), "Unknown error"));
  std::string& message = parsed->message;
  switch (head.status()) {
    case 400: return Error::invalid_request(std::move(message));
    case 401: return Error::authentication(std::move(message));
    case 404: return Error::model_not_found(std::move(message));
    default: {
      Error otherwise = Error::server(head.status(), message);
      return providers::error_from_status(head, std::move(message), std::move(otherwise));
    }
  }
}

// ---- calls and stream decoding

Task<Result<CompletionResponse>> CohereProvider::complete_checked(CompletionRequest request) const {
  std::string url = chat_url();
  std::string body = request_body(request, false);
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), &decode_response);
}

Task<Result<CompletionStream>> CohereProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(request, true));
  return engine_.stream(std::move(post), CohereStreamDecoder{});
}

// "stream-end" is the service's last event: a body that ends before it was cut short.
void CohereStreamDecoder::at_end(CompletionStream::ItemQueue& out) {
  if (!ended_) out.push_back(Error::stream("The stream ended before its stream-end event"));
}

void CohereStreamDecoder::handle(std::string_view line, CompletionStream::ItemQueue& out) {
  Result<CohereStreamEvent> event = json::read<CohereStreamEvent>(line);
  if (!event) {
    // The service's last event ends the stream even when its details do not read.
    Result<CohereEventKind> kind = json::read<CohereEventKind>(line);
    if (kind && kind->event_type == "stream-end") return end(kind->finish_reason.value, std::nullopt, out);
  }
  if (!readable(event, line, out)) return;
  const std::string& type = event->event_type;
  if (type == "stream-start") {
    if (started_) return;
    started_ = true;
    out.push_back(StreamChunk::marker(StreamEventType::MessageStart));
  } else if (type == "text-generation") {
    if (event->text) out.push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::move(*event->text)}));
  } else if (type == "tool-calls-generation") {
    if (!event->tool_calls) return;
    for (CohereToolCall& call : *event->tool_calls) {
      out.push_back(StreamChunk::block_delta(next_tool_block_++, ContentDelta{tool_use_delta(call)}));
    }
  } else if (type == "stream-end") {
    end(event->finish_reason, event->response ? usage_of(*event->response) : std::nullopt, out);
  }
}

void CohereStreamDecoder::end(const std::optional<std::string>& finish_reason, std::optional<Usage> usage,
                              CompletionStream::ItemQueue& out) {
  ended_ = true;
  std::optional<StopReason> stop_reason;
  if (finish_reason) stop_reason = CohereProvider::stop_reason_from(*finish_reason);
  out.push_back(StreamChunk::message_delta(stop_reason, usage));
  out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
}

}  // namespace vantor
