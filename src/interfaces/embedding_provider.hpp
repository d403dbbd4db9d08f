// The embedding interface. Its implementers (OpenAI, Cohere) are also chat providers: one shared
// object serves both interfaces. Only `embed` is called by the client; the queries describe the
// provider to code that asks, and nothing checks a request against them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/embedding.hpp"
#include "core/result.hpp"
#include "interfaces/chat_provider.hpp"
#include "runtime/task.hpp"

namespace vantor {

class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;

  // The operations, in the interface's order.
  virtual std::string_view name() const = 0;  // the same answer as the chat interface's
  virtual Task<Result<EmbeddingResponse>> embed(EmbeddingRequest request) const = 0;
  // The vector length of a model; none for a model the provider does not know.
  virtual std::optional<std::size_t> embedding_dimensions(std::string_view model) const = 0;
  virtual std::string_view default_embedding_model() const = 0;
  virtual std::size_t max_batch_size() const = 0;
  // Whether a request for that model may ask for a vector length.
  virtual bool supports_dimensions(std::string_view model) const = 0;
  virtual ModelList supported_embedding_models() const = 0;

 protected:
  EmbeddingProvider() = default;
  EmbeddingProvider(const EmbeddingProvider&) = default;
  EmbeddingProvider& operator=(const EmbeddingProvider&) = default;
};

using SharedEmbeddingProvider = std::shared_ptr<const EmbeddingProvider>;

}  // namespace vantor
