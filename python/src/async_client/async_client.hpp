// The Python class AsyncVantorClient: the asyncio client. It is configured like VantorClient (a
// `providers` dictionary or the environment, the same `retry_config` rule) and its operations
// are those of VantorClient, but each returns at once an asyncio future of the caller's running
// loop, completed by the bridge (asyncio_bridge/bridge.hpp) when the operation ends:
//
//   client = AsyncVantorClient(providers={"openai": {"api_key": "sk-..."}})
//   response = await client.complete(request)
//   async for chunk in await client.complete_stream(request): ...
//
// Arguments are checked and copied at the call (a wrong one raises there); everything else, the
// provider lookup included, happens in the operation and is raised by the future.
#pragma once

#include "client/client.hpp"
#include "glue/glue.hpp"

namespace vantor::py {

// What a Python AsyncVantorClient holds: the core client, shared with every operation in flight,
// so it outlives the Python object while they run. No runtime: operations run on the bridge's.
struct AsyncClient {
  SharedClient inner;
};

}  // namespace vantor::py

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::AsyncClient>::spec;
