#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/routing.hpp"

using vantor::ErrorKind;
using vantor::parse_provider_model;

TEST(ClientRouting, SplitsAtTheFirstSlash) {
  struct Case {
    const char* text;
    const char* provider;
    const char* model;
  };
  const Case cases[] = {
      {"openai/gpt-4o", "openai", "gpt-4o"},
      {"openrouter/anthropic/claude-3.5-sonnet", "openrouter", "anthropic/claude-3.5-sonnet"},
      {"openai/", "openai", ""},
      {"OpenAI/gpt-4o", "OpenAI", "gpt-4o"},
      {"nvidia_nim/meta/llama-3.1-70b-instruct", "nvidia_nim", "meta/llama-3.1-70b-instruct"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_provider_model(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->provider, c.provider) << c.text;
    EXPECT_EQ(parsed->model, c.model) << c.text;
  }
}

TEST(ClientRouting, RefusesTextsWithoutAProviderPart) {
  const char* cases[] = {
      "gpt-4o", "/gpt-4o", "meta-llama/Llama-3.2-3B-Instruct", "open.ai/gpt-4o", "openai:v1/gpt-4o", "", "/",
  };
  for (const char* text : cases) {
    auto parsed = parse_provider_model(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().kind(), ErrorKind::InvalidRequest);
    EXPECT_EQ(parsed.error().message(),
              std::string("Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: ") + text);
  }
}

TEST(ClientRouting, NotConfiguredMessageQuotesEveryName) {
  struct Case {
    std::vector<std::string> names;
    const char* text;
  };
  const Case cases[] = {
      {{}, "Provider 'mistral' not configured. Available providers: []"},
      {{"openai", "anthropic"}, "Provider 'mistral' not configured. Available providers: [\"anthropic\", \"openai\"]"},
      {{"openai", "Zed", "groq", "anthropic"},
       "Provider 'mistral' not configured. Available providers: [\"Zed\", \"anthropic\", \"groq\", \"openai\"]"},
      {{"we\"ird\\"}, "Provider 'mistral' not configured. Available providers: [\"we\\\"ird\\\\\"]"},
      {{"a\nb"}, "Provider 'mistral' not configured. Available providers: [\"a\\nb\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(vantor::not_configured_message("Provider '", "mistral", c.names), c.text);
}
