// What a model id is read as, whichever service names it and however.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "providers/model_id.hpp"

namespace vantor::providers {
namespace {

TEST(ModelId, EveryWayOfNamingAModelGivesItsFamilyVersionAndVariant) {
  struct Case {
    std::string id;
    std::string family;
    std::optional<ModelVersion> version;
    std::string variant;
    bool fine_tune = false;
  };
  const std::vector<Case> cases = {
      {"gpt-5.2-pro", "gpt", ModelVersion{5, 2}, "pro"},
      {"gpt-6.1-sol", "gpt", ModelVersion{6, 1}, "sol"},
      {"gpt-6-astra-law", "gpt", ModelVersion{6, 0}, "astra-law"},
      {"GPT-5.4-Mini", "gpt", ModelVersion{5, 4}, "mini"},
      {"o3-mini", "o", ModelVersion{3, 0}, "mini"},
      {"o1-preview", "o", ModelVersion{1, 0}, "preview"},
      {"o1", "o", ModelVersion{1, 0}, ""},
      {"gpt-5.1-codex-max", "gpt", ModelVersion{5, 1}, "codex-max"},
      {"gpt-5-2025-08-07", "gpt", ModelVersion{5, 0}, ""},  // a date is no minor version
      {"gpt-4o-mini-2024-07-18", "gpt", ModelVersion{4, 0}, "o-mini"},
      {"gpt-4-32k", "gpt", ModelVersion{4, 0}, "32k"},
      {"gpt-3.5-turbo-16k", "gpt", ModelVersion{3, 5}, "turbo-16k"},
      {"gpt-35-turbo", "gpt", ModelVersion{3, 5}, "turbo"},  // Azure's spelling
      {"gpt-image-1", "gpt", ModelVersion{1, 0}, "image"},
      // A fine-tune is its base model: the tuner's own words are not read.
      {"ft:gpt-5-mini:acme:image-captions:id", "gpt", ModelVersion{5, 0}, "mini", true},
      {"ft:gpt-4o-2024-08-06:sora-labs::abc", "gpt", ModelVersion{4, 0}, "o", true},
      {"grok-4.6", "grok", ModelVersion{4, 6}, ""},
      {"grok-4-1-fast-reasoning", "grok", ModelVersion{4, 1}, "fast-reasoning"},
      {"grok-2-1212", "grok", ModelVersion{2, 0}, ""},
      {"gemini-3.7-flash", "gemini", ModelVersion{3, 7}, "flash"},
      {"gemini-2.0-flash-001", "gemini", ModelVersion{2, 0}, "flash"},
      {"models/gemini-2.5-flash-lite", "gemini", ModelVersion{2, 5}, "flash-lite"},
      {"publishers/google/models/gemini-3-pro-preview", "gemini", ModelVersion{3, 0}, "pro-preview"},
      {"gemini-flash-latest", "gemini", std::nullopt, "flash-latest"},
      {"claude-opus-4-7", "claude", ModelVersion{4, 7}, "opus"},
      {"claude-opus-4-20250514", "claude", ModelVersion{4, 0}, "opus"},
      {"claude-3-7-sonnet-20250219", "claude", ModelVersion{3, 7}, "sonnet"},
      {"claude-sonnet-4-5@20250929", "claude", ModelVersion{4, 5}, "sonnet"},  // Vertex
      {"us.anthropic.claude-opus-4-6-v1", "claude", ModelVersion{4, 6}, "opus"},  // Bedrock
      {"global.anthropic.claude-haiku-4-5-20251001-v1:0", "claude", ModelVersion{4, 5}, "haiku"},
      {"us-gov.anthropic.claude-sonnet-4-5-20250929-v1:0", "claude", ModelVersion{4, 5}, "sonnet"},  // GovCloud
      {"arn:aws:bedrock:us-east-1::foundation-model/anthropic.claude-opus-5", "claude", ModelVersion{5, 0}, "opus"},
      {"anthropic.claude-mythos-preview", "claude", std::nullopt, "mythos-preview"},
      {"claude-instant-v1", "claude", std::nullopt, "instant"},
      {"claude-2.1", "claude", ModelVersion{2, 1}, ""},
      {"meta.llama3-1-8b-instruct-v1:0", "llama", ModelVersion{3, 1}, "8b-instruct"},
      {"deepseek-v4-flash", "deepseek", ModelVersion{4, 0}, "flash"},
      {"", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const ModelId parsed = parse_model_id(c.id);
    EXPECT_EQ(parsed.family, c.family) << c.id;
    EXPECT_EQ(parsed.version, c.version) << c.id;
    EXPECT_EQ(parsed.variant, c.variant) << c.id;
    EXPECT_EQ(parsed.fine_tune, c.fine_tune) << c.id;
  }
}

TEST(ModelId, VersionsOrderByMajorThenMinor) {
  EXPECT_LT((ModelVersion{5, 4}), (ModelVersion{5, 10}));
  EXPECT_LT((ModelVersion{5, 10}), (ModelVersion{6, 0}));
}

TEST(ModelId, AWordOfTheVariantIsAWholeWord) {
  const ModelId codex = parse_model_id("gpt-5.1-codex-max");
  EXPECT_TRUE(codex.has_word("codex"));
  EXPECT_TRUE(codex.has_word("max"));
  EXPECT_FALSE(codex.has_word("code"));
  EXPECT_FALSE(parse_model_id("gpt-5").has_word(""));
}

}  // namespace
}  // namespace vantor::providers
