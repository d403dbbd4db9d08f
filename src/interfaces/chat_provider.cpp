#include "interfaces/chat_provider.hpp"

#include "runtime/answered_at_once.hpp"

namespace vantor {

namespace {

// Extra fields are members of the request body, so only an object has any.
std::optional<Error> malformed(const CompletionRequest& request) {
  if (!request.extra || request.extra->is_object()) return std::nullopt;
  return Error::invalid_request(std::string("extra fields must be a JSON object, not ") + request.extra->type_name() +
                                "; nothing was sent");
}

Error streaming_refused(std::string_view provider_name) {
  return Error::invalid_request("Provider " + std::string(provider_name) + " does not support streaming");
}

}  // namespace

std::optional<Error> ChatProvider::refusal_of(const CompletionRequest& request) const {
  if (std::optional<Error> error = malformed(request)) return error;
  return refused(request);
}

Task<Result<CompletionResponse>> ChatProvider::complete(CompletionRequest request) const {
  if (std::optional<Error> refusal = refusal_of(request)) return answered_at_once<CompletionResponse>(std::move(*refusal));
  return complete_checked(std::move(request));
}

Task<Result<CompletionStream>> ChatProvider::complete_stream(CompletionRequest request) const {
  if (std::optional<Error> refusal = refusal_of(request)) return answered_at_once<CompletionStream>(std::move(*refusal));
  if (!supports_streaming()) return answered_at_once<CompletionStream>(streaming_refused(name()));
  return complete_stream_checked(std::move(request));
}

std::optional<Error> ChatProvider::refused(const CompletionRequest&) const { return std::nullopt; }

std::optional<Error> RecordedProvider::refused(const CompletionRequest& request) const {
  if (record_->takes_everything()) return std::nullopt;
  return refuse_unsendable(request, *record_, name());
}

Error token_counting_not_supported(std::string_view provider_name) {
  std::string message = "Token counting not supported by ";
  message += provider_name;
  message += " provider";
  return Error::other(std::move(message));
}

Error batch_processing_not_supported(std::string_view provider_name) {
  std::string message = "Batch processing not supported by ";
  message += provider_name;
  message += " provider";
  return Error::other(std::move(message));
}

// The default bodies release their arguments unread and finish on their first resumption.

Task<Result<TokenCountResult>> ChatProvider::count_tokens(TokenCountRequest) const {
  co_return token_counting_not_supported(name());
}

Task<Result<BatchJob>> ChatProvider::create_batch(std::vector<BatchRequest>) const {
  co_return batch_processing_not_supported(name());
}

Task<Result<BatchJob>> ChatProvider::get_batch(std::string) const {
  co_return batch_processing_not_supported(name());
}

Task<Result<std::vector<BatchResult>>> ChatProvider::get_batch_results(std::string) const {
  co_return batch_processing_not_supported(name());
}

Task<Result<BatchJob>> ChatProvider::cancel_batch(std::string) const {
  co_return batch_processing_not_supported(name());
}

Task<Result<std::vector<BatchJob>>> ChatProvider::list_batches(std::optional<std::uint32_t>) const {
  co_return batch_processing_not_supported(name());
}

}  // namespace vantor
