#include "models/catalog_classes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::py {
namespace {

using models::ModelBenchmarks;
using models::ModelCapabilities;
using models::ModelPricing;
using models::ModelStatus;
using models::Provider;
using models::RegistryStats;

double estimate_cost(const ModelPricing& pricing, const glue::Args& args) {
  const auto input_tokens = args.get<std::uint32_t>(0);
  const auto output_tokens = args.get<std::uint32_t>(1);
  return pricing.estimate_cost(input_tokens, output_tokens);
}

// ---- ModelInfo ----------------------------------------------------------------------------------

std::string info_id(const ModelInfo& e) { return e.info->id; }
std::optional<std::string> info_alias(const ModelInfo& e) { return e.info->alias; }
std::string info_name(const ModelInfo& e) { return e.info->name; }
Provider info_provider(const ModelInfo& e) { return e.info->provider; }
ModelStatus info_status(const ModelInfo& e) { return e.info->status; }
ModelPricing info_pricing(const ModelInfo& e) { return e.info->pricing; }
ModelCapabilities info_capabilities(const ModelInfo& e) { return e.info->capabilities; }
ModelBenchmarks info_benchmarks(const ModelInfo& e) { return e.info->benchmarks; }
std::string info_description(const ModelInfo& e) { return e.info->description; }
bool info_can_classify(const ModelInfo& e) { return e.info->can_classify; }

std::string info_raw_id(const ModelInfo& e) { return std::string(models::model_name(e.info->id)); }
double info_quality_per_dollar(const ModelInfo& e) { return models::quality_per_dollar(*e.info); }
double info_estimate_cost(const ModelInfo& e, const glue::Args& args) { return estimate_cost(e.info->pricing, args); }
float info_quality_score(const ModelInfo& e) { return models::quality_score(e.info->benchmarks); }

// The texts go in as they are, without quoting or escaping.
std::string info_repr(const ModelInfo& e) { return "ModelInfo(id='" + e.info->id + "', name='" + e.info->name + "')"; }

constexpr glue::PropertyDef kInfoProperties[] = {
    glue::getter<&info_id>("id", "Unified model ID (e.g., \"anthropic/claude-3-5-sonnet\")."),
    glue::getter<&info_alias>("alias", "Short alias (e.g., \"claude-3-5-sonnet\")."),
    glue::getter<&info_name>("name", "Human-readable name."),
    glue::getter<&info_provider>("provider", "Provider."),
    glue::getter<&info_status>("status", "Model status."),
    glue::getter<&info_pricing>("pricing", "Pricing information."),
    glue::getter<&info_capabilities>("capabilities", "Model capabilities."),
    glue::getter<&info_benchmarks>("benchmarks", "Benchmark scores."),
    glue::getter<&info_description>("description", "Model description."),
    glue::getter<&info_can_classify>("can_classify", "Whether the model can be used as a classifier."),
};

constexpr glue::MethodDef kInfoMethods[] = {
    glue::method<&info_raw_id>("raw_id", "raw_id($self)\n--\n\nGet the raw model ID without provider prefix."),
    glue::method<&info_quality_per_dollar>(
        "quality_per_dollar", "quality_per_dollar($self)\n--\n\nCalculate quality per dollar (higher is better value)."),
    glue::method<&info_estimate_cost>(
        "estimate_cost", "estimate_cost($self, input_tokens, output_tokens)\n--\n\nEstimate cost for a request."),
    glue::method<&info_quality_score>(
        "quality_score",
        "quality_score($self)\n--\n\nCalculate weighted quality score from benchmarks (0-100).\n\n"
        "Convenience method equivalent to `model.benchmarks.quality_score()`."),
};

constexpr glue::SlotDef kInfoSlots[] = {glue::repr<&info_repr>()};

// ---- ModelPricing -------------------------------------------------------------------------------

double pricing_input(const ModelPricing& p) { return p.input_per_1m; }
double pricing_output(const ModelPricing& p) { return p.output_per_1m; }
std::optional<double> pricing_cached(const ModelPricing& p) { return p.cached_input_per_1m; }

constexpr glue::PropertyDef kPricingProperties[] = {
    glue::getter<&pricing_input>("input_per_1m", "Input token price per 1M tokens."),
    glue::getter<&pricing_output>("output_per_1m", "Output token price per 1M tokens."),
    glue::getter<&pricing_cached>("cached_input_per_1m", "Cached input token price per 1M tokens (if supported)."),
};

constexpr glue::MethodDef kPricingMethods[] = {
    glue::method<&estimate_cost>(
        "estimate_cost", "estimate_cost($self, input_tokens, output_tokens)\n--\n\nEstimate cost for given token counts."),
};

// ---- ModelCapabilities --------------------------------------------------------------------------

std::uint32_t caps_max_context(const ModelCapabilities& c) { return c.max_context; }
std::uint32_t caps_max_output(const ModelCapabilities& c) { return c.max_output; }
bool caps_vision(const ModelCapabilities& c) { return c.vision; }
bool caps_tools(const ModelCapabilities& c) { return c.tools; }
bool caps_streaming(const ModelCapabilities& c) { return c.streaming; }
bool caps_json_mode(const ModelCapabilities& c) { return c.json_mode; }
bool caps_structured_output(const ModelCapabilities& c) { return c.structured_output; }
bool caps_thinking(const ModelCapabilities& c) { return c.thinking; }
bool caps_caching(const ModelCapabilities& c) { return c.caching; }

constexpr glue::PropertyDef kCapabilitiesProperties[] = {
    glue::getter<&caps_max_context>("max_context", "Maximum input context size in tokens."),
    glue::getter<&caps_max_output>("max_output", "Maximum output tokens."),
    glue::getter<&caps_vision>("vision", "Supports vision/image input."),
    glue::getter<&caps_tools>("tools", "Supports tool/function calling."),
    glue::getter<&caps_streaming>("streaming", "Supports streaming responses."),
    glue::getter<&caps_json_mode>("json_mode", "Supports JSON mode."),
    glue::getter<&caps_structured_output>("structured_output", "Supports structured output with JSON schema enforcement."),
    glue::getter<&caps_thinking>("thinking", "Supports extended thinking/reasoning."),
    glue::getter<&caps_caching>("caching", "Supports prompt caching."),
};

// ---- ModelBenchmarks ----------------------------------------------------------------------------

// Scores are single precision; Python reads them widened (87.2 reads as 87.19999694824219).
std::optional<float> bench_mmlu(const ModelBenchmarks& b) { return b.mmlu; }
std::optional<float> bench_humaneval(const ModelBenchmarks& b) { return b.humaneval; }
std::optional<float> bench_math(const ModelBenchmarks& b) { return b.math; }
std::optional<float> bench_gpqa(const ModelBenchmarks& b) { return b.gpqa; }
std::optional<float> bench_swe_bench(const ModelBenchmarks& b) { return b.swe_bench; }
std::optional<float> bench_ifeval(const ModelBenchmarks& b) { return b.ifeval; }
std::optional<float> bench_mmmu(const ModelBenchmarks& b) { return b.mmmu; }
std::optional<float> bench_mgsm(const ModelBenchmarks& b) { return b.mgsm; }
std::optional<std::uint32_t> bench_ttft_ms(const ModelBenchmarks& b) { return b.ttft_ms; }
std::optional<std::uint32_t> bench_tokens_per_sec(const ModelBenchmarks& b) { return b.tokens_per_sec; }
float bench_quality_score(const ModelBenchmarks& b) { return models::quality_score(b); }

constexpr glue::PropertyDef kBenchmarksProperties[] = {
    glue::getter<&bench_mmlu>("mmlu", "MMLU - General knowledge."),
    glue::getter<&bench_humaneval>("humaneval", "HumanEval - Code generation."),
    glue::getter<&bench_math>("math", "MATH - Mathematical reasoning."),
    glue::getter<&bench_gpqa>("gpqa", "GPQA Diamond - Graduate-level science."),
    glue::getter<&bench_swe_bench>("swe_bench", "SWE-bench - Software engineering."),
    glue::getter<&bench_ifeval>("ifeval", "IFEval - Instruction following."),
    glue::getter<&bench_mmmu>("mmmu", "MMMU - Multimodal understanding."),
    glue::getter<&bench_mgsm>("mgsm", "MGSM - Multilingual math."),
    glue::getter<&bench_ttft_ms>("ttft_ms", "Time to first token (ms)."),
    glue::getter<&bench_tokens_per_sec>("tokens_per_sec", "Tokens per second."),
};

constexpr glue::MethodDef kBenchmarksMethods[] = {
    glue::method<&bench_quality_score>("quality_score",
                                       "quality_score($self)\n--\n\nCalculate weighted quality score (0-100)."),
};

// ---- RegistryStats ------------------------------------------------------------------------------

std::uint64_t stats_total(const RegistryStats& s) { return s.total_models; }
std::uint64_t stats_current(const RegistryStats& s) { return s.current_models; }
std::uint64_t stats_providers(const RegistryStats& s) { return s.providers; }
std::uint64_t stats_available(const RegistryStats& s) { return s.available_models; }

constexpr glue::PropertyDef kStatsProperties[] = {
    glue::getter<&stats_total>("total_models", "Total number of models in the registry."),
    glue::getter<&stats_current>("current_models", "Number of current (non-deprecated) models."),
    glue::getter<&stats_providers>("providers", "Number of providers."),
    glue::getter<&stats_available>("available_models", "Number of models available (API key configured)."),
};

// ---- enumerations -------------------------------------------------------------------------------

constexpr const char* kStatusMembers[] = {"Current", "Legacy", "Deprecated"};

// Provider's member names, in value order, taken from the enumeration's own table.
struct ProviderMemberNames {
  std::array<std::string, models::kProviderCount> texts;
  std::array<const char*, models::kProviderCount> names{};
  ProviderMemberNames() {
    for (const models::ProviderSpec& spec : models::all_providers()) {
      const auto value = static_cast<std::size_t>(spec.value);
      texts[value] = std::string(spec.name);
      names[value] = texts[value].c_str();
    }
  }
};
const ProviderMemberNames kProviderMembers;

}  // namespace

template <>
const glue::ClassSpec glue::Class<ModelInfo>::spec = {
    .name = "ModelInfo",
    .doc = "Complete model specification.",
    .methods = kInfoMethods,
    .properties = kInfoProperties,
    .slots = kInfoSlots,
};

template <>
const glue::ClassSpec glue::Class<ModelPricing>::spec = {
    .name = "ModelPricing",
    .doc = "Model pricing (per 1M tokens in USD).",
    .methods = kPricingMethods,
    .properties = kPricingProperties,
};

template <>
const glue::ClassSpec glue::Class<ModelCapabilities>::spec = {
    .name = "ModelCapabilities",
    .doc = "Model capabilities.",
    .properties = kCapabilitiesProperties,
};

template <>
const glue::ClassSpec glue::Class<ModelBenchmarks>::spec = {
    .name = "ModelBenchmarks",
    .doc = "Benchmark scores (0-100 scale, higher is better).",
    .methods = kBenchmarksMethods,
    .properties = kBenchmarksProperties,
};

template <>
const glue::ClassSpec glue::Class<RegistryStats>::spec = {
    .name = "RegistryStats",
    .doc = "Registry statistics.",
    .properties = kStatsProperties,
};

// Members compare equal to members of the same value and to ints; without wire texts they
// have no str() of their own and are unhashable.
template <>
const glue::ClassSpec glue::Class<ModelStatus>::spec = glue::enumeration<ModelStatus>({
    .name = "ModelStatus",
    .doc = "Model availability status.",
    .members = kStatusMembers,
});

template <>
const glue::ClassSpec glue::Class<Provider>::spec = glue::enumeration<Provider>({
    .name = "Provider",
    .doc = "LLM Provider identifier.",
    .members = kProviderMembers.names,
});

}  // namespace vantor::py
