// The chat request and the token-count request, with their builders and queries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/enum_names.hpp"
#include "core/json_value.hpp"
#include "core/message.hpp"
#include "core/tool_definition.hpp"

namespace vantor {

enum class ThinkingType : std::uint8_t { Enabled, Disabled };

template <>
struct EnumNames<ThinkingType> {
  static constexpr std::array<EnumEntry, 2> entries{{{"Enabled", "enabled"}, {"Disabled", "disabled"}}};
};

enum class ThinkingEffort : std::uint8_t { Low, Medium, High, Max };

template <>
struct EnumNames<ThinkingEffort> {
  static constexpr std::array<EnumEntry, 4> entries{{
      {"Low", "low"},
      {"Medium", "medium"},
      {"High", "high"},
      {"Max", "max"},
  }};
};

// The smallest reasoning budget that with_thinking and ThinkingConfig::enabled accept; lower
// budgets are raised to it.
inline constexpr std::uint32_t kMinThinkingBudget = 1024;

struct ThinkingConfig {
  ThinkingType thinking_type = ThinkingType::Disabled;
  std::optional<std::uint32_t> budget_tokens;
  std::optional<ThinkingEffort> effort;
  bool exclude_from_response = false;

  // Enabled, budget raised to at least kMinThinkingBudget.
  static ThinkingConfig enabled(std::uint32_t budget_tokens);
  static ThinkingConfig disabled() { return {ThinkingType::Disabled, std::nullopt, std::nullopt, false}; }
  static ThinkingConfig with_effort(ThinkingEffort effort) {
    return {ThinkingType::Enabled, std::nullopt, effort, false};
  }
  // Enabled with both; the budget is kept as given (no floor).
  static ThinkingConfig with_effort_and_budget(ThinkingEffort effort, std::uint32_t budget_tokens) {
    return {ThinkingType::Enabled, budget_tokens, effort, false};
  }

  friend bool operator==(const ThinkingConfig&, const ThinkingConfig&) = default;
};

// The named schema of a JSON-schema response format.
struct JsonSchemaSpec {
  std::string name;
  std::optional<std::string> description;
  JsonValue schema;
  std::optional<bool> strict;

  friend bool operator==(const JsonSchemaSpec&, const JsonSchemaSpec&) = default;
};

// The requested response format: plain text, any JSON object, or a named JSON schema.
struct StructuredOutput {
  enum class Type : std::uint8_t { Text, JsonObject, JsonSchema };

  Type format_type = Type::Text;
  std::optional<JsonSchemaSpec> json_schema;  // present only with JsonSchema

  static StructuredOutput text() { return {Type::Text, std::nullopt}; }
  static StructuredOutput json_object() { return {Type::JsonObject, std::nullopt}; }
  // A named schema, no description, strict. (Not called json_schema: that is the field.)
  static StructuredOutput for_json_schema(std::string name, JsonValue schema);

  friend bool operator==(const StructuredOutput&, const StructuredOutput&) = default;
};

template <>
struct EnumNames<StructuredOutput::Type> {
  static constexpr std::array<EnumEntry, 3> entries{{
      {"Text", "text"},
      {"JsonObject", "json_object"},
      {"JsonSchema", "json_schema"},
  }};
};

// An opt-in mark carried by a request. No provider puts these on the wire; they travel with the
// request for code that asks. Kinds 3 and 4 are kept unnamed so the kind numbers stay stable.
struct BetaFeature {
  enum class Kind : std::uint8_t { ExtendedOutput, ExtendedCacheTtl, InterleavedThinking, Reserved3, Reserved4, Custom };

  Kind kind = Kind::ExtendedOutput;
  std::string custom;  // the text of a Custom mark; empty for every other kind

  static BetaFeature of(Kind kind) { return {kind, {}}; }
  static BetaFeature custom_feature(std::string text) { return {Kind::Custom, std::move(text)}; }

  // Marks without data are equal by kind; Custom marks by their text, byte for byte.
  friend bool operator==(const BetaFeature&, const BetaFeature&) = default;
};

class CompletionRequest {
 public:
  std::string model;  // "provider/model"; the client hands the provider only the model part
  std::vector<Message> messages;
  std::optional<std::string> system;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<ToolDefinition>> tools;  // absent and empty are different values
  std::optional<std::vector<std::string>> stop_sequences;
  bool stream = false;
  std::optional<ThinkingConfig> thinking;
  std::optional<StructuredOutput> response_format;
  std::optional<std::string> prediction;
  std::optional<CacheControl> system_cache_control;
  std::optional<std::vector<BetaFeature>> beta_features;
  std::optional<JsonValue> extra;
  // Set by the retry of a call that spent its one correction round on an earlier attempt: a
  // provider sends what it knows of the model and corrects no refusal more.
  bool correction_spent = false;

  CompletionRequest() = default;
  CompletionRequest(std::string model, std::vector<Message> messages)
      : model(std::move(model)), messages(std::move(messages)) {}

  // Builders: each replaces what it names and returns the request for chaining.
  CompletionRequest& with_system(std::string text);
  CompletionRequest& with_max_tokens(std::uint32_t value);
  CompletionRequest& with_temperature(float value);
  CompletionRequest& with_top_p(float value);
  CompletionRequest& with_tools(std::vector<ToolDefinition> value);
  CompletionRequest& with_stop_sequences(std::vector<std::string> value);
  CompletionRequest& with_streaming();
  CompletionRequest& with_thinking(std::uint32_t budget_tokens);  // budget floored at 1024
  CompletionRequest& with_thinking_config(ThinkingConfig config);  // unchanged, no floor
  CompletionRequest& without_thinking();                           // present, Disabled
  CompletionRequest& with_thinking_effort(ThinkingEffort effort);
  CompletionRequest& with_response_format(StructuredOutput format);
  CompletionRequest& with_json_output();
  CompletionRequest& with_json_schema(std::string name, JsonValue schema);
  CompletionRequest& with_prediction(std::string predicted_content);
  CompletionRequest& with_system_caching();
  CompletionRequest& with_system_caching_extended();
  CompletionRequest& with_extended_output();
  CompletionRequest& with_interleaved_thinking();
  // Appends the mark unless an equal one is present.
  CompletionRequest& with_beta_feature(BetaFeature feature);
  CompletionRequest& with_extra(JsonValue value);

  // The system prompt, a Document block with a cache mark, or any TextCached block.
  bool has_caching() const noexcept;
  // Thinking present and Enabled (no budget or effort needed).
  bool has_thinking() const noexcept;
  // A response format of any kind, Text included.
  bool has_structured_output() const noexcept { return response_format.has_value(); }

  friend bool operator==(const CompletionRequest&, const CompletionRequest&) = default;
};

class TokenCountRequest {
 public:
  std::string model;  // "provider/model", routed like a completion request
  std::vector<Message> messages;
  std::optional<std::string> system;
  std::optional<std::vector<ToolDefinition>> tools;

  TokenCountRequest() = default;
  TokenCountRequest(std::string model, std::vector<Message> messages, std::optional<std::string> system = std::nullopt,
                    std::optional<std::vector<ToolDefinition>> tools = std::nullopt)
      : model(std::move(model)), messages(std::move(messages)), system(std::move(system)), tools(std::move(tools)) {}

  // Copies model (prefix included), messages, system and tools; nothing else.
  static TokenCountRequest from_completion_request(const CompletionRequest& request);

  TokenCountRequest& with_system(std::string text);
  TokenCountRequest& with_tools(std::vector<ToolDefinition> value);

  friend bool operator==(const TokenCountRequest&, const TokenCountRequest&) = default;
};

}  // namespace vantor
