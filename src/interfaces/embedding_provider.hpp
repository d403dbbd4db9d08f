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
#include "interfaces/provider_record.hpp"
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

// An embedding provider that answers its queries by its record; only `embed` is its own.
class RecordedEmbeddingProvider : public EmbeddingProvider {
 public:
  std::string_view name() const override { return embedding_record_->name; }
  std::optional<std::size_t> embedding_dimensions(std::string_view model) const override {
    return embedding_record_->embedding_dimensions(model);
  }
  std::string_view default_embedding_model() const override { return embedding_record_->default_embedding_model; }
  std::size_t max_batch_size() const override { return embedding_record_->max_batch_size; }
  bool supports_dimensions(std::string_view model) const override {
    return embedding_record_->supports_dimensions(model);
  }
  ModelList supported_embedding_models() const override { return embedding_record_->supported_embedding_models; }

 protected:
  // `record` lives as long as the provider, as RecordedProvider's does.
  explicit RecordedEmbeddingProvider(const EmbeddingRecord& record) : embedding_record_(&record) {}

 private:
  const EmbeddingRecord* embedding_record_;
};

// One object serving both interfaces, each answering by its own record, under one name: the chat
// record's.
class RecordedChatAndEmbeddingProvider : public RecordedProvider, public RecordedEmbeddingProvider {
 public:
  std::string_view name() const override { return RecordedProvider::name(); }

 protected:
  RecordedChatAndEmbeddingProvider(const ProviderRecord& chat, const EmbeddingRecord& embedding)
      : RecordedProvider(chat), RecordedEmbeddingProvider(embedding) {}
};

using SharedEmbeddingProvider = std::shared_ptr<const EmbeddingProvider>;

}  // namespace vantor
