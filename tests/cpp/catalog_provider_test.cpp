// The provider enumeration: prefixes, canonical names and the credential check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/provider.hpp"

namespace vantor::models {
namespace {

TEST(CatalogProvider, FromPrefix) {
  const std::vector<std::pair<std::string, Provider>> cases{
      {"HF", Provider::HuggingFace},         {"hf", Provider::HuggingFace},
      {"HuggingFace", Provider::HuggingFace}, {"LM-Studio", Provider::LMStudio},
      {"lm_studio", Provider::LMStudio},     {"play_ht", Provider::PlayHT},
      {"play.ht", Provider::PlayHT},         {"text_generation_inference", Provider::Tgi},
      {"azure", Provider::AzureOpenAI},      {"vertex", Provider::VertexAI},
      {"vertex_ai", Provider::VertexAI},     {"together", Provider::TogetherAI},
      {"qwen", Provider::Alibaba},           {"grok", Provider::Xai},
      {"x-ai", Provider::Xai},               {"lg", Provider::LGExaone},
      {"did", Provider::DId},                {"sea-lion", Provider::SeaLion},
      {"sealion", Provider::SeaLion},        {"OPENAI", Provider::OpenAI},
      {"\xE2\x84\xAA" "akao", Provider::Kakao},  // KELVIN SIGN lower-cases to "k"
      {"custom", Provider::Custom},          {"", Provider::Custom},
      {"aws", Provider::Custom},             {"azure_openai", Provider::Custom},
      {"sea_lion", Provider::Custom},        {"openai ", Provider::Custom},
      {" openai", Provider::Custom},         {"vertexai", Provider::Custom},
      {"\xC3\x96llama", Provider::Custom},   {"op\xFF" "enai", Provider::Custom},
      {"text_generation_inferences", Provider::Custom},
  };
  for (const auto& [prefix, provider] : cases) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(provider_from_prefix(prefix), provider);
  }
}

TEST(CatalogProvider, TableIsConsistent) {
  // Every accepted prefix names exactly one provider, and names the one that lists it.
  std::map<std::string_view, Provider> owner;
  for (const ProviderSpec& spec : all_providers()) {
    std::vector<std::string_view> prefixes;
    if (spec.value != Provider::Custom) prefixes.push_back(spec.canonical);
    for (std::string_view more : spec.more_prefixes) {
      if (!more.empty()) prefixes.push_back(more);
    }
    for (std::string_view prefix : prefixes) {
      SCOPED_TRACE(std::string(prefix));
      EXPECT_TRUE(owner.emplace(prefix, spec.value).second) << "listed twice";
      EXPECT_EQ(provider_from_prefix(prefix), spec.value);
    }
  }
  EXPECT_EQ(owner.size(), 225U);
  EXPECT_EQ(static_cast<int>(Provider::Custom), 123);
  EXPECT_EQ(canonical_name(Provider::SeaLion), "sea-lion");
  EXPECT_EQ(canonical_name(Provider::BlackForestLabs), "bfl");
  EXPECT_EQ(provider_name(Provider::SoftBankSarashina), "SoftBankSarashina");
  EXPECT_EQ(api_key_env_var(Provider::Bedrock), std::optional<std::string_view>("AWS_ACCESS_KEY_ID"));
  EXPECT_EQ(api_key_env_var(Provider::Maritaca), std::optional<std::string_view>("MARITALK_API_KEY"));
  EXPECT_EQ(api_key_env_var(Provider::Ollama), std::nullopt);
  int without_variable = 0;
  for (const ProviderSpec& spec : all_providers()) without_variable += spec.env_var.empty() ? 1 : 0;
  EXPECT_EQ(without_variable, 12);
}

// Sets (or, with no value, removes) environment variables for one test and restores them.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(CatalogProvider, HasCredentials) {
  using V = std::optional<std::string>;
  const V unset;
  struct Case {
    const char* what;
    Provider provider;
    V key, second;  // the provider's own variable, and its second one where it has one
    bool expected;
  };
  const std::vector<Case> cases{
      {"set", Provider::Anthropic, "sk-x", unset, true},
      {"set to the empty text", Provider::Anthropic, "", unset, true},
      {"absent", Provider::Anthropic, unset, unset, false},
      {"not valid UTF-8", Provider::Anthropic, "\xFF\xFE", unset, false},
      {"a key of any form counts", Provider::Anthropic, " not a key ", unset, true},
      {"Bedrock by access key", Provider::Bedrock, "AKIA", unset, true},
      {"Bedrock by profile alone", Provider::Bedrock, unset, "default", true},
      {"Bedrock with neither", Provider::Bedrock, unset, unset, false},
      {"Google by GEMINI_API_KEY alone", Provider::Google, unset, "AIza", true},
      {"Google with neither", Provider::Google, unset, unset, false},
      {"Azure reads AZURE_API_KEY", Provider::AzureOpenAI, "k", unset, true},
      {"Vertex reads GOOGLE_APPLICATION_CREDENTIALS", Provider::VertexAI, "/f.json", unset, true},
      {"Maritaca reads MARITALK_API_KEY", Provider::Maritaca, "k", unset, true},
      {"Ollama needs nothing", Provider::Ollama, unset, unset, true},
      {"Custom needs nothing", Provider::Custom, unset, unset, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string variable(api_key_env_var(c.provider).value_or("VANTOR_UNUSED_TEST_VAR"));
    // Restored in reverse order, so the provider's variable may repeat one named before it.
    const ScopedEnv env{{"AWS_PROFILE", c.provider == Provider::Bedrock ? c.second : unset},
                        {"GEMINI_API_KEY", c.provider == Provider::Google ? c.second : unset},
                        {variable.c_str(), c.key}};
    EXPECT_EQ(has_credentials(c.provider), c.expected);
  }
}

TEST(CatalogProvider, CredentialsReadAtEachCall) {
  {
    const ScopedEnv env{{"GROQ_API_KEY", std::nullopt}};
    EXPECT_FALSE(has_credentials(Provider::Groq));
  }
  const ScopedEnv env{{"GROQ_API_KEY", "gsk"}};
  EXPECT_TRUE(has_credentials(Provider::Groq));
}

}  // namespace
}  // namespace vantor::models
