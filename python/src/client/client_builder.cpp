#include "client/client_builder.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "blocking_wait.hpp"
#include "client/construction.hpp"
#include "client/sync_client.hpp"
#include "types/retry.hpp"

namespace vantor::py {
namespace {

BuilderState make_builder(const glue::Args& /*args*/) { return BuilderState{ClientBuilder(), make_client_runtime()}; }

// Takes the core builder out, leaving the object consumed.
ClientBuilder take(BuilderState& self) {
  if (!self.builder) glue::raise(PyExc_RuntimeError, "Builder already consumed");
  ClientBuilder builder = std::move(*self.builder);
  self.builder.reset();
  return builder;
}

BuilderState next(ClientBuilder builder, const BuilderState& from) { return BuilderState{std::move(builder), from.runtime}; }

// A provider's registry name as a template argument, so each method is one table entry.
template <std::size_t N>
struct ProviderName {
  char text[N];
  constexpr ProviderName(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: a literal
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <ProviderName Name>
BuilderState with_from_env(BuilderState& self) {
  // Never fails: a provider without its variables, or one this build does not contain, is left out.
  return next(take(self).with_from_env(Name.view()), self);
}

template <ProviderName Name>
BuilderState with_key(BuilderState& self, const glue::Args& args) {
  ProviderSettings settings;
  settings[SettingKey::ApiKey] = args.get<std::string>(0);  // a wrong argument leaves the builder in place
  Result<ClientBuilder> registered = take(self).with(Name.view(), std::move(settings));
  if (!registered) glue::raise(PyExc_ValueError, registered.error().to_string());
  return next(std::move(registered).value(), self);
}

BuilderState with_default_retry(BuilderState& self) {
  return next(take(self).with_default_retry(), self);
}

BuilderState with_retry(BuilderState& self, const glue::Args& args) {
  RetryConfig config = args.get<RetryConfig>(0);
  return next(take(self).with_retry(config), self);
}

BlockingClient build(BuilderState& self) {
  ClientBuilder builder = take(self);
  Runtime& runtime = client_runtime_of_this_process(self.runtime);
  return BlockingClient{build_client(runtime, std::move(builder)), self.runtime};
}

std::string builder_repr(const BuilderState& self) {
  return self.builder ? "ClientBuilder(configured)" : "ClientBuilder(consumed)";
}

constexpr glue::MethodDef kMethods[] = {
    glue::method<&with_from_env<"anthropic">>(
        "with_anthropic_from_env",
        "with_anthropic_from_env($self)\n--\n\nAdd Anthropic provider from ANTHROPIC_API_KEY environment variable."),
    glue::method<&with_key<"anthropic">>(
        "with_anthropic", "with_anthropic($self, api_key)\n--\n\nAdd Anthropic provider with explicit API key."),
    glue::method<&with_from_env<"openai">>(
        "with_openai_from_env",
        "with_openai_from_env($self)\n--\n\nAdd OpenAI provider from OPENAI_API_KEY environment variable."),
    glue::method<&with_key<"openai">>(
        "with_openai", "with_openai($self, api_key)\n--\n\nAdd OpenAI provider with explicit API key."),
    glue::method<&with_from_env<"azure">>(
        "with_azure_from_env", "with_azure_from_env($self)\n--\n\nAdd Azure OpenAI provider from environment variables."),
    glue::method<&with_from_env<"bedrock">>(
        "with_bedrock_from_env", "with_bedrock_from_env($self)\n--\n\nAdd AWS Bedrock provider from environment."),
    glue::method<&with_from_env<"vertex">>(
        "with_vertex_from_env", "with_vertex_from_env($self)\n--\n\nAdd Google Vertex AI provider from environment."),
    glue::method<&with_from_env<"google">>(
        "with_google_from_env",
        "with_google_from_env($self)\n--\n\nAdd Google AI (Gemini) provider from GOOGLE_API_KEY (or GEMINI_API_KEY) environment variable."),
    glue::method<&with_from_env<"groq">>(
        "with_groq_from_env", "with_groq_from_env($self)\n--\n\nAdd Groq provider from GROQ_API_KEY environment variable."),
    glue::method<&with_key<"groq">>(
        "with_groq", "with_groq($self, api_key)\n--\n\nAdd Groq provider with explicit API key."),
    glue::method<&with_from_env<"mistral">>(
        "with_mistral_from_env",
        "with_mistral_from_env($self)\n--\n\nAdd Mistral provider from MISTRAL_API_KEY environment variable."),
    glue::method<&with_key<"mistral">>(
        "with_mistral", "with_mistral($self, api_key)\n--\n\nAdd Mistral provider with explicit API key."),
    glue::method<&with_from_env<"cerebras">>(
        "with_cerebras_from_env",
        "with_cerebras_from_env($self)\n--\n\nAdd Cerebras provider from CEREBRAS_API_KEY environment variable."),
    glue::method<&with_from_env<"deepseek">>(
        "with_deepseek_from_env",
        "with_deepseek_from_env($self)\n--\n\nAdd DeepSeek provider from DEEPSEEK_API_KEY environment variable."),
    glue::method<&with_key<"deepseek">>(
        "with_deepseek", "with_deepseek($self, api_key)\n--\n\nAdd DeepSeek provider with explicit API key."),
    glue::method<&with_from_env<"fireworks">>(
        "with_fireworks_from_env",
        "with_fireworks_from_env($self)\n--\n\nAdd Fireworks provider from FIREWORKS_API_KEY environment variable."),
    glue::method<&with_from_env<"cohere">>(
        "with_cohere_from_env",
        "with_cohere_from_env($self)\n--\n\nAdd Cohere provider from COHERE_API_KEY (or CO_API_KEY) environment variable."),
    glue::method<&with_from_env<"together">>(
        "with_together_from_env",
        "with_together_from_env($self)\n--\n\nAdd Together AI provider from TOGETHER_API_KEY environment variable."),
    glue::method<&with_from_env<"perplexity">>(
        "with_perplexity_from_env",
        "with_perplexity_from_env($self)\n--\n\nAdd Perplexity provider from PERPLEXITY_API_KEY environment variable."),
    glue::method<&with_from_env<"openrouter">>(
        "with_openrouter_from_env",
        "with_openrouter_from_env($self)\n--\n\nAdd OpenRouter provider from OPENROUTER_API_KEY environment variable."),
    glue::method<&with_from_env<"xai">>(
        "with_xai_from_env", "with_xai_from_env($self)\n--\n\nAdd xAI (Grok) provider from XAI_API_KEY environment variable."),
    glue::method<&with_default_retry>(
        "with_default_retry",
        "with_default_retry($self)\n--\n\nUse default retry configuration (10 retries with exponential backoff)."),
    glue::method<&with_retry>("with_retry", "with_retry($self, config)\n--\n\nUse custom retry configuration."),
    glue::method<&build>("build",
                         "build($self)\n--\n\nBuild the VantorClient.\n\n"
                         "Returns:\n    VantorClient: The configured client instance\n\n"
                         "Raises:\n    ValueError: If no provider could be made (\"No providers configured\")\n"
                         "    RuntimeError: If the builder was already consumed"),
};

constexpr glue::SlotDef kSlots[] = {glue::repr<&builder_repr>()};

constexpr const char* kClassDoc =
    "ClientBuilder()\n--\n\n"
    "Fluent builder for VantorClient.\n"
    "\n"
    "Provides a fluent builder pattern for configuring the client with specific providers.\n"
    "Each provider can be added using `with_*_from_env()` or `with_*(api_key)` methods.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    client = (ClientBuilder()\n"
    "        .with_anthropic_from_env()\n"
    "        .with_openai_from_env()\n"
    "        .with_groq(\"gsk-...\")\n"
    "        .with_default_retry()\n"
    "        .build())\n"
    "    ```";

}  // namespace
}  // namespace vantor::py

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::BuilderState>::spec = {
    .name = "ClientBuilder",
    .doc = vantor::py::kClassDoc,
    .constructor = vantor::py::glue::constructor<&vantor::py::make_builder>(),
    .methods = vantor::py::kMethods,
    .slots = vantor::py::kSlots,
};
