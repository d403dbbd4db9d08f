#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/request.hpp"

using vantor::BetaFeature;
using vantor::CacheControl;
using vantor::CompletionRequest;
using vantor::ContentBlock;
using vantor::DocumentSource;
using vantor::JsonValue;
using vantor::Message;
using vantor::StructuredOutput;
using vantor::ThinkingConfig;
using vantor::ThinkingEffort;
using vantor::ThinkingType;
using vantor::TokenCountRequest;
using vantor::ToolDefinition;

namespace {

CompletionRequest request_with(std::vector<ContentBlock> content) {
  return CompletionRequest("openai/gpt-4o", {Message::user_with_content(std::move(content))});
}

}  // namespace

TEST(CoreCompletionRequest, NewRequestHasEveryOptionAbsent) {
  const CompletionRequest request("anthropic/claude", {Message::user("hi")});
  EXPECT_FALSE(request.stream);
  EXPECT_FALSE(request.system || request.max_tokens || request.temperature || request.top_p || request.tools ||
               request.stop_sequences || request.thinking || request.response_format || request.prediction ||
               request.system_cache_control || request.beta_features || request.extra);
  EXPECT_FALSE(request.has_caching());
  EXPECT_FALSE(request.has_thinking());
  EXPECT_FALSE(request.has_structured_output());
}

TEST(CoreCompletionRequest, ThinkingBudgetIsFlooredOnlyWhereStated) {
  struct Case {
    std::uint32_t asked;
    std::uint32_t kept;
  };
  const Case cases[] = {{0, 1024}, {1023, 1024}, {1024, 1024}, {5000, 5000}, {UINT32_MAX, UINT32_MAX}};
  for (const Case& c : cases) {
    CompletionRequest request;
    request.with_thinking(c.asked);
    EXPECT_EQ(request.thinking, (ThinkingConfig{ThinkingType::Enabled, c.kept, std::nullopt, false})) << c.asked;
    EXPECT_EQ(ThinkingConfig::enabled(c.asked).budget_tokens, c.kept);
  }
  // No floor for the explicit forms.
  EXPECT_EQ(ThinkingConfig::with_effort_and_budget(ThinkingEffort::High, 500).budget_tokens, 500u);
  CompletionRequest request;
  request.with_thinking_config({ThinkingType::Enabled, 10, std::nullopt, true});
  EXPECT_EQ(request.thinking->budget_tokens, 10u);
  EXPECT_TRUE(request.thinking->exclude_from_response);
}

TEST(CoreCompletionRequest, ThinkingBuildersReplaceTheWholeConfig) {
  CompletionRequest request;
  request.with_thinking(5000).with_thinking_effort(ThinkingEffort::Low);
  EXPECT_EQ(request.thinking, (ThinkingConfig{ThinkingType::Enabled, std::nullopt, ThinkingEffort::Low, false}));
  EXPECT_TRUE(request.has_thinking());

  request.without_thinking();
  ASSERT_TRUE(request.thinking.has_value());  // present, not absent
  EXPECT_EQ(request.thinking, ThinkingConfig::disabled());
  EXPECT_FALSE(request.has_thinking());
}

TEST(CoreCompletionRequest, ResponseFormatBuilders) {
  CompletionRequest request;
  request.with_json_schema("person", JsonValue{{"type", "object"}});
  ASSERT_TRUE(request.response_format->json_schema.has_value());
  EXPECT_EQ(request.response_format->format_type, StructuredOutput::Type::JsonSchema);
  EXPECT_EQ(request.response_format->json_schema->strict, true);
  EXPECT_FALSE(request.response_format->json_schema->description.has_value());

  request.with_json_output();  // drops the schema
  EXPECT_EQ(request.response_format, StructuredOutput::json_object());
  EXPECT_FALSE(request.response_format->json_schema.has_value());

  CompletionRequest text_only;
  text_only.with_response_format(StructuredOutput::text());
  EXPECT_TRUE(text_only.has_structured_output());
}

TEST(CoreCompletionRequest, BetaFeaturesAreAppendedOnce) {
  using Kind = BetaFeature::Kind;
  CompletionRequest request;
  request.with_extended_output().with_extended_output();
  EXPECT_EQ(request.beta_features, (std::vector{BetaFeature::of(Kind::ExtendedOutput)}));

  request.with_interleaved_thinking().with_beta_feature(BetaFeature::custom_feature("a"));
  request.with_beta_feature(BetaFeature::custom_feature("a")).with_beta_feature(BetaFeature::custom_feature("b"));
  EXPECT_EQ(request.beta_features,
            (std::vector{BetaFeature::of(Kind::ExtendedOutput), BetaFeature::of(Kind::InterleavedThinking),
                         BetaFeature::custom_feature("a"), BetaFeature::custom_feature("b")}));
}

TEST(CoreCompletionRequest, ExtendedSystemCachingSetsTheMarkAndOneFeature) {
  using Kind = BetaFeature::Kind;
  CompletionRequest request;
  request.with_beta_feature(BetaFeature::of(Kind::ExtendedCacheTtl)).with_system_caching_extended();
  EXPECT_EQ(request.system_cache_control, CacheControl::Extended);
  EXPECT_EQ(request.beta_features, (std::vector{BetaFeature::of(Kind::ExtendedCacheTtl)}));

  request.with_system_caching();
  EXPECT_EQ(request.system_cache_control, CacheControl::Ephemeral);
}

TEST(CoreCompletionRequest, CachingIsFoundWhereverAMarkIs) {
  struct Case {
    const char* label;
    CompletionRequest request;
    bool caching;
  };
  const ContentBlock uncached_document = ContentBlock::pdf("x");
  const ContentBlock cached_document =
      ContentBlock::Document{DocumentSource{DocumentSource::Url{"https://d"}}, CacheControl::Ephemeral};
  Case cases[] = {
      {"plain text", request_with({ContentBlock::text("x")}), false},
      {"document without mark", request_with({uncached_document}), false},
      {"document with mark", request_with({ContentBlock::text("x"), cached_document}), true},
      {"cached text", request_with({ContentBlock::text_cached("x")}), true},
      {"system prompt", request_with({}), true},
  };
  cases[4].request.with_system_caching();
  for (const Case& c : cases) EXPECT_EQ(c.request.has_caching(), c.caching) << c.label;
}

TEST(CoreCompletionRequest, CopiesShareNothing) {
  CompletionRequest original("p/m", {Message::user("hi")});
  original.with_extra(JsonValue{{"k", 1}}).with_tools({ToolDefinition{"t", "d", JsonValue::object()}});
  CompletionRequest copy = original;
  (*original.extra)["k"] = 2;
  original.tools->front().input_schema["x"] = true;
  original.messages.front().content.push_back(ContentBlock::text("more"));
  EXPECT_EQ(copy.extra->dump(), R"({"k":1})");
  EXPECT_EQ(copy.tools->front().input_schema.dump(), "{}");
  EXPECT_EQ(copy.messages.front().content.size(), 1u);
}

TEST(CoreTokenCountRequest, FromCompletionRequestCopiesFourFields) {
  CompletionRequest request("openai/gpt-4o", {Message::user("hi")});
  request.with_system("sys").with_max_tokens(10).with_streaming().with_tools({});
  const TokenCountRequest count = TokenCountRequest::from_completion_request(request);
  EXPECT_EQ(count.model, "openai/gpt-4o");  // prefix kept
  EXPECT_EQ(count.messages, request.messages);
  EXPECT_EQ(count.system, "sys");
  ASSERT_TRUE(count.tools.has_value());  // an empty list stays present
  EXPECT_TRUE(count.tools->empty());

  const TokenCountRequest bare = TokenCountRequest::from_completion_request(CompletionRequest("m", {}));
  EXPECT_FALSE(bare.system.has_value());
  EXPECT_FALSE(bare.tools.has_value());
}
