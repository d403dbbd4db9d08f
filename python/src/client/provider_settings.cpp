#include "client/provider_settings.hpp"

#include <utility>

#include "client/registrations.hpp"
#include "glue/glue.hpp"
#include "interfaces/provider_config.hpp"
#include "providers/chat/azure.hpp"

namespace vantor::py {

// ---- the settings record

namespace {

using SettingsField = std::optional<std::string> ProviderSettings::*;

struct FieldName {
  const char* key;
  SettingsField field;
};

constexpr FieldName kFields[] = {
    {"api_key", &ProviderSettings::api_key},         {"secret_key", &ProviderSettings::secret_key},
    {"base_url", &ProviderSettings::base_url},       {"endpoint", &ProviderSettings::endpoint},
    {"deployment", &ProviderSettings::deployment},   {"region", &ProviderSettings::region},
    {"project", &ProviderSettings::project},         {"location", &ProviderSettings::location},
    {"account_id", &ProviderSettings::account_id},   {"api_token", &ProviderSettings::api_token},
    {"access_token", &ProviderSettings::access_token}, {"host", &ProviderSettings::host},
    {"token", &ProviderSettings::token},             {"endpoint_id", &ProviderSettings::endpoint_id},
    {"model_id", &ProviderSettings::model_id},
};

}  // namespace

ProviderSettings ProviderSettings::from_dict(PyObject* settings) {
  ProviderSettings record;
  for (const FieldName& entry : kFields) {
    glue::Ref key = glue::to_python(entry.key);
    PyObject* value = PyDict_GetItemWithError(settings, key.get());  // borrowed
    if (value == nullptr) {
      if (PyErr_Occurred() != nullptr) throw glue::PythonErrorSet{};
      continue;
    }
    if (PyUnicode_Check(value)) record.*entry.field = std::string(glue::utf8_view(value));
  }
  return record;
}

// ---- the environment overlay

EnvironmentOverlay::EnvironmentOverlay() : values_(std::make_shared<std::map<std::string, std::string, std::less<>>>()) {}

void EnvironmentOverlay::set(std::string name, std::string value) { (*values_)[std::move(name)] = std::move(value); }

EnvLookup EnvironmentOverlay::lookup() const {
  return [values = values_](std::string_view name) -> std::optional<std::string> {
    if (auto found = values->find(name); found != values->end()) return found->second;
    return read_env_text(name);
  };
}

// ---- configuration by name

namespace {

// What one entry's configuration works with.
struct Entry {
  std::string_view name;  // canonical
  ProviderSettings settings;
  EnvironmentOverlay& environment;
};

using Configure = ClientBuilder (*)(ClientBuilder builder, Entry& entry);

[[noreturn]] void refuse(const std::string& message) { glue::raise(PyExc_ValueError, message); }

// The value of a required key, or ValueError "<name> requires '<key>'".
std::string require(const Entry& entry, const std::optional<std::string>& value, std::string_view key) {
  if (!value) refuse(std::string(entry.name) + " requires '" + std::string(key) + "'");
  return *value;
}

// The first of two keys that is present, or ValueError "<name> requires '<a>' or '<b>'".
std::string require_either(const Entry& entry, const std::optional<std::string>& first, std::string_view first_key,
                           const std::optional<std::string>& second, std::string_view second_key) {
  if (first) return *first;
  if (second) return *second;
  refuse(std::string(entry.name) + " requires '" + std::string(first_key) + "' or '" + std::string(second_key) + "'");
}

// The builder, or its refusal as ValueError with the error's display text.
ClientBuilder registered(Result<ClientBuilder> result) {
  if (!result) refuse(result.error().to_string());
  return std::move(result).value();
}

[[noreturn]] void refuse_unavailable(const Entry& entry) { refuse(provider_unavailable(entry.name).to_string()); }

// Providers configured by their API key alone. A null registration: not in this build.
template <KeyRegistration Register>
ClientBuilder api_key_only(ClientBuilder builder, Entry& entry) {
  std::string key = require(entry, entry.settings.api_key, "api_key");
  if constexpr (Register == nullptr) {
    refuse_unavailable(entry);
  } else {
    return registered(Register(std::move(builder), std::move(key)));
  }
}

// A base URL, when given, is where the key and every request go instead of the service's host.
ClientBuilder configure_openai(ClientBuilder builder, Entry& entry) {
  std::string key = require(entry, entry.settings.api_key, "api_key");
  return registered(std::move(builder).with_openai(std::move(key), std::move(entry.settings.base_url)));
}

ClientBuilder configure_azure(ClientBuilder builder, Entry& entry) {
  ProviderSettings& s = entry.settings;
  std::string api_key = require(entry, s.api_key, "api_key");
  std::string deployment = require(entry, s.deployment, "deployment");
  std::string endpoint = require_either(entry, s.endpoint, "endpoint", s.base_url, "base_url");
  // The resource name fills its field only: the endpoint, as given, is where requests go.
  std::string_view host = endpoint;
  while (host.starts_with("https://")) host.remove_prefix(std::string_view("https://").size());
  std::string resource(host.substr(0, host.find('.')));
  AzureConfig config = AzureConfig::make(std::move(resource), std::move(deployment), std::move(api_key));
  config.base_url = std::move(endpoint);
  return registered(std::move(builder).with_azure(std::move(config)));
}

ClientBuilder configure_bedrock(ClientBuilder builder, Entry& entry) {
  return std::move(builder).with_bedrock(entry.settings.region.value_or("us-east-1"));
}

ClientBuilder configure_vertex(ClientBuilder builder, Entry& entry) {
  ProviderSettings& s = entry.settings;
  if (!s.project) {
    refuse("vertex requires 'project'. Also set GOOGLE_APPLICATION_CREDENTIALS or run 'gcloud auth "
           "application-default login'");
  }
  std::string project = *s.project;
  std::string location = s.location ? *s.location : s.region.value_or("us-central1");
  // Handed to the provider at build time through the builder's environment, never written to the
  // process environment; with several vertex entries the last one's values serve.
  entry.environment.set("GOOGLE_CLOUD_PROJECT", std::move(project));
  entry.environment.set("GOOGLE_CLOUD_LOCATION", std::move(location));
  return std::move(builder).with_vertex_from_env();
}

ClientBuilder configure_runpod(ClientBuilder /*builder*/, Entry& entry) {
  require(entry, entry.settings.endpoint_id, "endpoint_id");
  require(entry, entry.settings.api_key, "api_key");
  refuse_unavailable(entry);
}

ClientBuilder configure_cloudflare(ClientBuilder /*builder*/, Entry& entry) {
  require(entry, entry.settings.account_id, "account_id");
  require_either(entry, entry.settings.api_token, "api_token", entry.settings.api_key, "api_key");
  refuse_unavailable(entry);
}

ClientBuilder configure_watsonx(ClientBuilder /*builder*/, Entry& entry) {
  require(entry, entry.settings.api_key, "api_key");
  require(entry, entry.settings.project, "project");
  refuse_unavailable(entry);
}

ClientBuilder configure_databricks(ClientBuilder /*builder*/, Entry& entry) {
  require(entry, entry.settings.host, "host");
  require_either(entry, entry.settings.token, "token", entry.settings.api_key, "api_key");
  refuse_unavailable(entry);
}

ClientBuilder configure_baidu(ClientBuilder /*builder*/, Entry& entry) {
  require(entry, entry.settings.api_key, "api_key");
  require(entry, entry.settings.secret_key, "secret_key");
  refuse_unavailable(entry);
}

ClientBuilder configure_ollama(ClientBuilder builder, Entry& entry) {
  // A local server takes no key: one given here is not sent anywhere.
  std::string base_url = entry.settings.base_url.value_or(std::string(kOllamaDefaultBaseUrl));
  return registered(std::move(builder).with_openai_compatible("ollama", std::move(base_url), std::nullopt));
}

ClientBuilder configure_openai_compatible(ClientBuilder builder, Entry& entry) {
  std::string base_url = require(entry, entry.settings.base_url, "base_url");
  std::string name = entry.settings.model_id.value_or("custom");
  return registered(std::move(builder).with_openai_compatible(std::move(name), std::move(base_url),
                                                                std::move(entry.settings.api_key)));
}

struct NamedProvider {
  std::string_view name;
  Configure configure;
};

// Every accepted provider, in the order the unknown-name message lists them.
constexpr NamedProvider kProviders[] = {
    {"anthropic", api_key_only<key_operation<&ClientBuilder::with_anthropic>>},
    {"openai", configure_openai},
    {"azure", configure_azure},
    {"bedrock", configure_bedrock},
    {"google", api_key_only<nullptr>},
    {"vertex", configure_vertex},
    {"groq", api_key_only<nullptr>},
    {"mistral", api_key_only<nullptr>},
    {"cerebras", api_key_only<nullptr>},
    {"sambanova", api_key_only<nullptr>},
    {"fireworks", api_key_only<nullptr>},
    {"deepseek", api_key_only<nullptr>},
    {"cohere", api_key_only<nullptr>},
    {"ai21", api_key_only<nullptr>},
    {"together", api_key_only<key_operation<&ClientBuilder::with_together>>},
    {"perplexity", api_key_only<key_operation<&ClientBuilder::with_perplexity>>},
    {"anyscale", api_key_only<key_operation<&ClientBuilder::with_anyscale>>},
    {"deepinfra", api_key_only<key_operation<&ClientBuilder::with_deepinfra>>},
    {"novita", api_key_only<key_operation<&ClientBuilder::with_novita>>},
    {"hyperbolic", api_key_only<key_operation<&ClientBuilder::with_hyperbolic>>},
    {"huggingface", api_key_only<nullptr>},
    {"replicate", api_key_only<nullptr>},
    {"baseten", api_key_only<nullptr>},
    {"runpod", configure_runpod},
    {"cloudflare", configure_cloudflare},
    {"watsonx", configure_watsonx},
    {"databricks", configure_databricks},
    {"ollama", configure_ollama},
    {"openrouter", api_key_only<key_operation<&ClientBuilder::with_openrouter>>},
    {"xai", api_key_only<key_operation<&ClientBuilder::with_xai>>},
    {"nvidia_nim", api_key_only<key_operation<&ClientBuilder::with_nvidia>>},
    {"lambda", api_key_only<key_operation<&ClientBuilder::with_lambda>>},
    {"friendli", api_key_only<key_operation<&ClientBuilder::with_friendli>>},
    {"baidu", configure_baidu},
    {"alibaba", api_key_only<nullptr>},
    {"volcengine", api_key_only<key_operation<&ClientBuilder::with_volcengine>>},
    {"maritaca", api_key_only<nullptr>},
    {"lighton", api_key_only<key_operation<&ClientBuilder::with_lighton>>},
    {"voyage", api_key_only<nullptr>},
    {"jina", api_key_only<nullptr>},
    {"stability", api_key_only<nullptr>},
    {"openai_compatible", configure_openai_compatible},
};
static_assert(std::size(kProviders) == 42);

struct Alias {
  std::string_view alias;
  std::string_view name;
};

constexpr Alias kAliases[] = {
    {"hf", "huggingface"},  {"grok", "xai"},         {"qwen", "alibaba"},
    {"ernie", "baidu"},     {"gemini", "google"},    {"vertex_ai", "vertex"},
    {"nim", "nvidia_nim"},  {"nvidia", "nvidia_nim"}, {"azure_openai", "azure"},
};

const NamedProvider* find_provider(std::string_view lowered) {
  for (const Alias& alias : kAliases) {
    if (alias.alias == lowered) {
      lowered = alias.name;
      break;
    }
  }
  for (const NamedProvider& provider : kProviders) {
    if (provider.name == lowered) return &provider;
  }
  return nullptr;
}

std::string supported_names() {
  std::string names;
  for (const NamedProvider& provider : kProviders) {
    if (!names.empty()) names += ", ";
    names += provider.name;
  }
  return names;
}

// The key in lower case by the interpreter's Unicode mapping.
std::string lower_case(std::string_view key) {
  glue::Ref text = glue::to_python(key);
  glue::Ref lowered = glue::call_method(text.get(), "lower");
  return std::string(glue::utf8_view(lowered.get()));
}

}  // namespace

ClientBuilder add_provider_from_config(ClientBuilder builder, std::string_view key, ProviderSettings settings,
                                       EnvironmentOverlay& environment) {
  const NamedProvider* provider = find_provider(lower_case(key));
  if (provider == nullptr) {
    refuse("Unknown provider: '" + std::string(key) + "'. Supported providers: " + supported_names());
  }
  Entry entry{provider->name, std::move(settings), environment};
  return provider->configure(std::move(builder), entry);
}

}  // namespace vantor::py
