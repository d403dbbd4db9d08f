#include "providers/chat/openai_family.hpp"

namespace vantor::openai_family {

using namespace openai_wire;

namespace {

struct ToolResultPair {
  std::string tool_use_id;
  std::string content;
};

// The (tool use id, result text) of every ToolResult block, in block order.
std::vector<ToolResultPair> collect_tool_results(const std::vector<ContentBlock>& blocks) {
  std::vector<ToolResultPair> results;
  for (const ContentBlock& block : blocks) {
    if (const auto* result = block.as_tool_result()) results.push_back({result->tool_use_id, result->content});
  }
  return results;
}

// The compact JSON text of a tool call's input, object keys in ascending byte order.
std::string tool_arguments_text(const JsonValue& input) { return json::write_value(input); }

// Text and image parts of a user message, in block order.
std::vector<OpenAIContentPart> collect_content_parts(const std::vector<ContentBlock>& blocks, bool include_images) {
  std::vector<OpenAIContentPart> parts;
  for (const ContentBlock& block : blocks) {
    if (auto text = block.text_value()) {
      parts.emplace_back(OpenAITextPart{std::string(*text)});
    } else if (!include_images) {
      continue;
    } else if (const auto* image = block.get_if<ContentBlock::Image>()) {
      parts.emplace_back(OpenAIImagePart{OpenAIImageUrl{"data:" + image->media_type + ";base64," + image->data}});
    } else if (const auto* url = block.get_if<ContentBlock::ImageUrl>()) {
      parts.emplace_back(OpenAIImagePart{OpenAIImageUrl{url->url}});
    }
  }
  return parts;
}

std::vector<OpenAIMessage> convert_messages(const std::optional<std::string>& system,
                                            const std::vector<Message>& messages, const MessageRules& rules) {
  std::vector<OpenAIMessage> out;
  out.reserve(messages.size() + 1);
  if (system) out.push_back(OpenAIMessage{"system", OpenAIContent{*system}, std::nullopt, std::nullopt});

  for (const Message& message : messages) {
    switch (message.role) {
      case Role::System: {
        std::string text = joined_text(message.content);
        if (!text.empty()) {
          out.push_back(OpenAIMessage{"system", OpenAIContent{std::move(text)}, std::nullopt, std::nullopt});
        }
        break;
      }
      case Role::User: {
        for (ToolResultPair& result : collect_tool_results(message.content)) {
          out.push_back(OpenAIMessage{"tool", OpenAIContent{std::move(result.content)}, std::nullopt,
                                      std::move(result.tool_use_id)});
        }
        std::vector<OpenAIContentPart> parts = collect_content_parts(message.content, rules.include_images);
        if (parts.empty()) break;
        if (parts.size() == 1 && std::holds_alternative<OpenAITextPart>(parts.front())) {
          std::string text = std::move(std::get<OpenAITextPart>(parts.front()).text);
          out.push_back(OpenAIMessage{"user", OpenAIContent{std::move(text)}, std::nullopt, std::nullopt});
        } else {
          out.push_back(OpenAIMessage{"user", OpenAIContent{std::move(parts)}, std::nullopt, std::nullopt});
        }
        break;
      }
      case Role::Assistant: {
        OpenAIMessage wire{"assistant", std::nullopt, std::nullopt, std::nullopt};
        if (std::string text = joined_text(message.content); !text.empty()) {
          wire.content = OpenAIContent{std::move(text)};
        }
        std::vector<OpenAIToolCall> calls;
        for (const ContentBlock& block : message.content) {
          if (const auto* use = block.as_tool_use()) {
            calls.push_back(
                OpenAIToolCall{use->id, "function", OpenAIFunctionCall{use->name, tool_arguments_text(use->input)}});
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

std::vector<OpenAITool> convert_tools(const std::vector<ToolDefinition>& tools) {
  std::vector<OpenAITool> out;
  out.reserve(tools.size());
  for (const ToolDefinition& tool : tools) {
    out.push_back(OpenAITool{"function", OpenAIFunctionDef{tool.name, tool.description, tool.input_schema}});
  }
  return out;
}

OpenAIResponseFormat convert_response_format(const StructuredOutput& format) {
  switch (format.format_type) {
    case StructuredOutput::Type::Text: return OpenAITextFormat{};
    case StructuredOutput::Type::JsonObject: return OpenAIJsonObjectFormat{};
    case StructuredOutput::Type::JsonSchema: {
      if (!format.json_schema) return OpenAIJsonObjectFormat{};
      const JsonSchemaSpec& spec = *format.json_schema;
      return OpenAIJsonSchemaFormat{OpenAIJsonSchema{spec.name, spec.description, spec.schema, spec.strict}};
    }
  }
  return OpenAITextFormat{};
}

}  // namespace

OpenAIRequest chat_request(const CompletionRequest& request, const std::optional<std::string>& system, bool streaming,
                           const MessageRules& rules) {
  OpenAIRequest wire;
  wire.model = request.model;
  wire.messages = convert_messages(system, request.messages, rules);
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = request.stop_sequences;
  wire.stream = streaming;
  if (request.tools) wire.tools = convert_tools(*request.tools);
  if (streaming) wire.stream_options = OpenAIStreamOptions{true};
  if (request.response_format) wire.response_format = convert_response_format(*request.response_format);
  return wire;
}

StopReason stop_reason_from(const std::optional<std::string>& finish_reason) {
  if (!finish_reason) return StopReason::EndTurn;
  if (*finish_reason == "length") return StopReason::MaxTokens;
  if (*finish_reason == "tool_calls") return StopReason::ToolUse;
  if (*finish_reason == "content_filter") return StopReason::ContentFilter;
  return StopReason::EndTurn;
}

JsonValue tool_input_from_arguments(std::string_view arguments) {
  // Some servers send no text at all for a tool without parameters.
  if (arguments.find_first_not_of(" \t\r\n") == std::string_view::npos) return JsonValue::object();
  Result<JsonValue> parsed = json::read_value(arguments);
  if (parsed) return std::move(*parsed);
  return JsonValue(std::string(arguments));
}

std::optional<std::string> code_text(const JsonValue& code) {
  if (code.is_string()) return code.get<std::string>();
  if (code.is_number_integer()) return code.dump();
  return std::nullopt;
}

std::optional<std::string> code_text(const std::optional<JsonValue>& code) {
  return code ? code_text(*code) : std::nullopt;
}

Error stream_error(const JsonValue& error, ErrorTable table) {
  std::string message = "Unknown error";
  if (error.is_string()) {
    message = error.get<std::string>();
  } else if (error.is_object()) {
    if (auto found = error.find("message"); found != error.end() && found->is_string()) message = found->get<std::string>();
    for (const char* key : {"code", "type"}) {
      auto found = error.find(key);
      if (found == error.end()) continue;
      if (auto name = code_text(*found)) {
        if (auto mapped = table(*name, message)) return std::move(*mapped);
      }
    }
  }
  return Error::stream(std::move(message));
}

}  // namespace vantor::openai_family
