#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core_test_support.hpp"
#include "interfaces/chat_provider.hpp"
#include "client/registry.hpp"
#include "providers/chat/ai21.hpp"
#include "providers/chat/alibaba.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/chat/azure.hpp"
#include "providers/chat/baidu.hpp"
#include "providers/chat/bedrock.hpp"
#include "registry_support.hpp"
#include "providers/chat/cohere.hpp"
#include "providers/chat/google.hpp"
#include "providers/chat/maritaca.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openrouter.hpp"
#include "providers/chat/vertex.hpp"
#include "providers/chat/watsonx.hpp"
#include "providers/image/stability.hpp"
#include "providers/platforms/huggingface.hpp"

using namespace vantor;
using vantor::testing::run_task;

namespace {

// Implements only what every provider must; keeps every default.
class MinimalProvider final : public ChatProvider {
 public:
  explicit MinimalProvider(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest) const override { co_return CompletionResponse{}; }
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest) const override { co_return CompletionStream{}; }

 private:
  std::string name_;
};

// A recorded provider whose service does not stream; what reaches it answers at once.
class BatchOnlyProvider final : public RecordedProvider {
 public:
  BatchOnlyProvider() : RecordedProvider(kRecord) {}
  static constexpr ProviderRecord kRecord{.name = "batchonly", .tools = true, .vision = true, .streaming = false,
                                          .documents = true, .stop_sequences = true};

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest) const override { co_return CompletionResponse{}; }
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest) const override { co_return CompletionStream{}; }
};

template <class T>
void expect_other(const Result<T>& result, const std::string& message) {
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Other);  // Other, never NotSupported
  EXPECT_EQ(result.error().message(), message);
  EXPECT_EQ(result.error().to_string(), message);  // shown alone
}

}  // namespace

TEST(CoreChatProvider, DefaultBodiesNameTheProvider) {
  // Names are inserted as they are: no quotes, no change of case, empty included.
  for (std::string name : {"openai", "nvidia", "My Provider", ""}) {
    SCOPED_TRACE(name);
    const SharedChatProvider provider = std::make_shared<MinimalProvider>(name);
    const std::string batch = "Batch processing not supported by " + name + " provider";
    expect_other(run_task(provider->count_tokens(TokenCountRequest("m", {Message::user("x")}))),
                 "Token counting not supported by " + name + " provider");
    std::vector<BatchRequest> requests(3, BatchRequest{"id", CompletionRequest("openai/gpt-4o", {})});
    expect_other(run_task(provider->create_batch(std::move(requests))), batch);
    expect_other(run_task(provider->get_batch("")), batch);
    expect_other(run_task(provider->get_batch_results("batch_1")), batch);
    expect_other(run_task(provider->cancel_batch("batch_1")), batch);
    expect_other(run_task(provider->list_batches(std::nullopt)), batch);
    expect_other(run_task(provider->list_batches(0)), batch);
  }
}

TEST(CoreChatProvider, ExtraFieldsMustBeAnObject) {
  struct Case {
    JsonValue extra;
    const char* refused;  // the type named; nullptr when the request goes
  };
  const Case cases[] = {
      {JsonValue::array({1}), "array"}, {JsonValue("seed"), "string"}, {JsonValue(7), "number"},
      {JsonValue(nullptr), "null"},     {JsonValue::object(), nullptr}, {JsonValue{{"seed", 7}}, nullptr},
  };
  const MinimalProvider provider("p");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    CompletionRequest request("m", {Message::user("x")});
    request.with_extra(c.extra);
    Result<CompletionResponse> reply = run_task(provider.complete(request));
    Result<CompletionStream> stream = run_task(provider.complete_stream(request));
    if (!c.refused) {
      EXPECT_TRUE(reply.ok());
      EXPECT_TRUE(stream.ok());
      continue;
    }
    ASSERT_FALSE(reply.ok());
    ASSERT_FALSE(stream.ok());
    const std::string message = std::string("extra fields must be a JSON object, not ") + c.refused + "; nothing was sent";
    for (const Error* error : {&reply.error(), &stream.error()}) {
      EXPECT_EQ(error->kind(), ErrorKind::InvalidRequest);
      EXPECT_EQ(error->message(), message);
    }
  }
}

TEST(CoreChatProvider, AStreamFromAProviderThatDoesNotStreamIsRefusedUnsent) {
  const BatchOnlyProvider provider;
  const CompletionRequest request("m", {Message::user("x")});
  EXPECT_TRUE(run_task(provider.complete(request)).ok());
  EXPECT_EQ(run_task(provider.complete_stream(request)).error(),
            Error::invalid_request("Provider batchonly does not support streaming"));
  // What no provider can send is refused first, as for a completion.
  CompletionRequest malformed = request;
  malformed.with_extra(JsonValue::array());
  EXPECT_EQ(run_task(provider.complete_stream(malformed)).error(), run_task(provider.complete(malformed)).error());
}

TEST(CoreChatProvider, DefaultQueries) {
  const MinimalProvider provider("p");
  EXPECT_TRUE(provider.supports_tools());
  EXPECT_FALSE(provider.supports_vision());
  EXPECT_TRUE(provider.supports_streaming());
  EXPECT_FALSE(provider.supported_models().has_value());
  EXPECT_FALSE(provider.default_model().has_value());
  EXPECT_FALSE(provider.supports_token_counting());
  EXPECT_FALSE(provider.supports_batch());
}

TEST(CoreProviderIdentities, ListSizesAndCapabilities) {
  struct Case {
    const ProviderRecord& identity;
    std::optional<std::size_t> models;
    bool tools, vision, streaming;
  };
  const Case cases[] = {
      {AnthropicProvider::kRecord, 17, true, true, true},   {OpenAIProvider::kRecord, 17, true, true, true},
      {AzureProvider::kRecord, 20, true, true, true},       {GoogleProvider::kRecord, 11, true, true, true},
      {VertexProvider::kRecord, 8, true, true, true},       {BedrockProvider::kRecord, 46, true, true, true},
      {compatible_service("mistral").record, 7, true, true, true},     {AlibabaProvider::kRecord, 16, false, false, true},
      {CohereProvider::kRecord, 3, true, false, true},      {BaiduProvider::kRecord, 7, false, false, true},
      {AI21Provider::kRecord, 6, true, false, true},        {MaritacaProvider::kRecord, 5, false, false, true},
      // Alibaba, Baidu and Maritaca are sent neither tools nor images.
      // The chat-completion services all take tools; images go to those whose chat API reads them.
      {compatible_service("groq").record, std::nullopt, true, true, true},
      {compatible_service("cerebras").record, std::nullopt, true, false, true},
      {compatible_service("sambanova").record, std::nullopt, true, false, true},
      {compatible_service("fireworks").record, std::nullopt, true, false, true},
      {compatible_service("deepseek").record, std::nullopt, true, false, true},
      {HuggingFaceProvider::kRecord, std::nullopt, true, true, true},
      {WatsonxProvider::kRecord, std::nullopt, false, false, true},
      {StabilityProvider::kRecord, std::nullopt, false, false, true},  // an image from text alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity.name);
    EXPECT_EQ(c.identity.models.has_value(), c.models.has_value());
    if (c.models) {
      EXPECT_EQ(c.identity.models->size(), *c.models);
    }
    EXPECT_EQ(c.identity.tools, c.tools);
    EXPECT_EQ(c.identity.vision, c.vision);
    EXPECT_EQ(c.identity.streaming, c.streaming);
  }
  EXPECT_FALSE(compatible_service("groq").record.default_model.has_value());
  EXPECT_EQ(OpenRouterProvider::kRecord.default_model, "anthropic/claude-sonnet-4.6");
}

TEST(CoreProviderIdentities, EmbeddingDimensionsMatchWholeIdsOnly) {
  struct Case {
    const EmbeddingRecord& identity;
    std::string_view model;
    std::optional<std::size_t> dimensions;
    bool supports_dimensions;
  };
  const Case cases[] = {
      {OpenAIProvider::kEmbeddingRecord, "text-embedding-3-small", 1536, true},
      {OpenAIProvider::kEmbeddingRecord, "text-embedding-3-large", 3072, true},
      {OpenAIProvider::kEmbeddingRecord, "TEXT-EMBEDDING-3-LARGE", std::nullopt, false},
      {OpenAIProvider::kEmbeddingRecord, "text-embedding-ada-002", 1536, false},
      {OpenAIProvider::kEmbeddingRecord, "text-embedding-3", std::nullopt, false},
      {OpenAIProvider::kEmbeddingRecord, "text-embedding-3-small ", std::nullopt, false},
      {CohereProvider::kEmbeddingRecord, "embed-multilingual-light-v3.0", 384, false},
      {CohereProvider::kEmbeddingRecord, "embed-english-v3.0", 1024, false},
      {CohereProvider::kEmbeddingRecord, "embed-english-v2.0", 4096, false},  // known but not listed
      {CohereProvider::kEmbeddingRecord, "text-embedding-3-small", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.identity.name) + " " + std::string(c.model));
    EXPECT_EQ(c.identity.embedding_dimensions(c.model), c.dimensions);
    EXPECT_EQ(c.identity.supports_dimensions(c.model), c.supports_dimensions);
  }
  EXPECT_EQ(OpenAIProvider::kEmbeddingRecord.max_batch_size, 2048u);
  EXPECT_EQ(CohereProvider::kEmbeddingRecord.max_batch_size, 96u);
  EXPECT_EQ(CohereProvider::kEmbeddingRecord.supported_embedding_models.size(), 4u);
}
