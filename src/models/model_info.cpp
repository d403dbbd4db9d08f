#include "models/model_info.hpp"

#include <array>
#include <utility>

namespace vantor::models {

float quality_score(const ModelBenchmarks& b) noexcept {
  const std::array<std::pair<const std::optional<float>&, float>, 8> weighted{{
      {b.mmlu, 1.5F}, {b.humaneval, 2.0F}, {b.math, 1.5F}, {b.gpqa, 1.0F},
      {b.swe_bench, 2.5F}, {b.ifeval, 1.0F}, {b.mmmu, 1.5F}, {b.mgsm, 1.0F},
  }};
  float sum = 0.0F;
  float total = 0.0F;
  for (const auto& [score, weight] : weighted) {
    if (score) {
      sum += *score * weight;
      total += weight;
    }
  }
  return total > 0.0F ? sum / total : 0.0F;
}

double quality_per_dollar(const ModelInfo& info) noexcept {
  const double score = quality_score(info.benchmarks);
  const double mean_price = (info.pricing.input_per_1m + info.pricing.output_per_1m) * 0.5;
  return score > 0.0 && mean_price > 0.0 ? score / mean_price : 0.0;
}

std::string_view model_name(std::string_view id) noexcept {
  const std::size_t slash = id.find('/');
  return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

}  // namespace vantor::models
