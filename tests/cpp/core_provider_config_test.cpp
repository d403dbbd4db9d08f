#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "interfaces/provider_config.hpp"
#include "interfaces/request_headers.hpp"
#include "providers/engine_options.hpp"

using namespace vantor;

namespace {

// Sets a variable for one test and restores the previous state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

constexpr const char* kVariable = "VANTOR_CORE_TEST_API_KEY";

}  // namespace

TEST(CoreProviderConfig, Defaults) {
  const ProviderConfig config = ProviderConfig::defaults();
  EXPECT_FALSE(config.api_key || config.base_url || config.organization);
  EXPECT_EQ(config.timeout, std::chrono::seconds(120));
  EXPECT_TRUE(config.custom_headers.empty());
}

TEST(CoreProviderConfig, FromEnvReadsTheKeyAsText) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", ""},  // set but empty is a present, empty key
      {"sk-123", "sk-123"},
      {"cl\xc3\xa9", "cl\xc3\xa9"},
      {"bad\xff", std::nullopt},      // not UTF-8
      {"\xed\xa0\x80", std::nullopt},  // an encoded surrogate
      {"\xc0\xaf", std::nullopt},      // an overlong form
  };
  for (const Case& c : cases) {
    ScopedEnv env(kVariable, c.value);
    const ProviderConfig config = ProviderConfig::from_env(kVariable);
    EXPECT_EQ(config.api_key, c.key) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(config.timeout, std::chrono::seconds(120));
  }
}

// The default headers of the usual bearer-key JSON provider under `policy`.
Result<http::HttpHeaders> engine_headers(const ProviderConfig& config, const providers::HeaderPolicy& policy) {
  Result<providers::Engine::Options> options = providers::engine_options(config, policy, nullptr);
  if (!options) return std::move(options).error();
  return std::move(options->headers);
}

TEST(CoreRequestHeaders, BearerHeadersAndTheirFailures) {
  struct Case {
    const char* label;
    std::optional<std::string> key;
    std::unordered_map<std::string, std::string> custom;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"no key", std::nullopt, {}, std::nullopt},
      {"key from a file", "sk-abc\n", {}, "Provider configuration error: Invalid API key format"},
      {"carriage return", "sk-abc\r", {}, "Provider configuration error: Invalid API key format"},
      {"delete byte", "sk\x7f", {}, "Provider configuration error: Invalid API key format"},
      {"tab and non-ASCII pass", "sk\t\xc3\xa9", {}, std::nullopt},
      {"custom value may hold high bytes", std::nullopt, {{"X-Name", "Jos\xc3\xa9\t1"}}, std::nullopt},
      {"empty name", std::nullopt, {{"", "v"}}, "Provider configuration error: Invalid header name: "},
      {"name with space", std::nullopt, {{"X Bad", "v"}}, "Provider configuration error: Invalid header name: X Bad"},
      {"non-ASCII name", std::nullopt, {{"X-Caf\xc3\xa9", "v"}},
       "Provider configuration error: Invalid header name: X-Caf\xc3\xa9"},
      {"value with line feed", std::nullopt, {{"X-Trace", "a\nb"}},
       "Provider configuration error: Invalid header value for X-Trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProviderConfig config;
    config.api_key = c.key;
    config.custom_headers = c.custom;
    const Result<http::HttpHeaders> headers = engine_headers(config, {.honour_custom_headers = true});
    if (c.error) {
      ASSERT_FALSE(headers.ok());
      EXPECT_EQ(headers.error().kind(), ErrorKind::Configuration);
      EXPECT_EQ(headers.error().to_string(), *c.error);
      continue;
    }
    ASSERT_TRUE(headers.ok());
    EXPECT_EQ(headers->get("content-type"), "application/json");
    if (c.key) {
      EXPECT_EQ(headers->get("Authorization"), "Bearer " + *c.key);
    } else {
      EXPECT_FALSE(headers->contains("Authorization"));
    }
  }
}

TEST(CoreRequestHeaders, ErrorsNeverShowTheValue) {
  ProviderConfig config;
  config.custom_headers = {{"X-Secret", "sk-live-123\n"}};
  const auto headers = engine_headers(config, {.honour_custom_headers = true});
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error().to_string().find("sk-live"), std::string::npos);
}

TEST(CoreRequestHeaders, CustomHeadersReplaceFixedOnesWhateverTheCase) {
  ProviderConfig config;
  config.api_key = "sk-abc";
  config.custom_headers = {{"content-type", "text/plain"}, {"AUTHORIZATION", "Token t"}, {"X-Extra", "1"}};
  const auto headers = engine_headers(config, {.honour_custom_headers = true});
  ASSERT_TRUE(headers.ok());
  EXPECT_EQ(headers->size(), 3u);
  EXPECT_EQ(headers->get("Content-Type"), "text/plain");
  EXPECT_EQ(headers->get("authorization"), "Token t");
  // Custom names are sent folded to lower case.
  bool found = false;
  for (const auto& [name, value] : headers->entries()) found |= name == "x-extra" && value == "1";
  EXPECT_TRUE(found);

  // Constructors that do not honour custom headers ignore even invalid ones.
  config.custom_headers = {{"bad name", "x"}};
  const auto plain = engine_headers(config, {});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->size(), 2u);
}

TEST(CoreRequestHeaders, CheckedFixedHeaderUsesItsOwnMessage) {
  http::HttpHeaders headers;
  const Result<void> added = add_checked_header(headers, "OpenAI-Organization", "org\n", "Invalid organization ID");
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().to_string(), "Provider configuration error: Invalid organization ID");
  EXPECT_EQ(headers.size(), 0u);
}
