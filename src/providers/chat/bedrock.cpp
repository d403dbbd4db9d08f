// The Bedrock provider: construction, routing, the Converse route's request and response
// mapping, error mapping and the calls. The Qwen route is in bedrock_qwen.cpp, the wire records
// in bedrock_wire.hpp, the stream decoders in bedrock_stream.cpp.
#include "providers/chat/bedrock.hpp"

#include <algorithm>
#include <limits>

#include "auth/aws/credential_chain.hpp"
#include "auth/aws/region.hpp"
#include "auth/aws/sigv4.hpp"
#include "json/json.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/chat/bedrock_stream.hpp"
#include "providers/chat/claude_corrections.hpp"
#include "providers/http_errors.hpp"
#include "util/ascii_case.hpp"
#include "util/base64.hpp"
#include "util/percent_encoding.hpp"
#include "util/uuid.hpp"

namespace vantor {

using namespace bedrock_wire;

namespace {

using namespace std::string_view_literals;

constexpr std::array kBedrockModels = {
    "anthropic.claude-opus-4-5-20251101-v1:0"sv,
    "anthropic.claude-sonnet-4-5-20250929-v1:0"sv,
    "anthropic.claude-haiku-4-5-20251015-v1:0"sv,
    "anthropic.claude-opus-4-20250514-v1:0"sv,
    "anthropic.claude-sonnet-4-20250514-v1:0"sv,
    "anthropic.claude-3-5-sonnet-20241022-v2:0"sv,
    "anthropic.claude-3-5-haiku-20241022-v1:0"sv,
    "anthropic.claude-3-opus-20240229-v1:0"sv,
    "anthropic.claude-3-sonnet-20240229-v1:0"sv,
    "anthropic.claude-3-haiku-20240307-v1:0"sv,
    "amazon.nova-pro-2-v1:0"sv,
    "amazon.nova-lite-2-v1:0"sv,
    "amazon.nova-pro-v1:0"sv,
    "amazon.nova-lite-v1:0"sv,
    "amazon.nova-micro-v1:0"sv,
    "us.amazon.nova-micro-v1:0"sv,
    "eu.amazon.nova-micro-v1:0"sv,
    "apac.amazon.nova-micro-v1:0"sv,
    "us.anthropic.claude-3-5-sonnet-20241022-v2:0"sv,
    "eu.anthropic.claude-3-5-sonnet-20241022-v2:0"sv,
    "meta.llama4-maverick-17b-instruct-v1:0"sv,
    "meta.llama4-scout-17b-instruct-v1:0"sv,
    "meta.llama3-3-70b-instruct-v1:0"sv,
    "meta.llama3-2-90b-instruct-v1:0"sv,
    "meta.llama3-2-11b-instruct-v1:0"sv,
    "meta.llama3-2-3b-instruct-v1:0"sv,
    "meta.llama3-2-1b-instruct-v1:0"sv,
    "meta.llama3-1-405b-instruct-v1:0"sv,
    "meta.llama3-1-70b-instruct-v1:0"sv,
    "meta.llama3-1-8b-instruct-v1:0"sv,
    "mistral.mistral-large-2411-v1:0"sv,
    "mistral.mistral-small-2409-v1:0"sv,
    "mistral.mixtral-8x7b-instruct-v0:1"sv,
    "cohere.command-r-plus-v1:0"sv,
    "cohere.command-r-v1:0"sv,
    "ai21.jamba-1-5-large-v1:0"sv,
    "ai21.jamba-1-5-mini-v1:0"sv,
    "amazon.titan-text-express-v1"sv,
    "amazon.titan-text-lite-v1"sv,
    "deepseek.deepseek-r1-v1:0"sv,
    "deepseek.deepseek-v3-v1:0"sv,
    "qwen.qwen2-5-72b-instruct-v1:0"sv,
    "qwen.qwen2-5-32b-instruct-v1:0"sv,
    "qwen.qwen2-5-14b-instruct-v1:0"sv,
    "qwen.qwen2-5-7b-instruct-v1:0"sv,
};

}  // namespace

// The Converse route: what Converse cannot carry is refused by its request mapping.
constinit const ProviderRecord BedrockProvider::kRecord{
    .name = "bedrock", .default_model = "anthropic.claude-sonnet-4-5-20250929-v1:0", .models = kBedrockModels,
    .tools = true, .vision = true, .documents = true, .stop_sequences = true};

// ---- construction

namespace {

constexpr std::string_view kSigningService = "bedrock";

template <BedrockOperation Operation>
Error map_operation_error(const http::ResponseHead& head, std::string_view body) {
  return BedrockProvider::handle_error_response(Operation, head, body);
}

// In the order of BedrockOperation.
constexpr providers::ErrorMapper kErrorMappers[] = {
    &map_operation_error<BedrockOperation::Converse>, &map_operation_error<BedrockOperation::ConverseStream>,
    &map_operation_error<BedrockOperation::InvokeModel>, &map_operation_error<BedrockOperation::InvokeModelStream>};

}  // namespace

std::string_view operation_error_prefix(BedrockOperation operation) {
  switch (operation) {
    case BedrockOperation::Converse: return "Bedrock Converse error";
    case BedrockOperation::ConverseStream: return "Bedrock ConverseStream error";
    case BedrockOperation::InvokeModel: return "Bedrock InvokeModel error";
    case BedrockOperation::InvokeModelStream: return "Bedrock InvokeModel stream error";
  }
  return "Bedrock error";
}

BedrockProvider::BedrockProvider(BedrockConfig config, std::vector<providers::Engine> engines)
    : RecordedProvider(kRecord), config_(std::move(config)), engines_(std::move(engines)) {}

Result<std::shared_ptr<BedrockProvider>> BedrockProvider::create(BedrockConfig config, EnvLookup env) {
  // Credentials are looked up per call (they expire), so no call is refused up front; the
  // engine signs each request with them.
  providers::SharedAuthoriser signer =
      providers::sigv4(aws::default_credentials_chain({std::move(env), config.region}),
                       aws::SigningScope{config.region, std::string(kSigningService)});
  std::vector<providers::Engine> engines;
  for (providers::ErrorMapper mapper : kErrorMappers) {
    Result<providers::Engine> engine =
        providers::Engine::create({.timeout = config.timeout, .map_error = mapper, .authoriser = signer});
    if (!engine) return std::move(engine).error();
    engines.push_back(std::move(*engine));
  }
  return std::make_shared<BedrockProvider>(std::move(config), std::move(engines));
}

Result<MadeProvider> BedrockProvider::make(const ProviderRow&, ProviderSettings settings, const EnvLookup& env) {
  BedrockConfig config;
  config.region = settings.take(SettingKey::Region).value_or("us-east-1");
  if (auto timeout = settings.timeout()) config.timeout = *timeout;
  return made(create(std::move(config), env));
}

// ---- routing

bool BedrockProvider::uses_invoke_model(std::string_view model_id) const {
  if (!config_.invoke_model_overrides.empty()) {
    auto found = config_.invoke_model_overrides.find(std::string(model_id));
    if (found != config_.invoke_model_overrides.end()) return found->second;
  }
  const std::string lower = ascii_lowercase(model_id);
  for (std::string_view family : {"qwen2.5", "qwen2-5", "qwen2-vl", "titan-embed"}) {
    if (lower.find(family) != std::string::npos) return true;
  }
  return false;
}

bool BedrockProvider::is_embedding_model(std::string_view model_id) {
  return ascii_lowercase(model_id).find("titan-embed") != std::string::npos;
}

Result<std::string> BedrockProvider::operation_url(std::string_view region, std::string_view model_id,
                                                   std::string_view action) {
  Result<std::string> host = aws::service_host("bedrock-runtime", region);
  if (!host) return std::move(host).error();
  return "https://" + *host + "/model/" + percent_encode_path_segment(model_id) + "/" + std::string(action);
}

// ---- request mapping (Converse)

namespace {

std::string image_format_for(std::string_view media_type) {
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/jpeg" || media_type == "image/jpg") return "jpeg";
  if (media_type == "image/webp") return "webp";
  return "png";
}

std::string document_format_for(std::string_view media_type) {
  if (media_type == "text/html") return "html";
  if (media_type == "text/plain") return "txt";
  if (media_type == "application/vnd.openxmlformats-officedocument.wordprocessingml.document") return "docx";
  return "pdf";
}

// The data travels as the base64 text it came in, once it is known to decode: the strict decoder
// accepts exactly one text per byte string, so the service reads the same bytes.
Result<std::string> checked_base64(const std::string& data, std::string_view what) {
  Result<std::string> bytes = base64_decode(data);
  if (!bytes) return Error::invalid_request("Invalid base64 " + std::string(what) + ": " + bytes.error().message());
  return data;
}

// Names the service requires to differ within one request.
std::string document_name(std::size_t ordinal) {
  return ordinal == 1 ? "document" : "document-" + std::to_string(ordinal);
}

struct ConverseBlockMapper {
  std::size_t& documents;
  std::string_view signer;  // whose reasoning signatures the model takes back

  Result<std::optional<BedrockContentBlock>> operator()(const ContentBlock::Text& block) const { return text(block.text); }
  Result<std::optional<BedrockContentBlock>> operator()(const ContentBlock::TextCached& block) const {
    return text(block.text);
  }
  // Reasoning the model's kind signed goes back as the reasoning block it came as; other reasoning
  // (unsigned, or another service's) has no place there and travels as ordinary text.
  Result<std::optional<BedrockContentBlock>> operator()(const ContentBlock::Thinking& block) const {
    if (!block.signed_by(signer)) return block.redacted ? std::optional<BedrockContentBlock>() : text(block.thinking);
    BedrockContentBlock out;
    if (block.redacted) {
      out.reasoning_content = BedrockReasoningContent{std::nullopt, *block.signature};
    } else {
      out.reasoning_content = BedrockReasoningContent{BedrockReasoningText{block.thinking, block.signature}, std::nullopt};
    }
    return std::optional(std::move(out));
  }
  Result<std::optional<BedrockContentBlock>> operator()(const ContentBlock::Image& block) const {
    Result<std::string> data = checked_base64(block.data, "image");
    if (!data) return std::move(data).error();
    BedrockContentBlock out;
    out.image = BedrockImage{image_format_for(block.media_type), {std::move(*data)}};
    return std::optional(std::move(out));
  }
  Result<std::optional<BedrockContentBlock>> operator()(const ContentBlock::ImageUrl&) const {
    return Error::invalid_request("Bedrock Converse cannot take an image by URL; send the image data (base64) instead");
  }
  Result<std::optional<BedrockContentBlock>> operator()(const ContentBlock::ToolUse& block) const {
    BedrockContentBlock out;
    out.tool_use = BedrockToolUse{block.id, block.name, block.input};
    return std::optional(std::move(out));
  }
  // An empty result has no content blocks: the service refuses a blank text block.
  Result<std::optional<BedrockContentBlock>> operator()(const ContentBlock::ToolResult& block) const {
    BedrockContentBlock out;
    std::vector<BedrockToolResultContent> content;
    if (!block.content.empty()) content.push_back({block.content});
    out.tool_result = BedrockToolResult{block.tool_use_id, std::move(content), block.is_error ? "error" : "success"};
    return std::optional(std::move(out));
  }
  Result<std::optional<BedrockContentBlock>> operator()(const ContentBlock::Document& block) const {
    const auto* base64 = std::get_if<DocumentSource::Base64>(&block.source.value);
    if (base64 == nullptr) {
      return Error::invalid_request("Bedrock Converse takes documents only as base64 data with a media type");
    }
    Result<std::string> data = checked_base64(base64->data, "document");
    if (!data) return std::move(data).error();
    BedrockContentBlock out;
    out.document = BedrockDocument{document_format_for(base64->media_type), document_name(++documents), {std::move(*data)}};
    return std::optional(std::move(out));
  }

  // The service refuses blank text, so an empty text block is left out.
  static Result<std::optional<BedrockContentBlock>> text(const std::string& text) {
    if (text.empty()) return std::optional<BedrockContentBlock>();
    BedrockContentBlock out;
    out.text = text;
    return std::optional(std::move(out));
  }
};

}  // namespace

Result<std::vector<BedrockMessage>> BedrockProvider::to_converse_messages(const std::vector<Message>& messages,
                                                                         std::string_view signer) {
  std::vector<BedrockMessage> out;
  std::size_t documents = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    if (message.role == Role::System) continue;  // carried by to_converse_system
    BedrockMessage wire;
    wire.role = message.role == Role::Assistant ? "assistant" : "user";
    for (const ContentBlock& block : message.content) {
      Result<std::optional<BedrockContentBlock>> mapped =
          std::visit(ConverseBlockMapper{documents, signer}, block.kind());
      if (!mapped) return std::move(mapped).error();
      if (*mapped) wire.content.push_back(std::move(**mapped));
    }
    // The service refuses an empty message; leaving it out would silently change the turns.
    if (wire.content.empty()) {
      return Error::invalid_request("Message " + std::to_string(i) + " has no content for Bedrock Converse");
    }
    out.push_back(std::move(wire));
  }
  return out;
}

std::optional<std::vector<BedrockSystemBlock>> BedrockProvider::to_converse_system(const CompletionRequest& request) {
  if (request.system) {
    if (request.system->empty()) return std::nullopt;  // blank text is refused
    return std::vector<BedrockSystemBlock>{{*request.system}};
  }
  std::string joined;
  bool first = true;
  for (const Message& message : request.messages) {
    if (message.role != Role::System) continue;
    if (!first) joined += "\n\n";
    first = false;
    joined += joined_text(message.content);
  }
  if (joined.empty()) return std::nullopt;
  return std::vector<BedrockSystemBlock>{{std::move(joined)}};
}

claude::Settings BedrockProvider::model_settings(const CompletionRequest& request,
                                                 std::span<const providers::RefusedField> refused) {
  if (is_claude_model(request.model)) {
    return claude::settings_for(request, kRecord.name, claude::corrected(claude::rules_for(request.model), refused));
  }
  claude::Settings settings;
  settings.temperature = request.temperature;
  settings.top_p = request.top_p;
  settings.max_tokens = request.max_tokens;
  return settings;
}

std::optional<BedrockInferenceConfig> BedrockProvider::to_inference_config(const CompletionRequest& request,
                                                                           const claude::Settings& settings) {
  if (!settings.max_tokens && !settings.temperature && !settings.top_p && !request.stop_sequences) return std::nullopt;
  BedrockInferenceConfig config;
  if (settings.max_tokens) {
    // The service's count is signed 32-bit; a larger request asks for as much as it can give.
    config.max_tokens = static_cast<std::int32_t>(
        std::min<std::uint32_t>(*settings.max_tokens, std::numeric_limits<std::int32_t>::max()));
  }
  config.temperature = settings.temperature;
  config.top_p = settings.top_p;
  config.stop_sequences = request.stop_sequences;
  return config;
}

std::optional<BedrockToolConfig> BedrockProvider::to_tool_config(const CompletionRequest& request) {
  if (!request.tools || request.tools->empty()) return std::nullopt;
  BedrockToolConfig config;
  for (const ToolDefinition& tool : *request.tools) {
    std::optional<std::string> description;
    if (!tool.description.empty()) description = tool.description;  // the field's minimum length is 1
    config.tools.push_back({BedrockToolSpec{tool.name, std::move(description), {tool.input_schema}}});
  }
  return config;
}

bool BedrockProvider::is_claude_model(std::string_view model_id) {
  return ascii_lowercase(model_id).find("anthropic.claude") != std::string::npos;
}

std::string_view BedrockProvider::reasoning_signer(std::string_view model_id) {
  return is_claude_model(model_id) ? kAnthropicSigner : kBedrockSigner;
}

std::optional<BedrockModelFields> BedrockProvider::to_model_fields(claude::Settings settings) {
  BedrockModelFields fields;
  if (settings.thinking_type) {
    fields.thinking = BedrockClaudeThinking{std::move(*settings.thinking_type), settings.budget_tokens};
  }
  if (settings.effort) fields.output_config = BedrockClaudeOutputConfig{std::move(*settings.effort)};
  if (!fields.thinking && !fields.output_config) return std::nullopt;
  return fields;
}

Result<std::string> BedrockProvider::converse_body(const CompletionRequest& request,
                                                   std::span<const providers::RefusedField> refused) {
  Result<std::vector<BedrockMessage>> messages =
      to_converse_messages(request.messages, reasoning_signer(request.model));
  if (!messages) return std::move(messages).error();
  claude::Settings settings = model_settings(request, refused);
  BedrockConverseRequest wire;
  wire.messages = std::move(*messages);
  wire.system = to_converse_system(request);
  wire.inference_config = to_inference_config(request, settings);
  wire.tool_config = to_tool_config(request);
  wire.additional_model_request_fields = to_model_fields(std::move(settings));
  return json::write(wire);
}

// ---- response mapping

Usage BedrockProvider::usage_from(const BedrockTokenUsage& usage) {
  return Usage{.input_tokens = usage.input_tokens,
               .output_tokens = usage.output_tokens,
               .cache_creation_input_tokens = usage.cache_write_input_tokens,
               .cache_read_input_tokens = usage.cache_read_input_tokens};
}

StopReason BedrockProvider::parse_stop_reason(std::string_view text) {
  if (text == "tool_use") return StopReason::ToolUse;
  if (text == "max_tokens") return StopReason::MaxTokens;
  if (text == "stop_sequence") return StopReason::StopSequence;
  if (text == "model_context_window_exceeded") return StopReason::MaxTokens;
  if (text == "content_filtered" || text == "guardrail_intervened") return StopReason::ContentFilter;
  return StopReason::EndTurn;  // end_turn, malformed_*, unknown
}

Result<CompletionResponse> BedrockProvider::parse_converse_response(std::string_view body, std::string model) {
  Result<BedrockConverseResponse> reply = json::read<BedrockConverseResponse>(body);
  if (!reply) return std::move(reply).error();
  if (!reply->output) return Error::server(500, "No output in Bedrock response");
  if (!reply->output->message) return Error::server(500, "Unexpected output type from Bedrock");
  const std::string signer(reasoning_signer(model));
  CompletionResponse response;
  response.id = "bedrock-" + random_uuid_v4();
  response.model = std::move(model);
  for (BedrockReplyBlock& block : reply->output->message->content) {
    if (block.text) {
      response.content.push_back(ContentBlock::text(std::move(*block.text)));
    } else if (block.tool_use) {
      response.content.push_back(ContentBlock::tool_use(std::move(block.tool_use->tool_use_id),
                                                        std::move(block.tool_use->name),
                                                        std::move(block.tool_use->input)));
    } else if (block.reasoning_content && block.reasoning_content->reasoning_text) {
      BedrockReasoningText& reasoning = *block.reasoning_content->reasoning_text;
      response.content.push_back(
          ContentBlock::Thinking{std::move(reasoning.text), std::move(reasoning.signature), false, signer});
    } else if (block.reasoning_content && block.reasoning_content->redacted_content) {
      response.content.push_back(
          ContentBlock::Thinking{"", std::move(*block.reasoning_content->redacted_content), true, signer});
    }
  }
  response.stop_reason = parse_stop_reason(reply->stop_reason);
  if (reply->usage) response.usage = usage_from(*reply->usage);
  return response;
}

// ---- error mapping

namespace {

// "throttlingException" (an event's member name) and "ThrottlingException" name the same error.
std::string canonical_type(std::string_view type) {
  std::string out(type);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::uint16_t server_status(const http::ResponseHead* head, std::uint16_t otherwise) {
  return head != nullptr && head->status() >= 500 ? head->status() : otherwise;
}

}  // namespace

Error BedrockProvider::error_from_service(std::string_view prefix, std::string_view type, std::string_view message,
                                          const http::ResponseHead* head) {
  std::string text(prefix);
  text += ": ";
  if (!type.empty()) {
    text += type;
    if (!message.empty()) text += ": ";
  }
  text += message;
  if (type.empty() && message.empty()) text += head ? http::status_display(head->status()) : "unknown error";

  const std::string kind = canonical_type(type);
  if (kind == "ThrottlingException") {
    return Error::rate_limited(std::move(text), head ? providers::retry_after(head->headers()) : std::nullopt);
  }
  if (kind == "AccessDeniedException" || kind == "UnrecognizedClientException" || kind == "ExpiredTokenException") {
    return Error::authentication(std::move(text));
  }
  if (kind == "ValidationException") return Error::invalid_request(std::move(text));
  if (kind == "ResourceNotFoundException") return Error::model_not_found(std::move(text));
  if (kind == "InternalServerException") return Error::server(server_status(head, 500), std::move(text));
  if (kind == "ServiceUnavailableException" || kind == "ModelNotReadyException") {
    return Error::server(server_status(head, 503), std::move(text));
  }
  if (head == nullptr) return Error::server(500, std::move(text));
  // Beyond the shared status rule: a 4xx is never a retried server fault.
  const std::uint16_t status = head->status();
  Error otherwise = status == 404   ? Error::model_not_found(text)
                    : status >= 400 ? Error::invalid_request(text)
                                    : Error::server(500, text);
  return providers::error_from_status(*head, std::move(text), std::move(otherwise));
}

Error BedrockProvider::handle_error_response(BedrockOperation operation, const http::ResponseHead& head,
                                             std::string_view body) {
  std::string type;
  if (auto header = head.headers().get("x-amzn-ErrorType")) type = std::string(header->substr(0, header->find(':')));
  std::string message;
  if (Result<BedrockErrorBody> parsed = json::read<BedrockErrorBody>(body)) {
    message = parsed->message.value_or(parsed->message_capitalized.value_or(""));
    if (type.empty() && parsed->type) {
      const std::size_t hash = parsed->type->rfind('#');
      type = hash == std::string::npos ? *parsed->type : parsed->type->substr(hash + 1);
    }
  }
  return error_from_service(operation_error_prefix(operation), type, message, &head);
}

// ---- calls

namespace {

// The engine's own failures (the transfer) are Network errors; the service's replies and the
// decoders never give that kind. A transfer failure keeps the operation's name.
Error dispatch_failure(BedrockOperation operation, Error error) {
  if (error.kind() != ErrorKind::Network) return error;
  return Error::server(500, std::string(operation_error_prefix(operation)) + ": dispatch failure: " + error.message());
}

template <class Decoder>
Task<Result<CompletionStream>> open_stream(const providers::Engine& engine, BedrockOperation operation,
                                           http::HttpRequest call, Decoder decoder) {
  Result<CompletionStream> stream = co_await engine.stream(std::move(call), std::move(decoder));
  if (!stream) co_return dispatch_failure(operation, std::move(stream).error());
  co_return stream;
}

Error embedding_model_refused(std::string_view model) {
  return Error::not_supported("'" + std::string(model) +
                              "' is an embedding model; Bedrock chat completion cannot serve it");
}

}  // namespace

// A refusal of a setting a Claude model's rules choose is corrected once
// (providers/refusal_corrections.hpp).
Task<Result<CompletionResponse>> BedrockProvider::complete_checked(CompletionRequest request) const {
  if (is_embedding_model(request.model)) co_return embedding_model_refused(request.model);
  // Arguments named before the co_await: GCC 12 may destroy temporaries inside one twice.
  std::string model = request.model;
  auto send = [this, &request] { return complete_once(request); };
  co_return co_await providers::send_correcting<CompletionResponse>(refusals_, std::move(model), kRecord.name,
                                                                    &claude::correctable, std::move(send));
}

Task<Result<CompletionStream>> BedrockProvider::complete_stream_checked(CompletionRequest request) const {
  if (is_embedding_model(request.model)) co_return embedding_model_refused(request.model);
  std::string model = request.model;
  auto send = [this, &request] { return stream_once(request); };
  co_return co_await providers::send_correcting<CompletionStream>(refusals_, std::move(model), kRecord.name,
                                                                  &claude::correctable, std::move(send));
}

Task<Result<CompletionResponse>> BedrockProvider::complete_once(const CompletionRequest& request) const {
  const bool invoke = uses_invoke_model(request.model);
  const BedrockOperation operation = invoke ? BedrockOperation::InvokeModel : BedrockOperation::Converse;
  Result<std::string> body = invoke ? build_qwen_request(request) : converse_body(request, refusals_.of(request.model));
  if (!body) co_return std::move(body).error();
  Result<std::string> url = operation_url(config_.region, request.model, invoke ? "invoke" : "converse");
  if (!url) co_return std::move(url).error();
  http::HttpHeaders headers{{"content-type", "application/json"}, {"accept", "application/json"}};
  http::HttpRequest call = providers::Engine::json_post(std::move(*url), std::move(*body), std::move(headers));
  auto decode = [invoke, model = request.model](std::string_view reply) {
    return invoke ? parse_qwen_response(reply, model) : parse_converse_response(reply, model);
  };
  Result<CompletionResponse> response = co_await engine(operation).send<CompletionResponse>(std::move(call), decode);
  if (!response) co_return dispatch_failure(operation, std::move(response).error());
  co_return response;
}

Task<Result<CompletionStream>> BedrockProvider::stream_once(const CompletionRequest& request) const {
  const bool invoke = uses_invoke_model(request.model);
  const BedrockOperation operation = invoke ? BedrockOperation::InvokeModelStream : BedrockOperation::ConverseStream;
  Result<std::string> body = invoke ? build_qwen_request(request) : converse_body(request, refusals_.of(request.model));
  if (!body) co_return std::move(body).error();
  Result<std::string> url =
      operation_url(config_.region, request.model, invoke ? "invoke-with-response-stream" : "converse-stream");
  if (!url) co_return std::move(url).error();
  http::HttpHeaders headers{{"content-type", "application/json"}};
  if (invoke) headers.set("x-amzn-bedrock-accept", "application/json");
  http::HttpRequest call = providers::Engine::json_post(std::move(*url), std::move(*body), std::move(headers));
  if (invoke) {
    bedrock::QwenStreamDecoder decoder;
    co_return co_await open_stream(engine(operation), operation, std::move(call), std::move(decoder));
  }
  bedrock::ConverseStreamDecoder decoder;
  co_return co_await open_stream(engine(operation), operation, std::move(call), std::move(decoder));
}

}  // namespace vantor
