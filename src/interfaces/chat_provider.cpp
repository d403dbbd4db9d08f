#include "interfaces/chat_provider.hpp"

namespace vantor {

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
