// The two ways an operation finds its provider, written once for every kind of provider. Used by
// the operations' own files and the client's routed ranking only.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "client/client.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace vantor::operations::detail {

// VantorClient::resolve_provider, resolve_embedding_provider, ...
template <class Provider>
using Resolver = Result<Resolved<Provider>> (VantorClient::*)(std::string_view) const;

// ChatProvider::complete, EmbeddingProvider::embed, ...
template <class Provider, class Argument, class Value>
using ProviderOperation = Task<Result<Value>> (Provider::*)(Argument) const;

// ProviderMaps::chat, ProviderMaps::embedding, ...
template <class Provider>
using MapOf = ProviderMap<Provider> ProviderMaps::*;

// Routed by the request's "provider/model": the provider receives only the model part. The
// request is dropped unsent when the lookup fails. `client` is a SharedClient, which keeps the
// client alive until the call has finished, or a plain pointer where the caller does that (the
// client's own rank_documents).
template <class ClientHandle, class Provider, class Request, class Value>
Task<Result<Value>> call_routed(ClientHandle client, Resolver<Provider> resolve, Request request,
                                ProviderOperation<Provider, Request, Value> operation) {
  Result<Resolved<Provider>> resolved = ((*client).*resolve)(request.model);
  if (!resolved) co_return std::move(resolved).error();
  request.model = std::move(resolved->model);
  // Started in a statement of its own: the request passed by value is then not a temporary kept in
  // this frame while the call is awaited (thousands of calls waiting at once each keep a frame).
  Task<Result<Value>> call = ((*resolved->provider).*operation)(std::move(request));
  co_return co_await std::move(call);
}

// Exact, case-sensitive lookup; a miss is ProviderNotFound carrying the name alone.
template <class Provider>
Result<const Provider*> find_by_name(const ProviderMap<Provider>& map, const std::string& name) {
  auto found = map.find(name);
  if (found == map.end()) return Error::provider_not_found(name);
  return found->second.get();
}

// Addressed by registry name: the argument reaches the provider unchanged. The provider lives in
// the client's map, which the client handle keeps alive until the call has finished.
template <class Provider, class Argument, class Value>
Task<Result<Value>> call_by_name(SharedClient client, MapOf<Provider> map, std::string provider_name,
                                 Argument argument, ProviderOperation<Provider, Argument, Value> operation) {
  Result<const Provider*> provider = find_by_name(client->maps().*map, provider_name);
  if (!provider) co_return std::move(provider).error();
  Task<Result<Value>> call = ((**provider).*operation)(std::move(argument));  // as in call_routed
  co_return co_await std::move(call);
}

}  // namespace vantor::operations::detail
