// The one interface through which the client reaches a language-model service. Providers are
// built once, never changed afterwards and shared by reference count
// (std::shared_ptr<const ChatProvider>); any number of calls may run on one at once.
//
// A request is checked once, by the non-virtual complete and complete_stream: what the service
// cannot be sent (refused(); a provider's record says what, interfaces/provider_record.hpp), and a
// stream from a provider that does not stream (supports_streaming()), is refused before anything
// is sent, and only a request that may go reaches the provider's complete_checked or
// complete_stream_checked.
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
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/result.hpp"
#include "interfaces/provider_record.hpp"
#include "runtime/completion_stream.hpp"
#include "runtime/task.hpp"

namespace vantor {

class ChatProvider {
 public:
  virtual ~ChatProvider() = default;

  // The operations, in the interface's order.
  virtual std::string_view name() const = 0;
  // Not coroutines themselves: a request that may go costs no frame of its own here.
  Task<Result<CompletionResponse>> complete(CompletionRequest request) const;
  Task<Result<CompletionStream>> complete_stream(CompletionRequest request) const;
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

  // What of `request` cannot go; none: it is sent. Refuses nothing unless overridden.
  virtual std::optional<Error> refused(const CompletionRequest& request) const;
  // The operations proper, for a request that refused() let go.
  virtual Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const = 0;
  virtual Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const = 0;

 private:
  // What no provider can send (extra fields that are not an object), then refused().
  std::optional<Error> refusal_of(const CompletionRequest& request) const;
};

// A provider that answers its queries and checks its requests by its record: every built-in
// one. Answers that come from settings (a configured model, an endpoint id) are overrides; a
// provider whose routes take different content adds the route's rules in refused().
class RecordedProvider : public ChatProvider {
 public:
  std::string_view name() const override { return record_->name; }
  bool supports_tools() const override { return record_->tools; }
  bool supports_vision() const override { return record_->vision; }
  bool supports_streaming() const override { return record_->streaming; }
  std::optional<ModelList> supported_models() const override { return record_->models; }
  std::optional<std::string_view> default_model() const override { return record_->default_model; }

 protected:
  // `record` lives as long as the provider: a constant, or a member of the derived provider
  // (which is not made yet here, so it is only pointed at).
  explicit RecordedProvider(const ProviderRecord& record) : record_(&record) {}

  const ProviderRecord& record() const noexcept { return *record_; }
  // The record's rule, naming the provider as name() does.
  std::optional<Error> refused(const CompletionRequest& request) const override;

 private:
  const ProviderRecord* record_;
};

using SharedChatProvider = std::shared_ptr<const ChatProvider>;

// The errors of the default bodies: "Token counting not supported by <name> provider" and
// "Batch processing not supported by <name> provider", both of kind Other.
Error token_counting_not_supported(std::string_view provider_name);
Error batch_processing_not_supported(std::string_view provider_name);

}  // namespace vantor
