// OpenAI's Responses API: wire records (openai_responses_wire.hpp), request mapping, response
// mapping, error mapping. Stream decoding: openai_responses_stream.cpp; the calls are the OpenAI
// provider's.
#include "providers/chat/openai_responses.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/extra_fields.hpp"
#include "providers/request_notes.hpp"

namespace vantor::openai_responses {

using namespace openai_responses_wire;

namespace {

// What a stateless turn asks back: the reasoning, encrypted, to send on the next turn.
constexpr std::string_view kEncryptedReasoning = "reasoning.encrypted_content";

// The lowest "max_output_tokens" the service takes.

// The phase a text block carries back (commentary or final answer); empty for none, and for a
// signature of another kind.
std::string_view phase_of(const ContentBlock& block) {
  const std::optional<std::string_view> signature = block.signature();
  if (!signature || (*signature != "commentary" && *signature != "final_answer")) return {};
  return *signature;
}

// ---- thinking blocks and reasoning items

std::string signature_of(Reasoning reasoning) { return json::write(InputItem{std::move(reasoning)}); }

// The reasoning item a thinking block came from; none for thinking of another kind.
std::optional<Reasoning> reasoning_of(const ContentBlock::Thinking& thinking) {
  if (!thinking.signature || !thinking.signature->starts_with('{')) return std::nullopt;
  Result<InputItem> item = json::read<InputItem>(*thinking.signature);
  if (!item) return std::nullopt;
  auto* reasoning = std::get_if<Reasoning>(&*item);
  if (!reasoning) return std::nullopt;
  return std::move(*reasoning);
}

// ---- request mapping

void add_user_parts(std::vector<InputItem>& input, const Message& message, const ProviderRecord& record) {
  for (const ContentBlock& block : message.content) {
    if (const auto* result = block.as_tool_result()) input.emplace_back(FunctionCallOutput{result->tool_use_id, result->content});
  }
  std::vector<InputPart> parts;
  for (const ContentBlock& block : message.content) {
    if (auto text = block.text_value()) {
      parts.emplace_back(InputText{std::string(*text)});
    } else if (const auto* document = block.get_if<ContentBlock::Document>()) {
      if (auto file = openai_family::file_part_of(*document, record)) {
        parts.emplace_back(InputFile{std::move(file->file.filename), std::move(file->file.file_data),
                                     std::move(file->file.file_id)});
      }
    } else if (!record.vision) {
      continue;
    } else if (const auto* image = block.get_if<ContentBlock::Image>()) {
      parts.emplace_back(InputImage{"data:" + image->media_type + ";base64," + image->data});
    } else if (const auto* url = block.get_if<ContentBlock::ImageUrl>()) {
      parts.emplace_back(InputImage{url->url});
    }
  }
  if (parts.empty()) return;
  if (parts.size() == 1 && std::holds_alternative<InputText>(parts.front())) {
    input.emplace_back(InputMessage{"user", MessageContent{std::move(std::get<InputText>(parts.front()).text)}});
  } else {
    input.emplace_back(InputMessage{"user", MessageContent{std::move(parts)}});
  }
}

// An assistant message's blocks in their order: tool uses as function calls, reasoning as its
// items, text as messages. A text block with a phase was one message item of this service and goes
// back as its own; text without one joins the message before it.
void add_assistant_items(std::vector<InputItem>& input, const Message& message) {
  std::optional<InputMessage> text;
  auto close_text = [&] {
    if (text) input.emplace_back(std::move(*text));
    text.reset();
  };
  for (const ContentBlock& block : message.content) {
    if (auto piece = block.text_value()) {
      const std::string_view phase = phase_of(block);
      if (!text || !phase.empty()) {
        close_text();
        text.emplace(InputMessage{"assistant", MessageContent{std::string()}});
        if (!phase.empty()) text->phase = std::string(phase);
      }
      std::get<std::string>(text->content) += *piece;
      continue;
    }
    if (const auto* use = block.as_tool_use()) {
      close_text();
      input.emplace_back(FunctionCall{use->id, use->name, json::write_value(use->input)});
    } else if (const auto* thinking = block.get_if<ContentBlock::Thinking>()) {
      if (auto reasoning = reasoning_of(*thinking)) {
        close_text();
        input.emplace_back(std::move(*reasoning));
      }
    }
  }
  close_text();
}

std::vector<InputItem> input_of(const std::vector<Message>& messages, const ProviderRecord& record) {
  std::vector<InputItem> input;
  for (const Message& message : messages) {
    switch (message.role) {
      case Role::System:
        if (std::string text = joined_text(message.content); !text.empty()) {
          input.emplace_back(InputMessage{"system", MessageContent{std::move(text)}});
        }
        break;
      case Role::User: add_user_parts(input, message, record); break;
      case Role::Assistant: add_assistant_items(input, message); break;
    }
  }
  return input;
}

// The family's response-format rule, in this API's flat shape.
TextFormat text_format_of(const StructuredOutput& format) {
  openai_wire::OpenAIResponseFormat chosen = openai_family::response_format_of(format);
  if (auto* schema = std::get_if<openai_wire::OpenAIJsonSchemaFormat>(&chosen)) return std::move(schema->json_schema);
  if (std::holds_alternative<openai_wire::OpenAIJsonObjectFormat>(chosen)) return openai_wire::OpenAIJsonObjectFormat{};
  return openai_wire::OpenAITextFormat{};
}

// The reasoning settings: the effort given, and a summary of the reasoning when thinking was asked
// for, not excluded from the response, and not refused before (an organisation the service has not
// verified is refused any summary).
std::optional<ReasoningConfig> reasoning_config_of(const CompletionRequest& request, const ReasoningAsked& asked) {
  ReasoningConfig config{asked.effort, std::nullopt};
  if (asked.summary && request.has_thinking() && !request.thinking->exclude_from_response) config.summary = "auto";
  if (!config.effort && !config.summary) return std::nullopt;
  return config;
}

// The token limit as the service takes it: a lower one than its floor is refused, so it is raised
// (the profile's notes say so).
std::optional<std::uint32_t> output_limit_of(const CompletionRequest& request) {
  if (!request.max_tokens) return std::nullopt;
  return std::max(*request.max_tokens, kMinOutputTokens);
}

}  // namespace

std::string request_body(const CompletionRequest& request, std::string_view model, const ProviderRecord& record,
                         const ReasoningAsked& reasoning, bool streaming) {
  Request wire;
  wire.model = std::string(model);
  wire.instructions = request.system;
  wire.input = input_of(request.messages, record);
  if (request.tools) {
    std::vector<Tool> tools;
    tools.reserve(request.tools->size());
    for (const ToolDefinition& tool : *request.tools) {
      tools.emplace_back(FunctionTool{tool.name, tool.description, tool.input_schema});
    }
    wire.tools = std::move(tools);
  }
  wire.reasoning = reasoning_config_of(request, reasoning);
  wire.max_output_tokens = output_limit_of(request);
  if (request.response_format) wire.text = TextConfig{text_format_of(*request.response_format)};
  wire.include = {std::string(kEncryptedReasoning)};
  wire.stream = streaming;
  return providers::add_extra_fields(json::write(wire), request.extra);
}

std::optional<Error> refuse_unsendable(const CompletionRequest& request, std::string_view model) {
  if (!request.stop_sequences || request.stop_sequences->empty()) return std::nullopt;
  return Error::invalid_request(std::string(model) +
                                " takes function tools with reasoning only through OpenAI's Responses API, which "
                                "takes no stop sequences; nothing was sent");
}

namespace {

void note(const ProviderRecord& record, std::string_view model, std::string_view change) {
  providers::note_request_change(record.name, model, change);
}

}  // namespace

std::string planned_body(const CompletionRequest& request, std::string_view model, const openai_profile::Profile& profile,
                         const ProviderRecord& record, bool streaming) {
  openai_profile::note_sampling_left_out(request, record.name, model);
  if (!profile.stop && request.stop_sequences && !request.stop_sequences->empty()) {
    note(record, model, "stop sequences left out: the model refuses them");
  }
  if (!profile.thinking_note.empty()) note(record, model, profile.thinking_note);
  if (request.max_tokens && *request.max_tokens < kMinOutputTokens) {
    note(record, model,
         "max_tokens of " + std::to_string(*request.max_tokens) + " raised to " + std::to_string(kMinOutputTokens) +
             ": the Responses API takes no lower limit");
  }
  return request_body(request, model, record, {profile.effort, profile.summary}, streaming);
}

std::optional<Error> refuse_planned(const CompletionRequest& request, std::string_view model,
                                    const openai_profile::Profile& profile) {
  if (profile.route != openai_profile::Route::Responses || !profile.stop) return std::nullopt;
  return refuse_unsendable(request, model);
}

// ---- response mapping

bool is_refusal(const OutputItem& item) {
  if (item.type != "message" || !item.content) return false;
  for (const OutputContent& part : *item.content) {
    if (part.type == "refusal") return true;
  }
  return false;
}

std::optional<ContentBlock> block_of(OutputItem& item) {
  if (item.type == "message") {
    std::string text;
    if (item.content) {
      for (OutputContent& part : *item.content) {
        if (part.type == "output_text" && part.text) text += *part.text;
        if (part.type == "refusal" && part.refusal) text += *part.refusal;
      }
    }
    return ContentBlock::text(std::move(text), std::move(item.phase));
  }
  if (item.type == "function_call") {
    return ContentBlock::tool_use(item.call_id.value_or(""), item.name.value_or(""),
                                  openai_family::tool_input_from_arguments(item.arguments.value_or("")));
  }
  if (item.type == "reasoning") {
    Reasoning reasoning{item.id.value_or(""), item.summary ? std::move(*item.summary) : std::vector<SummaryText>{},
                        std::move(item.encrypted_content)};
    ContentBlock::Thinking thinking;
    for (const SummaryText& part : reasoning.summary) {
      if (part.text.empty()) continue;
      if (!thinking.thinking.empty()) thinking.thinking += kSummarySeparator;
      thinking.thinking += part.text;
    }
    thinking.redacted = thinking.thinking.empty();
    thinking.signature = signature_of(std::move(reasoning));
    return thinking;
  }
  return std::nullopt;
}

Result<StopReason> stop_reason_of(const Response& response, bool refused, bool called) {
  const std::string_view status = response.status ? std::string_view(*response.status) : "completed";
  if (status == "failed" || (!response.status && response.error)) {
    return failure_of(response.error.value_or(ResponseError{std::nullopt, "The response failed"}));
  }
  if (status == "incomplete") {
    const bool filtered = response.incomplete_details && response.incomplete_details->reason == "content_filter";
    return filtered || refused ? StopReason::ContentFilter : StopReason::MaxTokens;
  }
  if (refused) return StopReason::ContentFilter;
  return called ? StopReason::ToolUse : StopReason::EndTurn;
}

Usage usage_of(const openai_responses_wire::TokenUsage& usage) {
  Usage counts{usage.input_tokens, usage.output_tokens, 0, 0};
  if (usage.input_tokens_details) {
    counts.cache_read_input_tokens = usage.input_tokens_details->cached_tokens.value_or(0);
    counts.cache_creation_input_tokens = usage.input_tokens_details->cache_write_tokens.value_or(0);
  }
  return counts;
}

Result<CompletionResponse> decode_response(std::string_view body) {
  Result<Response> reply = json::read<Response>(body);
  if (!reply) return std::move(reply).error();
  if (!reply->output) return Error::json("The Responses reply holds no output");
  CompletionResponse response;
  bool refused = false;
  bool called = false;
  for (OutputItem& item : *reply->output) {
    refused = refused || is_refusal(item);
    called = called || item.type == "function_call";
    if (auto block = block_of(item)) response.content.push_back(std::move(*block));
  }
  Result<StopReason> stop = stop_reason_of(*reply, refused, called);
  if (!stop) return std::move(stop).error();
  response.id = std::move(reply->id);
  response.model = reply->model.value_or("");
  response.stop_reason = *stop;
  if (reply->usage) response.usage = usage_of(*reply->usage);
  return response;
}

// ---- error mapping

Error failure_of(const ResponseError& error) {
  if (!error.code || *error.code == "vector_store_timeout") return Error::server(500, error.message);
  if (auto named = openai_error_table(*error.code, error.message)) return std::move(*named);
  if (*error.code == "bio_policy" || *error.code == "image_content_policy_violation") {
    return Error::content_filtered(error.message);
  }
  // The rest name faults of the input: a prompt or image the service could not take.
  return Error::invalid_request(error.message);
}

}  // namespace vantor::openai_responses
