// The built-in OpenAI-compatible services: constant records, made on first use.
#include "providers/chat/openai_compatible.hpp"

namespace vantor::presets {
namespace {

ProviderInfo preset(std::string name, std::optional<std::string> default_model, std::string base_url,
                    std::string env_var, bool tools, bool vision) {
  return {std::move(default_model), std::move(name), std::move(base_url), std::move(env_var), tools, vision, true};
}

}  // namespace

const ProviderInfo& lambda() {
  static const ProviderInfo info =
      preset("lambda", std::nullopt, "https://cloud.lambdalabs.com/api/v1", "LAMBDA_API_KEY", true, false);
  return info;
}

const ProviderInfo& novita() {
  static const ProviderInfo info = preset("novita", "meta-llama/llama-3.1-70b-instruct",
                                          "https://api.novita.ai/v3/openai", "NOVITA_API_KEY", true, true);
  return info;
}

const ProviderInfo& anyscale() {
  static const ProviderInfo info = preset("anyscale", "meta-llama/Meta-Llama-3-70B-Instruct",
                                          "https://api.endpoints.anyscale.com/v1", "ANYSCALE_API_KEY", true, false);
  return info;
}

const ProviderInfo& friendli() {
  static const ProviderInfo info =
      preset("friendli", std::nullopt, "https://inference.friendli.ai/v1", "FRIENDLI_API_KEY", true, true);
  return info;
}

const ProviderInfo& together() {
  static const ProviderInfo info = preset("together", "meta-llama/Meta-Llama-3.1-70B-Instruct-Turbo",
                                          "https://api.together.xyz/v1", "TOGETHER_API_KEY", true, true);
  return info;
}

const ProviderInfo& deepinfra() {
  static const ProviderInfo info = preset("deepinfra", "meta-llama/Meta-Llama-3.1-70B-Instruct",
                                          "https://api.deepinfra.com/v1/openai", "DEEPINFRA_API_KEY", true, true);
  return info;
}

const ProviderInfo& hyperbolic() {
  static const ProviderInfo info = preset("hyperbolic", "meta-llama/Meta-Llama-3.1-70B-Instruct",
                                          "https://api.hyperbolic.xyz/v1", "HYPERBOLIC_API_KEY", false, false);
  return info;
}

const ProviderInfo& nvidia() {
  static const ProviderInfo info = preset("nvidia", "meta/llama-3.1-70b-instruct", "https://integrate.api.nvidia.com/v1",
                                          "NVIDIA_API_KEY", true, true);
  return info;
}

const ProviderInfo& perplexity() {
  static const ProviderInfo info = preset("perplexity", "llama-3.1-sonar-large-128k-online",
                                          "https://api.perplexity.ai", "PERPLEXITY_API_KEY", false, false);
  return info;
}

const ProviderInfo& volcengine() {
  static const ProviderInfo info =
      preset("volcengine", std::nullopt, "https://ark.cn-beijing.volces.com/api/v3", "VOLCENGINE_API_KEY", true, true);
  return info;
}

const ProviderInfo& xai() {
  static const ProviderInfo info = preset("xai", "grok-2-latest", "https://api.x.ai/v1", "XAI_API_KEY", true, true);
  return info;
}

}  // namespace vantor::presets
