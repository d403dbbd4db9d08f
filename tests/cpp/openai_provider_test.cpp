// Construction, URLs, settings and the checks made before anything is sent, for the
// OpenAI-style providers; and the OpenAI embeddings body and reply.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/builder.hpp"
#include "client/retry_config.hpp"
#include "openai_test_server.hpp"
#include "providers/chat/azure.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_compatible.hpp"
#include "registry_support.hpp"
#include "providers/chat/openrouter.hpp"
#include "runtime/runtime.hpp"
#include "test_environment.hpp"

using namespace vantor;
using Json = nlohmann::json;

namespace {

using vantor::testing::env_of;

ProviderConfig config_with(std::optional<std::string> key, std::optional<std::string> base_url = std::nullopt) {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = std::move(base_url);
  return config;
}

template <class T>
T run(Task<T> task) {
  Runtime runtime(RuntimeOptions{RuntimeOptions::Mode::CurrentThread});
  return runtime.block_on(std::move(task));
}

CompletionRequest hello() { return CompletionRequest("m", {Message::user("Hi")}); }

}  // namespace

TEST(OpenAIProvider, UrlsFollowTheConfiguredBase) {
  struct Case {
    std::optional<std::string> base;
    const char* chat;
    const char* embeddings;
    const char* responses;
  };
  const Case cases[] = {
      {std::nullopt, "https://api.openai.com/v1/chat/completions", "https://api.openai.com/v1/embeddings",
       "https://api.openai.com/v1/responses"},
      {"http://127.0.0.1:8080/v1/chat/completions", "http://127.0.0.1:8080/v1/chat/completions",
       "http://127.0.0.1:8080/v1/embeddings", "http://127.0.0.1:8080/v1/responses"},
      {"https://gw.example/v1", "https://gw.example/v1", "https://gw.example/v1", "https://gw.example/v1"},
      {"https://gw.example/chat/completions/x/chat/completions", "https://gw.example/chat/completions/x/chat/completions",
       "https://gw.example/embeddings/x/embeddings", "https://gw.example/responses/x/responses"},
  };
  for (const Case& c : cases) {
    auto provider = OpenAIProvider::create(config_with("k", c.base));
    ASSERT_TRUE(provider.ok());
    EXPECT_EQ((*provider)->chat_url(), c.chat);
    EXPECT_EQ((*provider)->embeddings_url(), c.embeddings);
    EXPECT_EQ((*provider)->responses_url(), c.responses);
  }
}

TEST(OpenAIProvider, ABuilderBaseUrlIsWhereChatAndEmbeddingsGo) {
  // Chat goes to the base URL itself, nothing appended; embeddings to the same URL with
  // "/chat/completions" made "/embeddings".
  const std::pair<const char*, const char*> paths[] = {
      {"/gateway/v1/chat/completions", "/gateway/v1/embeddings"},
      {"/v1", "/v1"},
  };
  for (const auto& [base_path, embeddings_path] : paths) {
    test_support::ScriptedServer server({
        {200, R"({"id":"c","model":"gpt-4o","choices":[{"message":{"content":"Hi"},"finish_reason":"stop"}]})"},
        {200, R"({"model":"e","data":[{"index":0,"embedding":[0.5]}],"usage":{"prompt_tokens":1,"total_tokens":1}})"},
    });
    Result<ClientBuilder> builder = ClientBuilder(env_of({})).with_openai("sk-gw", server.url(base_path));
    ASSERT_TRUE(builder.ok()) << builder.error().to_string();
    auto chat = builder->maps().chat.at("openai");
    auto embeddings = builder->maps().embedding.at("openai");

    Result<CompletionResponse> reply = run(chat->complete(CompletionRequest("gpt-4o", {Message::user("Hi")})));
    ASSERT_TRUE(reply.ok()) << base_path << ": " << reply.error().to_string();
    EXPECT_EQ(reply->text_content(), "Hi") << base_path;
    Result<EmbeddingResponse> embedded = run(embeddings->embed(EmbeddingRequest("e", "x")));
    ASSERT_TRUE(embedded.ok()) << base_path << ": " << embedded.error().to_string();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << base_path;
    EXPECT_EQ(requests[0].target, base_path) << base_path;
    EXPECT_EQ(requests[1].target, embeddings_path) << base_path;
    for (const auto& request : requests) {
      EXPECT_EQ(request.method, "POST") << base_path;
      EXPECT_EQ(request.headers.get("Authorization"), "Bearer sk-gw") << base_path;
    }
  }

  // An endpoint that is not a web URL is refused before anything is registered.
  for (const char* base : {"file:///etc/passwd", "ftp://gw.example/v1", "gw.example/v1"}) {
    Result<ClientBuilder> refused = ClientBuilder(env_of({})).with_openai("k", base);
    ASSERT_FALSE(refused.ok()) << base;
    EXPECT_EQ(refused.error(), Error::configuration("Invalid base URL: only http:// and https:// URLs are supported"))
        << base;
  }
}

TEST(OpenAICompatibleProvider, CompletionsUrlRule) {
  struct Case {
    const CompatibleService& preset;
    std::optional<std::string> base;
    const char* url;
  };
  const Case cases[] = {
      {compatible_service("together"), std::nullopt, "https://api.together.xyz/v1/chat/completions"},
      {compatible_service("perplexity"), std::nullopt, "https://api.perplexity.ai/chat/completions"},
      {compatible_service("together"), "http://localhost:11434/v1/", "http://localhost:11434/v1/chat/completions"},
      {compatible_service("together"), "http://localhost:11434/v1/chat/completions", "http://localhost:11434/v1/chat/completions"},
      {compatible_service("together"), "http://localhost:11434", "http://localhost:11434/chat/completions"},
  };
  for (const Case& c : cases) {
    ProviderConfig config = config_with("k", c.base ? c.base : std::optional<std::string>(std::string(c.preset.url)));
    auto provider = OpenAICompatibleProvider::with_config(std::move(config), c.preset);
    ASSERT_TRUE(provider.ok());
    EXPECT_EQ((*provider)->completions_url(), c.url);
  }
}

TEST(OpenAICompatibleProvider, PresetIdentities) {
  struct Case {
    const CompatibleService& preset;
    const char* name;
    std::optional<std::string_view> model;
    bool tools, vision;
  };
  const Case cases[] = {
      {compatible_service("nvidia_nim"), "nvidia", "nvidia/nemotron-3-super-120b-a12b", true, true},
      {compatible_service("lambda"), "lambda", std::nullopt, true, false},
      {compatible_service("hyperbolic"), "hyperbolic", "meta-llama/Llama-3.3-70B-Instruct", false, false},
      {compatible_service("volcengine"), "volcengine", std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    auto provider = OpenAICompatibleProvider::create(c.preset, "k");
    ASSERT_TRUE(provider.ok());
    EXPECT_EQ((*provider)->name(), c.name);
    EXPECT_EQ((*provider)->default_model(), c.model);
    EXPECT_EQ((*provider)->supports_tools(), c.tools);
    EXPECT_EQ((*provider)->supports_vision(), c.vision);
    EXPECT_TRUE((*provider)->supports_streaming());
    EXPECT_FALSE((*provider)->supported_models().has_value());
  }
}

TEST(OpenAIProvider, ConstructionChecksSettings) {
  struct Case {
    const char* name;
    ProviderConfig config;
    std::optional<Error> error;  // none: accepted
  };
  ProviderConfig org = config_with("k");
  org.organization = "org\r";
  ProviderConfig bad_name = config_with("k");
  bad_name.custom_headers = {{"bad name", "v"}};
  ProviderConfig bad_value = config_with("k");
  bad_value.custom_headers = {{"X-Trace", "a\nInjected: 1"}};
  ProviderConfig fine = config_with("k\twith tab \xC3\xA9");
  fine.custom_headers = {{"X-Trace", "1"}};
  const Case cases[] = {
      {"key with a line feed", config_with("sk-abc\n"), Error::configuration("Invalid API key format")},
      {"organization", org, Error::configuration("Invalid organization ID")},
      {"header name", bad_name, Error::configuration("Invalid header name: bad name")},
      {"header value, never shown", bad_value, Error::configuration("Invalid header value for X-Trace")},
      {"a base URL of another scheme", config_with("k", "file:///etc/passwd"),
       Error::configuration("Invalid base URL: only http:// and https:// URLs are supported")},
      {"a base URL without a host", config_with("k", "https:///v1"),
       Error::configuration("Invalid base URL: only http:// and https:// URLs are supported")},
      {"tab and non-ASCII pass", fine, std::nullopt},
      {"no key at all", config_with(std::nullopt), std::nullopt},
  };
  for (const Case& c : cases) {
    auto openai = OpenAIProvider::create(c.config);
    auto router = OpenRouterProvider::create(c.config);
    if (c.error) {
      ASSERT_FALSE(openai.ok()) << c.name;
      EXPECT_EQ(openai.error(), *c.error) << c.name;
      if (c.config.organization) continue;  // OpenRouter does not read the organization
      ASSERT_FALSE(router.ok()) << c.name;
      EXPECT_EQ(router.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(openai.ok()) << c.name;
      EXPECT_TRUE(router.ok()) << c.name;
    }
  }
}

TEST(OpenAIProvider, CallsWithoutAKeyFailBeforeSending) {
  const Error missing = Error::configuration("API key is required");
  auto openai = OpenAIProvider::create(config_with(std::nullopt));
  auto router = OpenRouterProvider::create(config_with(std::nullopt));
  auto preset = OpenAICompatibleProvider::with_config(config_with(std::nullopt, std::string(compatible_service("xai").url)), compatible_service("xai"));
  ASSERT_TRUE(openai.ok() && router.ok() && preset.ok());
  EXPECT_EQ(run((*openai)->complete(hello())).error(), missing);
  EXPECT_EQ(run((*openai)->complete_stream(hello())).error(), missing);
  EXPECT_EQ(run((*openai)->embed(EmbeddingRequest("text-embedding-3-small", "x"))).error(), missing);
  EXPECT_EQ(run((*router)->complete(hello())).error(), missing);
  EXPECT_EQ(run((*router)->complete_stream(hello())).error(), missing);
  EXPECT_EQ(run((*preset)->complete(hello())).error(), missing);
  EXPECT_EQ(run((*preset)->complete_stream(hello())).error(), missing);
  EXPECT_EQ(run((*openai)->count_tokens(TokenCountRequest("m", {}))).error(),
            Error::other("Token counting not supported by openai provider"));
}

TEST(OpenAICompatibleProvider, ServiceWithoutStreamingRefusesBeforeSending) {
  CompatibleService info = compatible_service("together");
  info.record.name = "batchonly";
  info.record.streaming = false;
  auto provider = OpenAICompatibleProvider::with_config(config_with(std::nullopt, "http://127.0.0.1:9/v1"), info);
  ASSERT_TRUE(provider.ok());
  EXPECT_EQ(run((*provider)->complete_stream(hello())).error(),
            Error::invalid_request("Provider batchonly does not support streaming"));
}

TEST(AzureConfig, FromEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<Error> error;
    std::string resource, deployment, key, version;
    std::optional<std::string> base_url;
  };
  const std::string v = std::string(kAzureDefaultApiVersion);
  const Case cases[] = {
      {"nothing set", {}, Error::configuration("AZURE_OPENAI_RESOURCE_NAME or AZURE_OPENAI_ENDPOINT required")},
      {"no deployment", {{"AZURE_OPENAI_RESOURCE_NAME", "r"}}, Error::configuration("AZURE_OPENAI_DEPLOYMENT_ID required")},
      {"no key", {{"AZURE_OPENAI_RESOURCE_NAME", "r"}, {"AZURE_OPENAI_DEPLOYMENT", "d"}},
       Error::configuration("AZURE_OPENAI_API_KEY required")},
      {"endpoint only",
       {{"AZURE_OPENAI_ENDPOINT", "https://myres.openai.azure.com/"}, {"AZURE_OPENAI_DEPLOYMENT", "gpt4o"},
        {"AZURE_OPENAI_API_KEY", "k"}},
       std::nullopt, "myres", "gpt4o", "k", v, "https://myres.openai.azure.com/"},
      {"both names: the resource variable names it, the endpoint still routes",
       {{"AZURE_OPENAI_RESOURCE_NAME", "named"}, {"AZURE_OPENAI_ENDPOINT", "https://https://other.example.com"},
        {"AZURE_OPENAI_DEPLOYMENT_ID", "first"}, {"AZURE_OPENAI_DEPLOYMENT", "second"}, {"AZURE_OPENAI_API_KEY", ""},
        {"AZURE_OPENAI_API_VERSION", "2024-06-01"}},
       std::nullopt, "named", "first", "", "2024-06-01", "https://https://other.example.com"},
      {"an endpoint without a dot, plain http keeps its scheme",
       {{"AZURE_OPENAI_ENDPOINT", "http://localhost:8080"}, {"AZURE_OPENAI_DEPLOYMENT", "d"}, {"AZURE_OPENAI_API_KEY", "k"}},
       std::nullopt, "http://localhost:8080", "d", "k", v, "http://localhost:8080"},
  };
  for (const Case& c : cases) {
    Result<AzureConfig> config = AzureConfig::from_env(env_of(c.env));
    if (c.error) {
      ASSERT_FALSE(config.ok()) << c.name;
      EXPECT_EQ(config.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(config.ok()) << c.name;
    EXPECT_EQ(config->resource_name, c.resource) << c.name;
    EXPECT_EQ(config->deployment_id, c.deployment) << c.name;
    EXPECT_EQ(config->api_key, c.key) << c.name;
    EXPECT_EQ(config->api_version, c.version) << c.name;
    EXPECT_EQ(config->base_url, c.base_url) << c.name;
    EXPECT_EQ(config->timeout, std::chrono::seconds(120)) << c.name;
  }
}

TEST(AzureProvider, DeploymentUrlEncodesWhatItInserts) {
  struct Case {
    AzureConfig config;
    const char* url;
  };
  auto with_base = [](std::string base, std::string deployment, std::string version) {
    AzureConfig config = AzureConfig::make("ignored", std::move(deployment), "k");
    config.base_url = std::move(base);
    config.api_version = std::move(version);
    return config;
  };
  const Case cases[] = {
      {AzureConfig::make("myres", "gpt-4o", "k"),
       "https://myres.openai.azure.com/openai/deployments/gpt-4o/chat/completions?api-version=2025-04-01-preview"},
      {with_base("https://myres.openai.azure.com///", "d", "v1"),
       "https://myres.openai.azure.com/openai/deployments/d/chat/completions?api-version=v1"},
      {with_base("https://gw.example/proxy/", "d", "v1"),
       "https://gw.example/proxy/openai/deployments/d/chat/completions?api-version=v1"},
      {with_base("https://gw.example", "../../admin?x=1#", "1&key=2"),
       "https://gw.example/openai/deployments/..%2F..%2Fadmin%3Fx%3D1%23/chat/completions?api-version=1%26key%3D2"},
      {with_base("https://gw.example", "..", "v"), "https://gw.example/openai/deployments/%2E%2E/chat/completions?api-version=v"},
      // The v1 API: no deployment in the path, no API version.
      {with_base("https://myres.openai.azure.com/openai/v1/", "gpt-5-mini", "2025-04-01-preview"),
       "https://myres.openai.azure.com/openai/v1/chat/completions"},
      {with_base("https://myres.openai.azure.com/openai/v1", "d", "v"),
       "https://myres.openai.azure.com/openai/v1/chat/completions"},
      {with_base("https://gw.example/openai/v10", "d", "v"),
       "https://gw.example/openai/v10/openai/deployments/d/chat/completions?api-version=v"},
  };
  for (const Case& c : cases) {
    auto provider = AzureProvider::create(c.config);
    ASSERT_TRUE(provider.ok()) << provider.error().to_string();
    EXPECT_EQ((*provider)->deployment_url(), c.url);
  }
}

TEST(AzureProvider, ConstructionChecks) {
  struct Case {
    const char* name;
    AzureConfig config;
    std::optional<Error> error;
  };
  AzureConfig http_base = AzureConfig::make("not a label", "d", "k");
  http_base.base_url = "http://127.0.0.1:8443";
  AzureConfig ftp_base = AzureConfig::make("r", "d", "k");
  ftp_base.base_url = "ftp://example.com";
  const Error bad_resource = Error::configuration("Invalid Azure resource name: it must be a single DNS label");
  const Case cases[] = {
      {"key with a tab is sent as is", AzureConfig::make("r", "d", "a\tb"), std::nullopt},
      {"empty key", AzureConfig::make("r", "d", ""), std::nullopt},
      {"key with a line feed", AzureConfig::make("r", "d", "k\n"), Error::configuration("Invalid API key format")},
      {"a resource name that would change the host", AzureConfig::make("evil.com/x", "d", "k"), bad_resource},
      {"a resource name with an at sign", AzureConfig::make("user@evil", "d", "k"), bad_resource},
      {"the resource name does not matter with a base URL", http_base, std::nullopt},
      {"a base URL of another scheme", ftp_base,
       Error::configuration("Invalid base URL: only http:// and https:// URLs are supported")},
  };
  for (const Case& c : cases) {
    auto provider = AzureProvider::create(c.config);
    if (c.error) {
      ASSERT_FALSE(provider.ok()) << c.name;
      EXPECT_EQ(provider.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(provider.ok()) << c.name;
    }
  }
}

TEST(OpenAIEmbeddings, RequestBodies) {
  struct Case {
    EmbeddingRequest request;
    const char* body;
  };
  EmbeddingRequest full = EmbeddingRequest::batch("text-embedding-ada-002", {"a", "b"});
  full.with_dimensions(256).with_encoding_format(EncodingFormat::Base64).with_input_type(EmbeddingInputType::Query);
  EmbeddingRequest as_float("text-embedding-3-small", "x");
  as_float.with_encoding_format(EncodingFormat::Float);
  const Case cases[] = {
      {EmbeddingRequest("text-embedding-3-small", "hello"), R"({"model":"text-embedding-3-small","input":"hello"})"},
      {EmbeddingRequest::batch("text-embedding-3-small", {"one"}), R"({"model":"text-embedding-3-small","input":["one"]})"},
      {full, R"({"model":"text-embedding-ada-002","input":["a","b"],"dimensions":256,"encoding_format":"base64"})"},
      {as_float, R"({"model":"text-embedding-3-small","input":"x","encoding_format":"float"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenAIProvider::embedding_request_body(c.request), c.body);
}

TEST(OpenAIEmbeddings, RepliesKeepTheirOrder) {
  auto reply = OpenAIProvider::decode_embedding_response(
      R"({"object":"list","model":"text-embedding-3-small","data":[)"
      R"({"object":"embedding","index":1,"embedding":[1,-2,0.5]},{"index":0,"embedding":[0.1]}],)"
      R"("usage":{"prompt_tokens":8,"total_tokens":8}})");
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->model, "text-embedding-3-small");
  ASSERT_EQ(reply->embeddings.size(), 2u);
  EXPECT_EQ(reply->embeddings[0].index, 1u);
  EXPECT_EQ(reply->embeddings[0].values, (std::vector<float>{1.0f, -2.0f, 0.5f}));
  EXPECT_EQ(reply->embeddings[1].values, (std::vector<float>{0.1f}));
  EXPECT_EQ(reply->usage, (EmbeddingUsage{8, 8}));

  for (const char* body : {R"({"model":"m","data":[]})", R"({"data":[],"usage":null})",
                           R"({"model":"m","data":[{"index":0,"embedding":null}],"usage":{"prompt_tokens":1,"total_tokens":1}})"}) {
    auto bad = OpenAIProvider::decode_embedding_response(body);
    ASSERT_FALSE(bad.ok()) << body;
    EXPECT_EQ(bad.error().kind(), ErrorKind::Json) << body;
  }
}

TEST(OpenAIEmbeddings, Base64RepliesCarryLittleEndianFloats) {
  // 1.0f = 00 00 80 3F, -2.0f = 00 00 00 C0, 0.5f = 00 00 00 3F, on the wire in that byte order.
  struct Case {
    const char* name;
    const char* embedding;
    std::optional<std::vector<float>> values;  // none: a JSON error
    const char* fault = "";
  };
  const Case cases[] = {
      {"three floats", "AACAPwAAAMAAAAA/", std::vector<float>{1.0f, -2.0f, 0.5f}},
      {"one float", "AACAPw==", std::vector<float>{1.0f}},
      {"no floats", "", std::vector<float>{}},
      {"a byte short of a float", "AACA", std::nullopt, "3 bytes are not a whole number of 32-bit floats"},
      {"missing padding", "AACAPw", std::nullopt, "Invalid base64 embedding in data[0]: "},
      {"line breaks", "AACA\\nPw==", std::nullopt, "Invalid base64 embedding in data[0]: "},
      {"URL-safe alphabet", "AAC_Pw==", std::nullopt, "Invalid base64 embedding in data[0]: "},
  };
  for (const Case& c : cases) {
    const std::string body = std::string(R"({"model":"m","data":[{"index":0,"embedding":")") + c.embedding +
                             R"("}],"usage":{"prompt_tokens":1,"total_tokens":1}})";
    auto reply = OpenAIProvider::decode_embedding_response(body);
    if (c.values) {
      ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error().to_string();
      ASSERT_EQ(reply->embeddings.size(), 1u) << c.name;
      EXPECT_EQ(reply->embeddings[0].values, *c.values) << c.name;
    } else {
      ASSERT_FALSE(reply.ok()) << c.name;
      EXPECT_EQ(reply.error().kind(), ErrorKind::Json) << c.name;
      EXPECT_FALSE(is_retryable(reply.error())) << c.name;
      EXPECT_NE(reply.error().message().find(c.fault), std::string::npos) << c.name << ": " << reply.error().message();
    }
  }
  // A bad entry anywhere fails the whole reply, naming its position.
  auto mixed = OpenAIProvider::decode_embedding_response(
      R"({"model":"m","data":[{"index":0,"embedding":[1]},{"index":1,"embedding":"!!!!"}],"usage":{"prompt_tokens":1,"total_tokens":1}})");
  ASSERT_FALSE(mixed.ok());
  EXPECT_NE(mixed.error().message().find("data[1]"), std::string::npos) << mixed.error().message();
}

TEST(OpenAIEmbeddings, IdentityAnswers) {
  auto provider = OpenAIProvider::create(config_with("k"));
  ASSERT_TRUE(provider.ok());
  const EmbeddingProvider& embeddings = **provider;
  EXPECT_EQ(embeddings.name(), "openai");
  EXPECT_EQ(embeddings.embedding_dimensions("text-embedding-3-large"), 3072u);
  EXPECT_EQ(embeddings.embedding_dimensions("TEXT-EMBEDDING-3-SMALL"), std::nullopt);
  EXPECT_FALSE(embeddings.supports_dimensions("text-embedding-ada-002"));
  EXPECT_EQ(embeddings.max_batch_size(), 2048u);
  EXPECT_EQ((*provider)->default_model(), "gpt-5.2");
  EXPECT_EQ((*provider)->supported_models()->size(), 17u);
}
