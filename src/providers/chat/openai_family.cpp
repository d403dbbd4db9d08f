#include "providers/chat/openai_family.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "util/ascii_case.hpp"
#include "util/white_space.hpp"
#include "util/uuid.hpp"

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

// Text, image and document parts of a user message, in block order.
std::vector<OpenAIContentPart> collect_content_parts(const std::vector<ContentBlock>& blocks,
                                                     const ProviderRecord& record) {
  std::vector<OpenAIContentPart> parts;
  for (const ContentBlock& block : blocks) {
    if (auto text = block.text_value()) {
      parts.emplace_back(OpenAITextPart{std::string(*text)});
    } else if (const auto* document = block.get_if<ContentBlock::Document>()) {
      if (auto file = file_part_of(*document, record)) parts.emplace_back(std::move(*file));
    } else if (!record.vision) {
      continue;
    } else if (const auto* image = block.get_if<ContentBlock::Image>()) {
      parts.emplace_back(OpenAIImagePart{OpenAIImageUrl{"data:" + image->media_type + ";base64," + image->data}});
    } else if (const auto* url = block.get_if<ContentBlock::ImageUrl>()) {
      parts.emplace_back(OpenAIImagePart{OpenAIImageUrl{url->url}});
    }
  }
  return parts;
}

bool any_image(const std::vector<ContentBlock>& blocks) {
  return std::any_of(blocks.begin(), blocks.end(), [](const ContentBlock& block) { return block.is_image(); });
}

// The text of the text blocks, `separator` between neighbours.
std::string text_joined_by(const std::vector<ContentBlock>& blocks, std::string_view separator) {
  std::string text;
  bool first = true;
  for (const ContentBlock& block : blocks) {
    auto piece = block.text_value();
    if (!piece) continue;
    if (!first) text += separator;
    text += *piece;
    first = false;
  }
  return text;
}

std::vector<OpenAIMessage> convert_messages(const std::optional<std::string>& system,
                                            const std::vector<Message>& messages, const ProviderRecord& record,
                                            const MessageRules& rules) {
  const std::string_view separator = rules.text_separator.value_or("");
  std::vector<OpenAIMessage> out;
  out.reserve(messages.size() + 1);
  if (system) out.push_back(OpenAIMessage::of("system", OpenAIContent{*system}));

  for (const Message& message : messages) {
    switch (message.role) {
      case Role::System: {
        std::string text = text_joined_by(message.content, separator);
        if (!text.empty()) {
          out.push_back(OpenAIMessage::of("system", OpenAIContent{std::move(text)}));
        }
        break;
      }
      case Role::User: {
        for (ToolResultPair& result : collect_tool_results(message.content)) {
          out.push_back(
              OpenAIMessage::tool_result(std::move(result.tool_use_id), OpenAIContent{std::move(result.content)}));
        }
        if (rules.text_separator && !(record.vision && any_image(message.content))) {
          std::string text = text_joined_by(message.content, separator);
          if (!text.empty()) {
            out.push_back(OpenAIMessage::of("user", OpenAIContent{std::move(text)}));
          }
          break;
        }
        // A message of one text, the common case, becomes its text without a list of parts made first.
        if (message.content.size() == 1) {
          if (auto text = message.content.front().text_value()) {
            out.push_back(OpenAIMessage::of("user", OpenAIContent{std::string(*text)}));
            break;
          }
        }
        std::vector<OpenAIContentPart> parts = collect_content_parts(message.content, record);
        if (parts.empty()) break;
        if (parts.size() == 1 && std::holds_alternative<OpenAITextPart>(parts.front())) {
          std::string text = std::move(std::get<OpenAITextPart>(parts.front()).text);
          out.push_back(OpenAIMessage::of("user", OpenAIContent{std::move(text)}));
        } else {
          out.push_back(OpenAIMessage::of("user", OpenAIContent{std::move(parts)}));
        }
        break;
      }
      case Role::Assistant: {
        OpenAIMessage wire{.role = "assistant"};
        if (std::string text = text_joined_by(message.content, separator); !text.empty()) {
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
        if (rules.include_reasoning) {
          std::string thinking;
          for (const ContentBlock& block : message.content) {
            if (auto piece = block.thinking_content()) thinking += *piece;
          }
          if (!thinking.empty()) wire.reasoning_content = std::move(thinking);
        }
        if (rules.include_reasoning_details) {
          ReasoningDetails details;
          for (const ContentBlock& block : message.content) {
            const auto* thinking = block.get_if<ContentBlock::Thinking>();
            if (!thinking) continue;
            if (auto detail = detail_of_thinking(*thinking)) details.push_back(std::move(*detail));
          }
          if (!details.empty()) wire.reasoning_details = std::move(details);
        }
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

}  // namespace

OpenAIRequest chat_request(const CompletionRequest& request, const std::optional<std::string>& system, bool streaming,
                           const ProviderRecord& record, const MessageRules& rules) {
  OpenAIRequest wire;
  wire.model = request.model;
  wire.messages = convert_messages(system, request.messages, record, rules);
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = request.stop_sequences;
  wire.stream = streaming;
  if (request.tools) wire.tools = convert_tools(*request.tools);
  if (streaming) wire.stream_options = OpenAIStreamOptions{true};
  if (request.response_format) wire.response_format = response_format_of(*request.response_format);
  return wire;
}

std::optional<OpenAIFilePart> file_part_of(const ContentBlock::Document& document, const ProviderRecord& record) {
  if (!record.documents) return std::nullopt;
  // The service asks for a file name with a document's data; the block has none, so each gets
  // the same neutral one.
  if (const auto* data = std::get_if<DocumentSource::Base64>(&document.source.value)) {
    return OpenAIFilePart{{"document.pdf", "data:" + data->media_type + ";base64," + data->data, std::nullopt}};
  }
  if (const auto* held = std::get_if<DocumentSource::Opaque>(&document.source.value)) {
    return OpenAIFilePart{{std::nullopt, std::nullopt, held->text}};
  }
  if (!record.documents_by_url) return std::nullopt;
  return OpenAIFilePart{{"document.pdf", std::get<DocumentSource::Url>(document.source.value).url, std::nullopt}};
}

OpenAIResponseFormat response_format_of(const StructuredOutput& format) {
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

StopReason stop_reason_from(const std::optional<std::string>& finish_reason) {
  if (!finish_reason) return StopReason::EndTurn;
  if (*finish_reason == "length" || *finish_reason == "model_length") return StopReason::MaxTokens;
  if (*finish_reason == "tool_calls") return StopReason::ToolUse;
  if (*finish_reason == "content_filter") return StopReason::ContentFilter;
  return StopReason::EndTurn;
}

std::optional<Error> finish_failure(const std::optional<std::string>& finish_reason) {
  // A fault of the service met where no status tells its code: a server error, as a stream's
  // "server_error" object is.
  if (!finish_reason) return std::nullopt;
  if (*finish_reason == "error") {
    return Error::server(500, "The service failed during the generation (finish reason \"error\")");
  }
  if (*finish_reason == "insufficient_system_resource") {
    return Error::server(500, "The service lacked the resources to finish the generation "
                              "(finish reason \"insufficient_system_resource\")");
  }
  return std::nullopt;
}

JsonValue tool_input_from_arguments(std::string_view arguments) {
  // Some servers send no text at all for a tool without parameters.
  if (arguments.find_first_not_of(" \t\r\n") == std::string_view::npos) return JsonValue::object();
  Result<JsonValue> parsed = json::read_value(arguments);
  if (parsed) return std::move(*parsed);
  return JsonValue(std::string(arguments));
}

JsonValue tool_input_of(std::optional<JsonValue>& arguments, std::optional<JsonValue>& parameters) {
  std::optional<JsonValue>& given = arguments && !arguments->is_null() ? arguments : parameters;
  if (!given || given->is_null()) return JsonValue::object();
  if (given->is_string()) return tool_input_from_arguments(given->get_ref<const std::string&>());
  return std::move(*given);
}

std::optional<std::string> arguments_text(std::optional<JsonValue>& arguments, std::optional<JsonValue>& parameters) {
  std::optional<JsonValue>& given = arguments && !arguments->is_null() ? arguments : parameters;
  if (!given || given->is_null()) return std::nullopt;
  if (given->is_string()) return std::move(given->get_ref<std::string&>());
  return json::write_value(*given);
}

std::string tool_call_id(const std::optional<JsonValue>& id) {
  if (std::optional<std::string> text = code_text(id)) return std::move(*text);
  return "call_" + random_uuid_v4();
}

namespace {

// The member of a reasoning detail that holds its readable text; none for encrypted reasoning.
std::optional<std::string_view> readable_member(const JsonValue& detail) {
  const auto type = detail.find("type");
  if (type == detail.end() || !type->is_string()) return std::nullopt;
  if (*type == "reasoning.text") return "text";
  if (*type == "reasoning.summary") return "summary";
  return std::nullopt;
}

}  // namespace

ContentBlock::Thinking thinking_of_detail(JsonValue detail) {
  ContentBlock::Thinking thinking;
  thinking.signer = std::string(kReasoningDetailSigner);
  if (detail.is_object()) {
    if (const std::optional<std::string_view> member = readable_member(detail)) {
      // Only a text is taken out, and only one with something in it: what else stands there
      // (nothing, "", another value) stays in the detail, to go back as it came.
      auto text = detail.find(*member);
      if (text != detail.end() && text->is_string() && !text->get_ref<const std::string&>().empty()) {
        thinking.thinking = std::move(text->get_ref<std::string&>());
        detail.erase(text);
      }
    } else {
      thinking.redacted = true;
    }
  }
  thinking.signature = json::write_value(detail);
  return thinking;
}

std::optional<JsonValue> detail_of_thinking(const ContentBlock::Thinking& thinking) {
  if (!thinking.signed_by(kReasoningDetailSigner)) return std::nullopt;
  Result<JsonValue> detail = json::read_value(*thinking.signature);
  if (!detail) return std::nullopt;
  if (!detail->is_object()) {
    // A detail the service sent in another form goes back as it came; a block of unknown origin
    // is taken for a detail only in the detail's own form.
    if (thinking.signer.empty()) return std::nullopt;
    return std::move(*detail);
  }
  const auto type = detail->find("type");
  if (thinking.signer.empty() &&
      (type == detail->end() || !type->is_string() || !type->get_ref<const std::string&>().starts_with("reasoning."))) {
    return std::nullopt;
  }
  const std::optional<std::string_view> member = readable_member(*detail);
  if (member && !thinking.thinking.empty() && !detail->contains(*member)) {
    (*detail)[std::string(*member)] = thinking.thinking;
  }
  return std::move(*detail);
}

std::vector<std::string> thinking_texts(ReplyContentPart& part) {
  std::vector<std::string> texts;
  auto take = [&texts](std::optional<std::string>& text) {
    if (text && !text->empty()) texts.push_back(std::move(*text));
  };
  if (part.thinking) {
    if (auto* text = std::get_if<std::string>(&*part.thinking)) {
      if (!text->empty()) texts.push_back(std::move(*text));
    } else {
      for (ReplyTextPiece& piece : std::get<std::vector<ReplyTextPiece>>(*part.thinking)) take(piece.text);
    }
  }
  if (part.summary) {
    for (ReplyTextPiece& piece : *part.summary) take(piece.text);
  }
  return texts;
}

void append_content(std::vector<ContentBlock>& blocks, ReplyContent& content) {
  if (auto* text = std::get_if<std::string>(&content)) {
    blocks.push_back(ContentBlock::text(std::move(*text)));
    return;
  }
  // Text parts separated only by parts without text (Mistral's references) are one text.
  std::optional<std::string> text;
  auto close_text = [&] {
    if (text) blocks.push_back(ContentBlock::text(std::move(*text)));
    text.reset();
  };
  for (ReplyContentPart& part : std::get<std::vector<ReplyContentPart>>(content)) {
    if (part.text && part.type.value_or("text") == "text") {
      if (!text) text.emplace();
      *text += *part.text;
      continue;
    }
    std::vector<std::string> thinking = thinking_texts(part);
    if (thinking.empty()) continue;
    close_text();
    for (std::string& piece : thinking) blocks.push_back(ContentBlock::thinking(std::move(piece)));
  }
  close_text();
}

std::optional<std::string> code_text(const JsonValue& code) {
  if (code.is_string()) return code.get<std::string>();
  if (code.is_number_integer()) return code.dump();
  return std::nullopt;
}

std::optional<std::string> code_text(const std::optional<JsonValue>& code) {
  return code ? code_text(*code) : std::nullopt;
}

// ---- error bodies

namespace {

const JsonValue* member(const JsonValue& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// The "msg" texts of FastAPI's list of validation problems, one after another; none when the
// list holds none.
std::optional<std::string> problem_texts(const JsonValue& problems) {
  std::string joined;
  for (const JsonValue& problem : problems) {
    const JsonValue* msg = problem.is_object() ? member(problem, "msg") : nullptr;
    if (!msg || !msg->is_string()) continue;
    if (!joined.empty()) joined += "; ";
    joined += msg->get_ref<const std::string&>();
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// A message as text: a text as it is, a list of validation problems as their texts, anything
// else as its JSON text.
std::string message_text(const JsonValue& message) {
  if (message.is_string()) return message.get<std::string>();
  if (message.is_array()) {
    if (std::optional<std::string> texts = problem_texts(message)) return std::move(*texts);
  }
  return json::write_value(message);
}

// The body's own names for its error, the most exact first; Azure names the policy behind a
// refusal in "innererror".
void add_names(const JsonValue& object, std::vector<std::string>& names) {
  for (std::string_view key : {"code", "type", "error_code", "error_type"}) {
    if (const JsonValue* value = member(object, key)) {
      if (auto name = code_text(*value)) names.push_back(std::move(*name));
    }
  }
  if (const JsonValue* inner = member(object, "innererror"); inner && inner->is_object()) {
    if (const JsonValue* code = member(*inner, "code")) {
      if (auto name = code_text(*code)) names.push_back(std::move(*name));
    }
  }
}

// Services put this class on every error of a bad request, whatever its code says more exactly.
constexpr std::string_view kGenericBadRequest = "invalid_request_error";

std::optional<ErrorBody> read_error_body(const JsonValue& value) {
  if (value.is_string()) return ErrorBody{value.get<std::string>(), {}};
  if (!value.is_object()) return std::nullopt;
  ErrorBody read;
  const JsonValue* error = member(value, "error");
  if (error && error->is_object()) {
    std::optional<ErrorBody> inner = read_error_body(*error);
    read = std::move(*inner);
    add_names(value, read.names);
    return read;
  }
  if (error) {
    read.message = message_text(*error);
  } else if (const JsonValue* message = member(value, "message")) {
    read.message = message_text(*message);
  } else if (const JsonValue* detail = member(value, "detail")) {
    read.message = message_text(*detail);
  }
  // Groq keeps the model's output that failed to parse as a tool call beside the message.
  if (const JsonValue* failed = member(value, "failed_generation"); failed && failed->is_string()) {
    if (!failed->get_ref<const std::string&>().empty()) {
      read.message += "\nfailed_generation: " + failed->get<std::string>();
    }
  }
  add_names(value, read.names);
  if (const JsonValue* param = member(value, "param"); param && param->is_string()) {
    read.param = param->get<std::string>();
    if (const JsonValue* code = member(value, "code")) read.param_code = code_text(*code);
  }
  return read;
}

}  // namespace

// The generic class goes after the body's own names, wherever it stood (DeepSeek puts it in
// "code"), so that a reply and a stream event that say the same are read the same.
std::optional<ErrorBody> error_body_of(const JsonValue& value) {
  std::optional<ErrorBody> read = read_error_body(value);
  if (read) {
    std::stable_partition(read->names.begin(), read->names.end(),
                          [](const std::string& name) { return name != kGenericBadRequest; });
  }
  return read;
}

bool is_error_payload(const JsonValue& value) {
  if (!value.is_object()) return false;
  if (member(value, "error") || member(value, "error_code") || member(value, "detail")) return true;
  const JsonValue* object = member(value, "object");
  return object && object->is_string() && object->get_ref<const std::string&>() == "error";
}

namespace {

// The services' error names, matched against an error's code first, then the rest, without
// regard to case (Databricks writes them in capitals).
std::optional<Error> from_service_name(std::string_view name, const std::string& message, std::uint16_t status) {
  // Azure and vLLM servers also name an error by its status code.
  std::uint16_t code = 0;
  const char* end = name.data() + name.size();
  if (auto [at, failed] = std::from_chars(name.data(), end, code); failed == std::errc() && at == end) {
    return providers::error_of_client_status(code, message);
  }
  auto is = [name](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [name](std::string_view known) { return equals_ignoring_ascii_case(name, known); });
  };
  if (is({"invalid_api_key", "wrong_api_key", "authentication_error", "invalid_authentication", "unauthenticated",
          "permission_denied", "permission_error", "Unauthorized"})) {
    return Error::authentication(message);
  }
  if (is({"model_not_found", "model_decommissioned", "invalid_model", "resource_does_not_exist", "not_found_error",
          "NotFoundError", "DeploymentNotFound"})) {
    return Error::model_not_found(message);
  }
  if (is({"rate_limit_exceeded", "rate_limit_error", "too_many_requests_error", "request_limit_exceeded",
          "RateLimitExceeded"})) {
    return Error::rate_limited(message);
  }
  if (is({"context_length_exceeded", "ContextLengthExceeded"})) return Error::context_length_exceeded(message);
  if (is({"content_filter", "ContentFilter", "ResponsibleAIPolicyViolation"})) return Error::content_filtered(message);
  if (is({"tool_use_failed", "json_validate_failed", "invalid_request_message_error", "invalid_parameter_value",
          "bad_request", "validation", "unsupported_parameter", "unsupported_value", "invalid_value",
          "BadRequestError", "InvalidRequest"})) {
    return Error::invalid_request(message);
  }
  if (is({"server_error", "internal_server_error", "internal_error", "temporarily_unavailable"})) {
    return Error::server(status >= 500 ? status : 500, message);
  }
  return std::nullopt;
}

// The generic class names a bad request where neither the body's own names nor the status say more.
bool names_a_bad_request(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name == kGenericBadRequest; });
}

}  // namespace

namespace {

Error service_error_of(const http::ResponseHead& head, std::string_view body, UnnamedStatus unnamed,
                       std::optional<ErrorBody>& read) {
  const std::uint16_t status = head.status();
  if (Result<JsonValue> value = json::read_value(body); value && value->is_object()) read = error_body_of(*value);
  if (!read) read = ErrorBody{"HTTP " + http::status_display(status) + ": " + std::string(body), {}};
  for (const std::string& name : read->names) {
    if (auto named = from_service_name(name, read->message, status)) {
      return providers::with_retry_after(std::move(*named), head);
    }
  }
  std::string& message = read->message;
  if (auto by_status = providers::error_of_client_status(status, message)) {
    return providers::with_retry_after(std::move(*by_status), head);
  }
  Error otherwise = names_a_bad_request(read->names) ? Error::invalid_request(message)
                    : unnamed == UnnamedStatus::Server ? Error::server(status, message)
                                                       : Error::other(message);
  return providers::error_from_status(head, std::move(message), std::move(otherwise));
}

}  // namespace

// The error, with what it refused of the request as OpenAI's form names it, which the family's
// services copy.
Error service_error(const http::ResponseHead& head, std::string_view body, UnnamedStatus unnamed) {
  std::optional<ErrorBody> read;
  Error error = service_error_of(head, body, unnamed, read);
  return with_openai_refusal(std::move(error), read->param, read->param_code);
}

Error compatible_service_error(const http::ResponseHead& head, std::string_view body) {
  return service_error(head, body, UnnamedStatus::Other);
}

std::optional<Error> service_error_name(std::string_view name, const std::string& message) {
  if (name == kGenericBadRequest) return Error::invalid_request(message);
  return from_service_name(name, message, 500);
}

Error stream_error(const JsonValue& error, ErrorTable table) {
  std::optional<ErrorBody> read = error_body_of(error);
  if (!read) return Error::stream("Unknown error");
  for (const std::string& name : read->names) {
    if (auto mapped = table(name, read->message)) return std::move(*mapped);
  }
  return Error::stream(std::move(read->message));
}

}  // namespace vantor::openai_family
