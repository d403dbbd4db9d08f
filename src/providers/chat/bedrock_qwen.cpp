// The Qwen route of the Bedrock provider: InvokeModel with a chat-completions-shaped body that
// carries text only. Its record says so, and its refusals name the format, not the provider.
#include "json/json.hpp"
#include "providers/chat/bedrock.hpp"
#include "providers/extra_fields.hpp"
#include "util/uuid.hpp"

namespace vantor {

using namespace bedrock_wire;

namespace {

constexpr std::uint32_t kQwenDefaultMaxTokens = 4096;

Error qwen_cannot_carry(std::string_view what) {
  return Error::invalid_request("The InvokeModel chat format used for this model carries text only, not " +
                                std::string(what));
}

std::string_view role_word(Role role) {
  switch (role) {
    case Role::System: return "system";
    case Role::User: return "user";
    case Role::Assistant: return "assistant";
  }
  return "user";
}

}  // namespace

// Text, sampling and stop sequences; no tools, images or documents.
constinit const ProviderRecord BedrockProvider::kQwenRecord{
    .name = "bedrock", .tools = false, .vision = false, .stop_sequences = true, .refusal = &qwen_cannot_carry};

// ---- request mapping

Result<std::string> BedrockProvider::build_qwen_request(const CompletionRequest& request) {
  if (auto refused = refuse_unsendable(request, kQwenRecord)) return std::move(*refused);
  QwenRequest wire;
  if (request.system) wire.messages.push_back({"system", *request.system});
  for (const Message& message : request.messages) {
    wire.messages.push_back({std::string(role_word(message.role)), joined_text(message.content)});
  }
  wire.max_tokens = request.max_tokens.value_or(kQwenDefaultMaxTokens);
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = request.stop_sequences;
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

Result<CompletionResponse> BedrockProvider::parse_qwen_response(std::string_view body, std::string model) {
  Result<QwenResponse> reply = json::read<QwenResponse>(body);
  if (!reply) return Error::json("Failed to parse Qwen response: " + reply.error().message());
  CompletionResponse response;
  response.id = reply->id ? std::move(*reply->id) : random_uuid_v4();
  response.model = std::move(model);
  std::string text;
  if (!reply->choices.empty()) {
    QwenChoice& first = reply->choices.front();
    text = std::move(first.message.content);
    if (first.finish_reason == "length") response.stop_reason = StopReason::MaxTokens;
  }
  response.content.push_back(ContentBlock::text(std::move(text)));
  response.usage = Usage::of(reply->usage.prompt_tokens, reply->usage.completion_tokens);
  return response;
}

}  // namespace vantor
