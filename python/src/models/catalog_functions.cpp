#include "models/catalog_functions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/catalog_classes.hpp"
#include "util/ascii_case.hpp"

// Each function converts its arguments in the order of its signature, runs one catalog query and
// returns new objects. The interpreter lock stays held throughout: the queries never wait, and
// the one-time build of the catalog on first use is short.
namespace vantor::py::catalog_functions {
namespace {

using models::Provider;

std::optional<ModelInfo> entry_or_none(const models::ModelInfo* info) {
  if (info == nullptr) return std::nullopt;
  return ModelInfo{info};
}

std::vector<ModelInfo> entries(const models::EntryList& list) {
  std::vector<ModelInfo> out;
  out.reserve(list.size());
  for (const models::ModelInfo* info : list) out.push_back(ModelInfo{info});
  return out;
}

std::optional<ModelInfo> model_info(const glue::Args& args) {
  return entry_or_none(models::get_model_info(args.get<std::string>(0)));
}

std::vector<ModelInfo> all_models() {
  const std::vector<models::ModelInfo>& all = models::all_models();
  std::vector<ModelInfo> out;
  out.reserve(all.size());
  for (const models::ModelInfo& info : all) out.push_back(ModelInfo{&info});
  return out;
}

std::vector<ModelInfo> models_by_provider(const glue::Args& args) {
  const Provider provider = args.convert(0, [](PyObject* object) {
    if (!PyUnicode_Check(object)) return glue::from_python<Provider>(object);
    // A name as model ids begin with ("openai", "together_ai") or one of its aliases ("gemini").
    const std::string name = glue::from_python<std::string>(object);
    const Provider named = models::provider_from_prefix(name);
    if (named == Provider::Custom && !equals_ignoring_ascii_case(name, models::canonical_name(Provider::Custom))) {
      glue::raise(PyExc_ValueError, "unknown provider name '" + name + "'");
    }
    return named;
  });
  return entries(models::get_models_by_provider(provider));
}

std::vector<ModelInfo> current_models() { return entries(models::get_current_models()); }
std::vector<ModelInfo> classifier_models() { return entries(models::get_classifier_models()); }
std::vector<ModelInfo> available_models() { return entries(models::get_available_models()); }

std::vector<ModelInfo> models_with_capability(const glue::Args& args) {
  const auto vision = args.get_optional<bool>(0);
  const auto tools = args.get_optional<bool>(1);
  const auto thinking = args.get_optional<bool>(2);
  return entries(models::get_models_with_capability(vision, tools, thinking));
}

std::optional<ModelInfo> cheapest_model(const glue::Args& args) {
  const auto min_context = args.get_optional<std::uint32_t>(0);
  const bool needs_vision = args.get_or<bool>(1, false);
  const bool needs_tools = args.get_or<bool>(2, false);
  return entry_or_none(models::get_cheapest_model(min_context, needs_vision, needs_tools));
}

bool structured_output(const glue::Args& args) {
  return models::supports_structured_output(args.get<std::string>(0));
}

models::RegistryStats registry_stats() { return models::get_registry_stats(); }
std::vector<Provider> providers() { return models::list_providers(); }

}  // namespace

const glue::FunctionDef get_model_info = glue::function<&model_info>(
    "get_model_info",
    "get_model_info(model_id)\n--\n\n"
    "Get model info by ID, alias, or raw ID.\n\n"
    "Args:\n"
    "    model_id: Model identifier (e.g., \"claude-sonnet-4-5\", \"gpt-4o\")\n\n"
    "Returns:\n"
    "    ModelInfo if found, None otherwise.\n\n"
    "Example:\n"
    "    >>> from vantor import get_model_info\n"
    "    >>> info = get_model_info(\"claude-sonnet-4-5\")\n"
    "    >>> print(info.name, info.pricing.input_per_1m)");

const glue::FunctionDef get_all_models = glue::function<&all_models>(
    "get_all_models",
    "get_all_models()\n--\n\n"
    "Get all models in the registry.\n\n"
    "Returns:\n"
    "    List of all ModelInfo objects.\n\n"
    "Example:\n"
    "    >>> from vantor import get_all_models\n"
    "    >>> print(len(get_all_models()))");

const glue::FunctionDef get_models_by_provider = glue::function<&models_by_provider>(
    "get_models_by_provider",
    "get_models_by_provider(provider)\n--\n\n"
    "Get all models for a specific provider.\n\n"
    "Args:\n"
    "    provider: Provider enum value, or its name as model ids begin with (\"openai\").\n\n"
    "Returns:\n"
    "    List of ModelInfo objects for the provider.\n\n"
    "Example:\n"
    "    >>> from vantor import Provider, get_models_by_provider\n"
    "    >>> for model in get_models_by_provider(Provider.Anthropic):\n"
    "    ...     print(model.name, model.description)");

const glue::FunctionDef get_current_models = glue::function<&current_models>(
    "get_current_models",
    "get_current_models()\n--\n\n"
    "Get all current (non-deprecated) models.\n\n"
    "Returns:\n"
    "    List of current ModelInfo objects.");

const glue::FunctionDef get_classifier_models = glue::function<&classifier_models>(
    "get_classifier_models",
    "get_classifier_models()\n--\n\n"
    "Get models that can be used as classifiers.\n\n"
    "Returns:\n"
    "    List of classifier-suitable ModelInfo objects.");

const glue::FunctionDef get_available_models = glue::function<&available_models>(
    "get_available_models",
    "get_available_models()\n--\n\n"
    "Get available models (provider API key is configured).\n\n"
    "Returns:\n"
    "    List of available ModelInfo objects.");

const glue::FunctionDef get_models_with_capability = glue::function<&models_with_capability>(
    "get_models_with_capability",
    "get_models_with_capability(vision=None, tools=None, thinking=None)\n--\n\n"
    "Get models with specific capabilities.\n\n"
    "Args:\n"
    "    vision: Filter by vision support (None to ignore).\n"
    "    tools: Filter by tool calling support (None to ignore).\n"
    "    thinking: Filter by extended thinking support (None to ignore).\n\n"
    "Returns:\n"
    "    List of matching ModelInfo objects.");

const glue::FunctionDef get_cheapest_model = glue::function<&cheapest_model>(
    "get_cheapest_model",
    "get_cheapest_model(min_context=None, needs_vision=False, needs_tools=False)\n--\n\n"
    "Get the cheapest model that meets requirements.\n\n"
    "Args:\n"
    "    min_context: Minimum context window size (None for any).\n"
    "    needs_vision: Whether vision support is required.\n"
    "    needs_tools: Whether tool calling support is required.\n\n"
    "Returns:\n"
    "    Cheapest ModelInfo if found, None otherwise.");

const glue::FunctionDef supports_structured_output = glue::function<&structured_output>(
    "supports_structured_output",
    "supports_structured_output(model_id)\n--\n\n"
    "Check if a model supports structured output (JSON schema enforcement).\n\n"
    "Args:\n"
    "    model_id: Model identifier.\n\n"
    "Returns:\n"
    "    True if the model supports structured output.");

const glue::FunctionDef get_registry_stats = glue::function<&registry_stats>(
    "get_registry_stats",
    "get_registry_stats()\n--\n\n"
    "Get registry statistics.\n\n"
    "Returns:\n"
    "    RegistryStats with counts of models and providers.");

const glue::FunctionDef list_providers = glue::function<&providers>(
    "list_providers",
    "list_providers()\n--\n\n"
    "List all providers with at least one model.\n\n"
    "Returns:\n"
    "    List of Provider enum values.");

}  // namespace vantor::py::catalog_functions
