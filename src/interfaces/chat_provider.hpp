// The one interface through which the client reaches a language-model service. Providers are
// built once, never changed afterwards and shared by reference count
// (std::shared_ptr<const ChatProvider>); any number of calls may run on one at once.
//
// Asynchronous operations are coroutines: the caller keeps the provider alive until the task
// has finished or been dropped; dropping it abandons the call. Token counting and the batch
// operations are optional: their default bodies fail at once with Error::Other naming the
// provider, so a provider overrides only what its service offers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch.hpp"
#include "core/completion_stream.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace vantor {

// A constant list of model ids, living as long as the program or the provider.
using ModelList = std::span<const std::string_view>;

class ChatProvider {
 public:
  virtual ~ChatProvider() = default;

  // The operations, in the interface's order.
  virtual std::string_view name() const = 0;
  virtual Task<Result<CompletionResponse>> complete(CompletionRequest request) const = 0;
  virtual Task<Result<CompletionStream>> complete_stream(CompletionRequest request) const = 0;
  virtual bool supports_tools() const { return true; }
  virtual bool supports_vision() const { return false; }
  virtual bool supports_streaming() const { return true; }
  // None: the provider publishes no list (any model may still be requested).
  virtual std::optional<ModelList> supported_models() const { return std::nullopt; }
  virtual std::optional<std::string_view> default_model() const { return std::nullopt; }
  virtual Task<Result<TokenCountResult>> count_tokens(TokenCountRequest request) const;
  virtual bool supports_token_counting() const { return false; }
  virtual Task<Result<BatchJob>> create_batch(std::vector<BatchRequest> requests) const;
  // Batch ids are taken by value: a coroutine must own what it reads after suspending.
  virtual Task<Result<BatchJob>> get_batch(std::string batch_id) const;
  virtual Task<Result<std::vector<BatchResult>>> get_batch_results(std::string batch_id) const;
  virtual Task<Result<BatchJob>> cancel_batch(std::string batch_id) const;
  virtual Task<Result<std::vector<BatchJob>>> list_batches(std::optional<std::uint32_t> limit) const;
  virtual bool supports_batch() const { return false; }

 protected:
  ChatProvider() = default;
  ChatProvider(const ChatProvider&) = default;
  ChatProvider& operator=(const ChatProvider&) = default;
};

using SharedChatProvider = std::shared_ptr<const ChatProvider>;

// The errors of the default bodies: "Token counting not supported by <name> provider" and
// "Batch processing not supported by <name> provider", both of kind Other.
Error token_counting_not_supported(std::string_view provider_name);
Error batch_processing_not_supported(std::string_view provider_name);

}  // namespace vantor
