// The operations of the chat map: completions, streams, token counts and batches.
#include <utility>

#include "client/operations.hpp"
#include "client/operations_routing.hpp"
#include "client/routing.hpp"

namespace vantor::operations {

using detail::call_by_name;
using detail::call_routed;

Task<Result<CompletionResponse>> complete(SharedClient client, CompletionRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_provider, std::move(request), &ChatProvider::complete);
}

Task<Result<CompletionResponse>> complete_with_provider(SharedClient client, std::string provider_name,
                                                        CompletionRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::chat, std::move(provider_name), std::move(request),
                      &ChatProvider::complete);
}

Task<Result<CompletionStream>> complete_stream(SharedClient client, CompletionRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_provider, std::move(request),
                     &ChatProvider::complete_stream);
}

Task<Result<CompletionStream>> complete_stream_with_provider(SharedClient client, std::string provider_name,
                                                             CompletionRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::chat, std::move(provider_name), std::move(request),
                      &ChatProvider::complete_stream);
}

Task<Result<TokenCountResult>> count_tokens(SharedClient client, TokenCountRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_provider, std::move(request),
                     &ChatProvider::count_tokens);
}

Task<Result<TokenCountResult>> count_tokens_with_provider(SharedClient client, std::string provider_name,
                                                          TokenCountRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::chat, std::move(provider_name), std::move(request),
                      &ChatProvider::count_tokens);
}

namespace {

// Every request's model reduced to its model part, after checking that each is well formed and
// names the first request's provider: a batch is one job at one service, and sending another
// provider's model id there would fail, or worse, be served by a model nobody asked for.
Result<void> rewrite_batch_models(std::vector<BatchRequest>& requests, std::string_view provider) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::string& model = requests[i].request.model;
    Result<ProviderModel> parsed = parse_provider_model(model);
    if (!parsed) return std::move(parsed).error();
    if (parsed->provider != provider) {
      return Error::invalid_request("All requests of a batch must name the same provider: request " +
                                    std::to_string(i + 1) + " names '" + std::string(parsed->provider) +
                                    "', the first names '" + std::string(provider) + "'");
    }
    model = std::string(parsed->model);
  }
  return {};
}

}  // namespace

Task<Result<BatchJob>> create_batch(SharedClient client, std::vector<BatchRequest> requests) {
  if (requests.empty()) co_return Error::invalid_request("Batch must contain at least one request");
  Result<Resolved<ChatProvider>> resolved = client->resolve_provider(requests.front().request.model);
  if (!resolved) co_return std::move(resolved).error();
  // The first model is well formed now, so its provider part is the name that was looked up.
  const std::string provider = std::string(parse_provider_model(requests.front().request.model)->provider);
  if (Result<void> rewritten = rewrite_batch_models(requests, provider); !rewritten) {
    co_return std::move(rewritten).error();
  }
  co_return co_await resolved->provider->create_batch(std::move(requests));
}

Task<Result<BatchJob>> get_batch(SharedClient client, std::string provider_name, std::string batch_id) {
  return call_by_name(std::move(client), &ProviderMaps::chat, std::move(provider_name), std::move(batch_id),
                      &ChatProvider::get_batch);
}

Task<Result<std::vector<BatchResult>>> get_batch_results(SharedClient client, std::string provider_name,
                                                         std::string batch_id) {
  return call_by_name(std::move(client), &ProviderMaps::chat, std::move(provider_name), std::move(batch_id),
                      &ChatProvider::get_batch_results);
}

Task<Result<BatchJob>> cancel_batch(SharedClient client, std::string provider_name, std::string batch_id) {
  return call_by_name(std::move(client), &ProviderMaps::chat, std::move(provider_name), std::move(batch_id),
                      &ChatProvider::cancel_batch);
}

Task<Result<std::vector<BatchJob>>> list_batches(SharedClient client, std::string provider_name,
                                                 std::optional<std::uint32_t> limit) {
  return call_by_name(std::move(client), &ProviderMaps::chat, std::move(provider_name), limit,
                      &ChatProvider::list_batches);
}

}  // namespace vantor::operations
