#include "core/embedding.hpp"

#include <cmath>
#include <limits>

namespace vantor {

EmbeddingRequest EmbeddingRequest::batch(std::string model, std::vector<std::string> texts) {
  EmbeddingRequest request;
  request.model = std::move(model);
  request.input.value = EmbeddingInput::Batch{std::move(texts)};
  return request;
}

std::vector<std::string_view> EmbeddingRequest::texts() const {
  if (const auto* single = std::get_if<EmbeddingInput::Single>(&input.value)) return {single->text};
  const auto& batch = std::get<EmbeddingInput::Batch>(input.value);
  return {batch.texts.begin(), batch.texts.end()};
}

std::size_t EmbeddingRequest::text_count() const noexcept {
  if (const auto* batch = std::get_if<EmbeddingInput::Batch>(&input.value)) return batch->texts.size();
  return 1;
}

// The sums start at -0.0 so that an empty sum stays -0.0, as the arithmetic is defined.
float Embedding::dot_product(const Embedding& other) const noexcept {
  const std::size_t n = std::min(values.size(), other.values.size());
  float sum = -0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += values[i] * other.values[i];
  return sum;
}

float Embedding::cosine_similarity(const Embedding& other) const noexcept {
  if (values.size() != other.values.size() || values.empty()) return 0.0f;
  float dot = -0.0f;
  float norm_a = -0.0f;
  float norm_b = -0.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    dot += values[i] * other.values[i];
    norm_a += values[i] * values[i];
    norm_b += other.values[i] * other.values[i];
  }
  if (norm_a == 0.0f || norm_b == 0.0f) return 0.0f;
  return dot / (std::sqrt(norm_a) * std::sqrt(norm_b));
}

float Embedding::euclidean_distance(const Embedding& other) const noexcept {
  if (values.size() != other.values.size()) return std::numeric_limits<float>::infinity();
  float sum = -0.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float difference = values[i] - other.values[i];
    sum += difference * difference;
  }
  return std::sqrt(sum);
}

std::optional<std::span<const float>> EmbeddingResponse::values() const noexcept {
  if (embeddings.empty()) return std::nullopt;
  return std::span<const float>(embeddings.front().values);
}

}  // namespace vantor
