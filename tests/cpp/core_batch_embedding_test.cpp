#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "core/batch.hpp"
#include "core/embedding.hpp"

using namespace vantor;

TEST(CoreBatchStatus, EachStatusIsProcessingOrDoneAndOnlyCompletedSucceeds) {
  struct Case {
    BatchStatus status;
    bool processing, success;
  };
  const Case cases[] = {
      {BatchStatus::Validating, true, false}, {BatchStatus::InProgress, true, false},
      {BatchStatus::Finalizing, true, false}, {BatchStatus::Completed, false, true},
      {BatchStatus::Failed, false, false},    {BatchStatus::Expired, false, false},
      {BatchStatus::Cancelled, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_processing(c.status), c.processing) << to_string(c.status);
    EXPECT_EQ(is_done(c.status), !c.processing) << to_string(c.status);
    EXPECT_EQ(is_success(c.status), c.success) << to_string(c.status);
  }
}

TEST(CoreBatchResult, SuccessAndErrorAreIndependent) {
  BatchResult result{"r1", std::nullopt, std::nullopt};
  EXPECT_FALSE(result.is_success() || result.is_error());
  result.error = BatchError{"invalid_request", "bad"};
  result.response = CompletionResponse{};
  EXPECT_TRUE(result.is_success() && result.is_error());
}

TEST(CoreEmbeddingRequest, TextsOfSingleAndBatchInputs) {
  const EmbeddingRequest single("openai/text-embedding-3-small", "hello");
  EXPECT_EQ(single.text_count(), 1u);
  EXPECT_EQ(single.texts(), (std::vector<std::string_view>{"hello"}));
  EXPECT_FALSE(single.dimensions || single.encoding_format || single.input_type);

  const EmbeddingRequest batch = EmbeddingRequest::batch("m", {"a", "b", "c"});
  EXPECT_EQ(batch.text_count(), 3u);
  EXPECT_EQ(batch.texts(), (std::vector<std::string_view>{"a", "b", "c"}));

  const EmbeddingRequest empty = EmbeddingRequest::batch("m", {});
  EXPECT_EQ(empty.text_count(), 0u);
  EXPECT_TRUE(empty.texts().empty());

  // An empty single text is still one input.
  EXPECT_EQ(EmbeddingRequest("m", "").text_count(), 1u);
}

TEST(CoreEmbeddingResponse, FirstEmbeddingQueries) {
  const EmbeddingResponse none{"m", {}, {}};
  EXPECT_EQ(none.first(), nullptr);
  EXPECT_FALSE(none.values().has_value());
  EXPECT_EQ(none.dimensions(), 0u);

  const EmbeddingResponse two{"m", {{0, {1, 2, 3}}, {1, {4}}}, {5, 5}};
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(two.dimensions(), 3u);
  ASSERT_TRUE(two.values().has_value());
  EXPECT_EQ(two.values()->size(), 3u);
  EXPECT_EQ(two.first()->index, 0u);
}

namespace {

struct VectorCase {
  std::vector<float> a, b;
  float expected;
};

Embedding vec(std::vector<float> values) { return Embedding{0, std::move(values)}; }

}  // namespace

TEST(CoreEmbedding, DotProductUsesTheShorterLength) {
  const VectorCase cases[] = {
      {{1, 2, 3}, {4, 5}, 14},
      {{1, 2}, {3, 4}, 11},
      {{-1, 0.5f}, {2, 2}, -1},
  };
  for (const VectorCase& c : cases) EXPECT_EQ(vec(c.a).dot_product(vec(c.b)), c.expected);

  // An empty sum is negative zero.
  const float empty = vec({}).dot_product(vec({1, 2}));
  EXPECT_EQ(empty, 0.0f);
  EXPECT_TRUE(std::signbit(empty));
}

TEST(CoreEmbedding, CosineSimilarityGuardsLengthsAndZeroNorms) {
  const VectorCase cases[] = {
      {{1, 0}, {1, 0, 0}, 0},  // lengths differ
      {{}, {}, 0},             // nothing to compare
      {{0, 0}, {1, 1}, 0},     // zero norm
      {{1, 0}, {0, 1}, 0},     // orthogonal
      {{1, 0}, {-1, 0}, -1},   // opposite
  };
  for (const VectorCase& c : cases) {
    const float similarity = vec(c.a).cosine_similarity(vec(c.b));
    EXPECT_EQ(similarity, c.expected);
    EXPECT_FALSE(std::isnan(similarity));
  }
  EXPECT_FALSE(std::signbit(vec({0, 0}).cosine_similarity(vec({1, 1}))));
  EXPECT_NEAR(vec({1, 1}).cosine_similarity(vec({2, 2})), 1.0f, 1e-6f);
}

TEST(CoreEmbedding, EuclideanDistance) {
  EXPECT_EQ(vec({1}).euclidean_distance(vec({1, 2})), std::numeric_limits<float>::infinity());
  EXPECT_EQ(vec({0, 0}).euclidean_distance(vec({3, 4})), 5.0f);
  const float empty = vec({}).euclidean_distance(vec({}));
  EXPECT_EQ(empty, 0.0f);
  EXPECT_TRUE(std::signbit(empty));
}
