// The provider operations of VantorClient and AsyncVantorClient, started from a method's bound
// Python arguments. Both classes offer the same methods with the same text signatures, and each
// method's parameters are those of its client operation (client/operations.hpp) after the
// client, in the same order:
//
//   complete_with_provider($self, provider_name, request)
//   operations::complete_with_provider(SharedClient, std::string provider_name, CompletionRequest)
//
// start_operation copies argument i into the type of the operation's parameter i (an optional
// one is absent when not given or None), in order, so that a wrong argument raises here, named
// after its parameter, before anything has started. It returns the operation's task, not yet
// running and owning everything it needs: the blocking client waits for it, the asyncio client
// hands it to the bridge.
//
//   Task<Result<CompletionResponse>> task = start_operation(&operations::complete, self.inner, args);
//
// An operation that opens a stream sends its request with `stream` set, whatever the caller's
// request says. Needs the interpreter lock.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "client/client.hpp"
#include "client/operations.hpp"
#include "glue/glue.hpp"
#include "types/audio.hpp"
#include "types/batch.hpp"
#include "types/embedding.hpp"
#include "types/image.hpp"
#include "types/moderation.hpp"
#include "types/ranking.hpp"
#include "types/request.hpp"
#include "types/video.hpp"

namespace vantor::py {
namespace detail {

// A required parameter, and an optional one (absent when not given or None).
template <class Param>
Param copy_argument(const glue::Args& args, std::size_t index, std::type_identity<Param> /*unused*/) {
  return args.get<Param>(index);
}
template <class Param>
std::optional<Param> copy_argument(const glue::Args& args, std::size_t index,
                                   std::type_identity<std::optional<Param>> /*unused*/) {
  return args.get_optional<Param>(index);
}

template <class Value, class... Params, std::size_t... Index>
Task<Result<Value>> start_operation(Task<Result<Value>> (*operation)(SharedClient, Params...), SharedClient client,
                                    const glue::Args& args, std::index_sequence<Index...> /*unused*/) {
  // Braced, so the arguments are copied in order and the first wrong one is the one reported.
  std::tuple<Params...> values{copy_argument(args, Index, std::type_identity<Params>{})...};
  if constexpr (std::is_same_v<Value, CompletionStream>) std::get<CompletionRequest>(values).stream = true;
  return operation(std::move(client), std::move(std::get<Index>(values))...);
}

}  // namespace detail

template <class Value, class... Params>
Task<Result<Value>> start_operation(Task<Result<Value>> (*operation)(SharedClient, Params...), SharedClient client,
                                    const glue::Args& args) {
  return detail::start_operation(operation, std::move(client), args, std::index_sequence_for<Params...>{});
}

}  // namespace vantor::py
