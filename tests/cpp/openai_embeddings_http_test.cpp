// The OpenAI embeddings call over real HTTP to a loopback server: what is sent, and how float and
// base64 replies, broken replies and refusals come back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/retry_config.hpp"
#include "openai_test_server.hpp"
#include "providers/chat/openai.hpp"
#include "runtime/runtime.hpp"

using namespace vantor;
using test_support::ScriptedReply;
using test_support::ScriptedServer;

namespace {

template <class T>
T run(Task<T> task) {
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::CurrentThread});
  return runtime.block_on(std::move(task));
}

std::string reply_with(std::string_view first, std::string_view second) {
  return std::string(R"({"object":"list","model":"text-embedding-3-small","data":[)") +
         R"({"object":"embedding","index":0,"embedding":)" + std::string(first) + "}," +
         R"({"object":"embedding","index":1,"embedding":)" + std::string(second) + "}]," +
         R"("usage":{"prompt_tokens":5,"total_tokens":5}})";
}

}  // namespace

TEST(OpenAIEmbeddingsOverHttp, FloatAndBase64RepliesGiveTheSameVectors) {
  struct Case {
    const char* name;
    std::optional<EncodingFormat> format;
    ScriptedReply reply;
    std::optional<ErrorKind> error;  // none: the vectors below
    const char* sent;
  };
  const std::vector<std::vector<float>> vectors = {{1.0f, -2.0f, 0.5f}, {0.25f}};
  const Case cases[] = {
      {"float", EncodingFormat::Float, {200, reply_with("[1,-2.0,0.5]", "[2.5e-1]")}, std::nullopt,
       R"({"model":"text-embedding-3-small","input":["a","b"],"encoding_format":"float"})"},
      {"base64", EncodingFormat::Base64, {200, reply_with(R"("AACAPwAAAMAAAAA/")", R"("AACAPg==")")}, std::nullopt,
       R"({"model":"text-embedding-3-small","input":["a","b"],"encoding_format":"base64"})"},
      {"base64 that does not decode", EncodingFormat::Base64, {200, reply_with(R"("AACAPw==")", R"("AACA")")},
       ErrorKind::Json, R"({"model":"text-embedding-3-small","input":["a","b"],"encoding_format":"base64"})"},
      {"rate limited", std::nullopt,
       {429, R"({"error":{"message":"slow","type":"requests","code":"rate_limit_exceeded"}})"}, ErrorKind::RateLimited,
       R"({"model":"text-embedding-3-small","input":["a","b"]})"},
  };
  for (const Case& c : cases) {
    ScriptedServer server({c.reply});
    ProviderConfig config;
    config.api_key = "sk-embed";
    config.base_url = server.url("/v1/chat/completions");
    auto provider = OpenAIProvider::create(std::move(config));
    ASSERT_TRUE(provider.ok());
    EmbeddingRequest request = EmbeddingRequest::batch("text-embedding-3-small", {"a", "b"});
    if (c.format) request.with_encoding_format(*c.format);

    Result<EmbeddingResponse> response = run((*provider)->embed(request));
    if (c.error) {
      ASSERT_FALSE(response.ok()) << c.name;
      EXPECT_EQ(response.error().kind(), *c.error) << c.name << ": " << response.error().to_string();
    } else {
      ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().to_string();
      ASSERT_EQ(response->embeddings.size(), 2u) << c.name;
      for (std::size_t i = 0; i < vectors.size(); ++i) {
        EXPECT_EQ(response->embeddings[i].index, i) << c.name;
        EXPECT_EQ(response->embeddings[i].values, vectors[i]) << c.name;
      }
      EXPECT_EQ(response->usage, (EmbeddingUsage{5, 5})) << c.name;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "POST") << c.name;
    EXPECT_EQ(requests[0].target, "/v1/embeddings") << c.name;
    EXPECT_EQ(requests[0].headers.get("Authorization"), "Bearer sk-embed") << c.name;
    EXPECT_EQ(requests[0].headers.get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(requests[0].body, c.sent) << c.name;
  }
}
