// What each provider's service takes besides text: what it cannot take is refused before
// anything is sent, and its supports_tools / supports_vision answers say the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/registry.hpp"
#include "runtime/runtime.hpp"
#include "test_environment.hpp"

namespace vantor {
namespace {

using vantor::testing::env_of;

struct Refuses {
  bool tools = false;
  bool images = false;
  bool documents = true;
  bool documents_by_url = false;  // where it takes documents by their data
  bool stop_sequences = false;
  bool json_object_output = false;  // a JSON object without a schema
};

struct ProviderCase {
  const char* name;  // registry name
  const char* own_name;  // what the refusal calls it
  std::vector<std::pair<SettingKey, std::string>> settings;
  Refuses refuses;
};

ProviderSettings settings_of(const std::vector<std::pair<SettingKey, std::string>>& values) {
  ProviderSettings settings;
  for (const auto& [key, value] : values) settings[key] = value;
  return settings;
}

CompletionRequest asking(std::vector<ContentBlock> blocks) {
  return CompletionRequest("m", {Message::user_with_content(std::move(blocks))});
}

TEST(ProviderContent, WhatAServiceCannotTakeIsRefusedBeforeSending) {
  using enum SettingKey;
  const std::pair<SettingKey, std::string> key{ApiKey, "k"};
  const Refuses text_only{.tools = true, .images = true, .documents = true, .stop_sequences = true};
  const std::vector<ProviderCase> cases = {
      {"openai", "openai", {key}, {.documents = false, .documents_by_url = true}},
      {"bedrock", "bedrock", {{Region, "us-east-1"}}, {.documents = false, .documents_by_url = true}},
      {"azure", "azure", {key, {Deployment, "dep"}, {Endpoint, "https://res.openai.azure.com"}}, {}},
      {"openrouter", "openrouter", {key}, {.documents = false}},
      {"together", "together", {key}, {}},
      {"perplexity", "perplexity", {key}, {.tools = true, .json_object_output = true}},
      {"hyperbolic", "hyperbolic", {key}, {.tools = true, .images = true}},
      {"lambda", "lambda", {key}, {.images = true}},
      {"nvidia_nim", "nvidia", {key}, {}},
      {"ollama", "ollama", {}, {}},
      {"openai_compatible", "local", {{BaseUrl, "http://127.0.0.1:1/v1"}, {ModelId, "local"}}, {}},
      {"replicate", "replicate", {key}, text_only},
      {"baseten", "baseten", {key}, text_only},
      {"cloudflare", "cloudflare", {{AccountId, "acct"}, {ApiToken, "t"}}, text_only},
      {"stability", "stability", {key}, text_only},
  };

  CompletionRequest tools = asking({ContentBlock::text("hi")});
  tools.with_tools({ToolDefinition{"f", "d", nlohmann::json::object()}});
  CompletionRequest stops = asking({ContentBlock::text("hi")});
  stops.with_stop_sequences({"END"});
  CompletionRequest json_object = asking({ContentBlock::text("hi")});
  json_object.with_json_output();
  struct Content {
    CompletionRequest request;
    bool Refuses::*refused;
    const char* what;
    const char* why = "its service does not take them";
  };
  const std::vector<Content> contents = {
      {tools, &Refuses::tools, "tool definitions"},
      {asking({ContentBlock::tool_result("t1", "ok")}), &Refuses::tools, "tool results"},
      {asking({ContentBlock::text("see"), ContentBlock::image("image/png", "AA==")}), &Refuses::images, "images"},
      {asking({ContentBlock::image_url("https://x.test/a.png")}), &Refuses::images, "images"},
      {asking({ContentBlock::pdf("JVBERg==")}), &Refuses::documents, "documents"},
      {asking({ContentBlock::Document{{DocumentSource::Url{"https://x.test/a.pdf"}}, std::nullopt}}),
       &Refuses::documents_by_url, "documents by URL", "its service takes a document's data or file id"},
      {stops, &Refuses::stop_sequences, "stop sequences"},
      {json_object, &Refuses::json_object_output, "JSON-object output without a schema"},
  };

  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::CurrentThread});
  for (const ProviderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<MadeProvider> made = registry::make(*registry::find(c.name), settings_of(c.settings), env_of({}));
    ASSERT_TRUE(made.ok()) << made.error().to_string();
    const SharedChatProvider& provider = made->chat;
    EXPECT_EQ(provider->supports_tools(), !c.refuses.tools);
    EXPECT_EQ(provider->supports_vision(), !c.refuses.images);
    for (const Content& content : contents) {
      if (!(c.refuses.*content.refused)) continue;  // sending it is the services' own tests' job
      SCOPED_TRACE(content.what);
      const Error expected = Error::invalid_request(std::string(c.own_name) + " cannot send " + content.what + ": " +
                                                    content.why + ", and nothing was sent");
      EXPECT_EQ(runtime.block_on(provider->complete(content.request)).error(), expected);
      EXPECT_EQ(runtime.block_on(provider->complete_stream(content.request)).error(), expected);
    }
  }
}

}  // namespace
}  // namespace vantor
