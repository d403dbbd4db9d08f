#include "client/registrations.hpp"

#include <string>

namespace vantor::py {

Error provider_unavailable(std::string_view name) {
  return Error::configuration(std::string(name) + " is not available in this build");
}

namespace {

// Null: a provider this build does not contain yet.
constexpr EnvRegistrationEntry kEnvironmentRegistrations[] = {
    {"anthropic", env_operation<&ClientBuilder::with_anthropic_from_env>},
    {"openai", env_operation<&ClientBuilder::with_openai_from_env>},
    {"azure", env_operation<&ClientBuilder::with_azure_from_env>},
    {"openrouter", env_operation<&ClientBuilder::with_openrouter_from_env>},
    {"google", nullptr},
    {"vertex", env_operation<&ClientBuilder::with_vertex_from_env>},
    {"bedrock", env_operation<&ClientBuilder::with_bedrock_from_env>},
    {"groq", nullptr},
    {"mistral", nullptr},
    {"cerebras", nullptr},
    {"sambanova", nullptr},
    {"fireworks", nullptr},
    {"deepseek", nullptr},
    {"xai", env_operation<&ClientBuilder::with_xai_from_env>},
    {"cohere", nullptr},
    {"ai21", nullptr},
    {"nvidia_nim", env_operation<&ClientBuilder::with_nvidia_from_env>},
    {"datarobot", nullptr},
    {"together", env_operation<&ClientBuilder::with_together_from_env>},
    {"perplexity", env_operation<&ClientBuilder::with_perplexity_from_env>},
    {"anyscale", env_operation<&ClientBuilder::with_anyscale_from_env>},
    {"deepinfra", env_operation<&ClientBuilder::with_deepinfra_from_env>},
    {"novita", env_operation<&ClientBuilder::with_novita_from_env>},
    {"hyperbolic", env_operation<&ClientBuilder::with_hyperbolic_from_env>},
    {"lambda", env_operation<&ClientBuilder::with_lambda_from_env>},
    {"friendli", env_operation<&ClientBuilder::with_friendli_from_env>},
    {"huggingface", nullptr},
    {"replicate", nullptr},
    {"baseten", nullptr},
    {"runpod", nullptr},
    {"cloudflare", nullptr},
    {"watsonx", nullptr},
    {"databricks", nullptr},
    {"baidu", nullptr},
    {"alibaba", nullptr},
    {"volcengine", env_operation<&ClientBuilder::with_volcengine_from_env>},
    {"maritaca", nullptr},
    {"lighton", env_operation<&ClientBuilder::with_lighton_from_env>},
    {"voyage", nullptr},
    {"jina", nullptr},
    {"stability", nullptr},
};

static_assert(std::size(kEnvironmentRegistrations) == 41);

}  // namespace

std::span<const EnvRegistrationEntry> environment_registrations() { return kEnvironmentRegistrations; }

ClientBuilder register_all_from_env(ClientBuilder builder) {
  for (const EnvRegistrationEntry& entry : kEnvironmentRegistrations) {
    if (entry.registration != nullptr) builder = entry.registration(std::move(builder));
  }
  return builder;
}

}  // namespace vantor::py
