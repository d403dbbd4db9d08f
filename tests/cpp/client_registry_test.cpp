// The registry table: every row reachable by its names, configured the same way through explicit
// settings and through its environment variables, and consistent with the provider it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "client/builder.hpp"
#include "client/registry.hpp"
#include "models/catalog.hpp"
#include "test_environment.hpp"

namespace vantor {
namespace {

using vantor::testing::env_of;

// Settings that meet every requirement of a row, with values any provider accepts.
ProviderSettings satisfying(const ProviderRow& row) {
  ProviderSettings settings;
  for (const Requirement& requirement : row.required) {
    settings[requirement.key] = requirement.key == SettingKey::BaseUrl || requirement.key == SettingKey::Endpoint
                                    ? "https://example-resource.openai.azure.com"
                                    : "value";
  }
  if (row.name == "azure") settings[SettingKey::Endpoint] = "https://myres.openai.azure.com";
  return settings;
}

// Every environment variable of a row, set.
EnvLookup full_environment(const ProviderRow& row) {
  std::map<std::string, std::string> values;
  for (const EnvSetting& setting : row.environment) {
    const bool address = setting.key == SettingKey::BaseUrl || setting.key == SettingKey::Host;
    // A region both services that take one have (AWS, Alibaba).
    const char* value = address ? "https://value.example" : setting.key == SettingKey::Region ? "us-east-1" : "value";
    for (std::string_view variable : setting.variables) values.emplace(variable, value);
  }
  if (row.name == "azure") {
    values = {{"AZURE_OPENAI_ENDPOINT", "https://myres.openai.azure.com"},
              {"AZURE_OPENAI_DEPLOYMENT", "gpt-4o"},
              {"AZURE_OPENAI_API_KEY", "k"}};
  }
  return env_of(std::move(values));
}

TEST(Registry, EveryNameAndAliasFindsItsRow) {
  std::set<std::string_view> seen;
  for (const ProviderRow& row : registry::rows()) {
    EXPECT_EQ(registry::find(row.name), &row) << row.name;
    EXPECT_TRUE(seen.insert(row.name).second) << "listed twice: " << row.name;
    for (std::string_view alias : row.aliases) {
      EXPECT_EQ(registry::find(alias), &row) << alias;
      EXPECT_TRUE(seen.insert(alias).second) << "an alias that is also another name: " << alias;
    }
  }
  EXPECT_EQ(registry::find("no-such-provider"), nullptr);
}

TEST(Registry, TheEnvironmentOrderListsEveryEnvironmentRowOnce) {
  std::set<std::string_view> ordered;
  for (const ProviderRow* row : registry::environment_order()) {
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->in_environment) << row->name;
    EXPECT_TRUE(ordered.insert(row->name).second) << row->name;
  }
  for (const ProviderRow& row : registry::rows()) EXPECT_EQ(ordered.contains(row.name), row.in_environment) << row.name;
}

TEST(Registry, ExplicitAndEnvironmentRegistrationsMakeTheSameProvider) {
  for (const ProviderRow& row : registry::rows()) {
    SCOPED_TRACE(std::string(row.name));
    const bool available = row.make != nullptr || row.make_from_env != nullptr;
    Result<ClientBuilder> explicit_builder = ClientBuilder(env_of({})).with(row.name, satisfying(row));
    ClientBuilder from_env = ClientBuilder(full_environment(row)).with_from_env(row.name);
    if (row.deferred) {
      ASSERT_TRUE(explicit_builder.ok());
      EXPECT_EQ(explicit_builder->deferred().size(), 1u);
      EXPECT_EQ(from_env.deferred().size(), row.in_environment ? 1u : 0u);
      continue;
    }
    if (!available) {
      ASSERT_FALSE(explicit_builder.ok());
      EXPECT_EQ(explicit_builder.error(), registry::provider_unavailable(row.name));
      EXPECT_TRUE(from_env.maps().chat.empty());
      continue;
    }
    if (row.name == "lighton" || row.name == "anyscale") {  // closed to the public: refused both ways
      EXPECT_FALSE(explicit_builder.ok());
      EXPECT_TRUE(from_env.maps().chat.empty());
      continue;
    }
    ASSERT_TRUE(explicit_builder.ok()) << explicit_builder.error().to_string();
    const std::string registered = row.name == "openai_compatible" ? "custom" : std::string(row.name);
    ASSERT_TRUE(explicit_builder->maps().chat.contains(registered));
    EXPECT_EQ(explicit_builder->maps().embedding.contains(registered), row.embeds);
    EXPECT_EQ(explicit_builder->default_provider(), registered);
    if (!row.in_environment) continue;
    const std::string name(row.name);
    ASSERT_TRUE(from_env.maps().chat.contains(name));
    EXPECT_EQ(from_env.maps().embedding.contains(name), row.embeds);
    EXPECT_EQ(from_env.maps().chat.at(name)->name(), explicit_builder->maps().chat.at(registered)->name());
  }
}

// Each provider a row makes calls itself by the row's name (NVIDIA's by its own, a custom endpoint by
// the name it is given), no two alike, and lists its default model among its models, each once.
TEST(Registry, MadeProvidersAreNamedUniquelyAndListTheirDefaultModel) {
  std::set<std::string> names;
  for (const ProviderRow& row : registry::rows()) {
    SCOPED_TRACE(std::string(row.name));
    Result<MadeProvider> made = registry::make(row, satisfying(row), env_of({}));
    if (!made) continue;  // not in this build, or closed to the public
    const ChatProvider& provider = *made->chat;
    const std::string expected = row.name == "nvidia_nim" ? "nvidia" : made->registered_name.value_or(std::string(row.name));
    EXPECT_EQ(provider.name(), expected);
    EXPECT_TRUE(names.insert(std::string(provider.name())).second);
    if (const std::optional<ModelList> models = provider.supported_models()) {
      EXPECT_EQ(std::set<std::string_view>(models->begin(), models->end()).size(), models->size());
      if (const std::optional<std::string_view> model = provider.default_model()) {
        EXPECT_NE(std::find(models->begin(), models->end(), *model), models->end());
      }
    }
  }
  EXPECT_EQ(names.size(), 40u);
}

// "YYYY-MM-DD" six months on (the day kept: only compared as text).
std::string six_months_after(std::string_view date) {
  int year = std::stoi(std::string(date.substr(0, 4)));
  int month = std::stoi(std::string(date.substr(5, 2))) + 6;
  if (month > 12) month -= 12, ++year;
  char text[11];
  std::snprintf(text, sizeof text, "%04d-%02d-%.2s", year, month, date.substr(8, 2).data());
  return text;
}

// A provider's default model is what a request without one asks: where the catalog has a row for
// it, the model is served and stays so for at least half a year after the catalog was made (a
// retired row fails, and so does one whose retirement is announced sooner).
TEST(Registry, DefaultModelsTheCatalogKnowsAreServedForMonths) {
  const std::string_view text = models::catalog_text();
  const std::size_t generated = text.find("# Generated: ");
  ASSERT_NE(generated, std::string_view::npos);
  const std::string horizon = six_months_after(text.substr(generated + 13, 10));
  for (const ProviderRow& row : registry::rows()) {
    Result<MadeProvider> made = registry::make(row, satisfying(row), env_of({}));
    if (!made) continue;
    const std::optional<std::string_view> model = made->chat->default_model();
    if (!model) continue;
    const std::string id = std::string(row.name) + "/" + std::string(*model);
    const models::ModelInfo* info = models::get_model_info(id);
    if (!info) continue;
    SCOPED_TRACE(id + ": " + info->description);
    EXPECT_NE(info->status, models::ModelStatus::Deprecated);
    if (info->status == models::ModelStatus::Legacy) {
      const std::size_t retires = info->description.find("retires ");
      ASSERT_NE(retires, std::string::npos);
      EXPECT_GE(info->description.substr(retires + 8, 10), horizon);
    }
  }
}

TEST(Registry, RequirementsAreCheckedInOrderWithTheirTexts) {
  struct Case {
    std::string_view name;
    std::map<SettingKey, std::string> given;
    std::optional<std::string> missing;
  };
  const Case cases[] = {
      {"openai", {}, "openai requires 'api_key'"},
      {"azure", {}, "azure requires 'api_key'"},
      {"azure", {{SettingKey::ApiKey, "k"}, {SettingKey::Deployment, "d"}}, "azure requires 'endpoint' or 'base_url'"},
      {"azure", {{SettingKey::ApiKey, "k"}, {SettingKey::Deployment, "d"}, {SettingKey::BaseUrl, "u"}}, std::nullopt},
      {"cloudflare", {{SettingKey::AccountId, "a"}}, "cloudflare requires 'api_token' or 'api_key'"},
      {"vertex", {},
       "vertex requires 'project'. Also set GOOGLE_APPLICATION_CREDENTIALS or run 'gcloud auth application-default login'"},
      {"bedrock", {}, std::nullopt},
      {"ollama", {}, std::nullopt},
      {"openai", {{SettingKey::ApiKey, ""}}, std::nullopt},  // present though empty
  };
  for (const Case& c : cases) {
    ProviderSettings settings;
    for (const auto& [key, value] : c.given) settings[key] = value;
    EXPECT_EQ(registry::missing_requirement(*registry::find(c.name), settings), c.missing) << c.name;
  }
}

TEST(Registry, EnvironmentSettingsTakeTheFirstSetVariableAndNeedTheRequiredOnes) {
  const ProviderRow& cohere = *registry::find("cohere");
  auto settings = registry::settings_from_env(cohere, env_of({{"CO_API_KEY", "second"}}));
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)[SettingKey::ApiKey], "second");
  settings = registry::settings_from_env(cohere, env_of({{"CO_API_KEY", "second"}, {"COHERE_API_KEY", "first"}}));
  EXPECT_EQ((*settings)[SettingKey::ApiKey], "first");

  const ProviderRow& runpod = *registry::find("runpod");
  EXPECT_FALSE(registry::settings_from_env(runpod, env_of({{"RUNPOD_API_KEY", "k"}})));
  settings = registry::settings_from_env(runpod, env_of({{"RUNPOD_ENDPOINT_ID", "e"}}));
  ASSERT_TRUE(settings);
  EXPECT_FALSE((*settings)[SettingKey::ApiKey]);
}

TEST(Registry, TheSupportedNamesAreTheDictionaryRowsInOrder) {
  EXPECT_EQ(registry::supported_names(),
            "anthropic, openai, azure, bedrock, google, vertex, groq, mistral, cerebras, sambanova, fireworks, "
            "deepseek, cohere, ai21, together, perplexity, deepinfra, novita, hyperbolic, huggingface, "
            "replicate, baseten, runpod, cloudflare, watsonx, databricks, ollama, openrouter, xai, nvidia_nim, "
            "lambda, friendli, baidu, alibaba, volcengine, maritaca, voyage, jina, stability, "
            "openai_compatible");
}

}  // namespace
}  // namespace vantor
