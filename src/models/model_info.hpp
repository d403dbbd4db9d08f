// One catalog entry and its parts, as the catalog text describes a model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/provider.hpp"

namespace vantor::models {

enum class ModelStatus : std::uint8_t { Current = 0, Legacy = 1, Deprecated = 2 };

// US dollars per million tokens.
struct ModelPricing {
  double input_per_1m = 1.0;
  double output_per_1m = 5.0;
  std::optional<double> cached_input_per_1m;

  // The price of one request; the cached-input price plays no part.
  double estimate_cost(std::uint32_t input_tokens, std::uint32_t output_tokens) const noexcept {
    return static_cast<double>(input_tokens) / 1'000'000.0 * input_per_1m +
           static_cast<double>(output_tokens) / 1'000'000.0 * output_per_1m;
  }
};

struct ModelCapabilities {
  std::uint32_t max_context = 128'000;  // tokens
  std::uint32_t max_output = 8'192;     // tokens
  bool vision = false;
  bool tools = false;
  bool streaming = true;
  bool json_mode = false;
  bool structured_output = false;
  bool thinking = false;
  bool caching = false;
};

// Scores on a 0-100 scale, higher is better; absent where the catalog gives none.
struct ModelBenchmarks {
  std::optional<float> mmlu;
  std::optional<float> humaneval;
  std::optional<float> math;
  std::optional<float> gpqa;
  std::optional<float> swe_bench;
  std::optional<float> ifeval;
  std::optional<float> mmmu;
  std::optional<float> mgsm;
  std::optional<std::uint32_t> ttft_ms;
  std::optional<std::uint32_t> tokens_per_sec;
};

struct ModelInfo {
  std::string id;  // "<provider prefix>/<model>"
  std::optional<std::string> alias;
  std::string name;
  Provider provider = Provider::Custom;
  ModelStatus status = ModelStatus::Current;
  ModelPricing pricing;
  ModelCapabilities capabilities;
  ModelBenchmarks benchmarks;
  std::string description;
  bool can_classify = false;
};

// The weighted mean of the scores present (0.0 when none is): mmlu 1.5, humaneval 2.0, math 1.5,
// gpqa 1.0, swe_bench 2.5, ifeval 1.0, mmmu 1.5, mgsm 1.0; speed figures take no part.
float quality_score(const ModelBenchmarks& benchmarks) noexcept;

// The quality score per dollar of mean price ((input + output) / 2); 0.0 unless both are > 0.
double quality_per_dollar(const ModelInfo& info) noexcept;

// The id after its first "/" (the whole id when it has none).
std::string_view model_name(std::string_view id) noexcept;

}  // namespace vantor::models
