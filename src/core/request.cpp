#include "core/request.hpp"

#include <algorithm>

namespace vantor {

ThinkingConfig ThinkingConfig::enabled(std::uint32_t budget_tokens) {
  return {ThinkingType::Enabled, std::max(budget_tokens, kMinThinkingBudget), std::nullopt, false};
}

StructuredOutput StructuredOutput::for_json_schema(std::string name, JsonValue schema) {
  return {Type::JsonSchema, JsonSchemaSpec{std::move(name), std::nullopt, std::move(schema), true}};
}

CompletionRequest& CompletionRequest::with_system(std::string text) {
  system = std::move(text);
  return *this;
}

CompletionRequest& CompletionRequest::with_max_tokens(std::uint32_t value) {
  max_tokens = value;
  return *this;
}

CompletionRequest& CompletionRequest::with_temperature(float value) {
  temperature = value;
  return *this;
}

CompletionRequest& CompletionRequest::with_top_p(float value) {
  top_p = value;
  return *this;
}

CompletionRequest& CompletionRequest::with_tools(std::vector<ToolDefinition> value) {
  tools = std::move(value);
  return *this;
}

CompletionRequest& CompletionRequest::with_stop_sequences(std::vector<std::string> value) {
  stop_sequences = std::move(value);
  return *this;
}

CompletionRequest& CompletionRequest::with_streaming() {
  stream = true;
  return *this;
}

CompletionRequest& CompletionRequest::with_thinking(std::uint32_t budget_tokens) {
  thinking = ThinkingConfig::enabled(budget_tokens);
  return *this;
}

CompletionRequest& CompletionRequest::with_thinking_config(ThinkingConfig config) {
  thinking = config;
  return *this;
}

CompletionRequest& CompletionRequest::without_thinking() {
  thinking = ThinkingConfig::disabled();
  return *this;
}

CompletionRequest& CompletionRequest::with_thinking_effort(ThinkingEffort effort) {
  thinking = ThinkingConfig::with_effort(effort);
  return *this;
}

CompletionRequest& CompletionRequest::with_response_format(StructuredOutput format) {
  response_format = std::move(format);
  return *this;
}

CompletionRequest& CompletionRequest::with_json_output() {
  response_format = StructuredOutput::json_object();
  return *this;
}

CompletionRequest& CompletionRequest::with_json_schema(std::string name, JsonValue schema) {
  response_format = StructuredOutput::for_json_schema(std::move(name), std::move(schema));
  return *this;
}

CompletionRequest& CompletionRequest::with_prediction(std::string predicted_content) {
  prediction = std::move(predicted_content);
  return *this;
}

CompletionRequest& CompletionRequest::with_system_caching() {
  system_cache_control = CacheControl::Ephemeral;
  return *this;
}

CompletionRequest& CompletionRequest::with_system_caching_extended() {
  system_cache_control = CacheControl::Extended;
  return with_beta_feature(BetaFeature::of(BetaFeature::Kind::ExtendedCacheTtl));
}

CompletionRequest& CompletionRequest::with_extended_output() {
  return with_beta_feature(BetaFeature::of(BetaFeature::Kind::ExtendedOutput));
}

CompletionRequest& CompletionRequest::with_interleaved_thinking() {
  return with_beta_feature(BetaFeature::of(BetaFeature::Kind::InterleavedThinking));
}

CompletionRequest& CompletionRequest::with_beta_feature(BetaFeature feature) {
  if (!beta_features) {
    beta_features.emplace();
  } else if (std::find(beta_features->begin(), beta_features->end(), feature) != beta_features->end()) {
    return *this;
  }
  beta_features->push_back(std::move(feature));
  return *this;
}

CompletionRequest& CompletionRequest::with_extra(JsonValue value) {
  extra = std::move(value);
  return *this;
}

bool CompletionRequest::has_caching() const noexcept {
  if (system_cache_control) return true;
  for (const Message& message : messages) {
    for (const ContentBlock& block : message.content) {
      if (block.is<ContentBlock::TextCached>()) return true;
      if (const auto* document = block.get_if<ContentBlock::Document>(); document && document->cache_control) {
        return true;
      }
    }
  }
  return false;
}

bool CompletionRequest::has_thinking() const noexcept {
  return thinking && thinking->thinking_type == ThinkingType::Enabled;
}

TokenCountRequest TokenCountRequest::from_completion_request(const CompletionRequest& request) {
  return {request.model, request.messages, request.system, request.tools};
}

TokenCountRequest& TokenCountRequest::with_system(std::string text) {
  system = std::move(text);
  return *this;
}

TokenCountRequest& TokenCountRequest::with_tools(std::vector<ToolDefinition> value) {
  tools = std::move(value);
  return *this;
}

}  // namespace vantor
