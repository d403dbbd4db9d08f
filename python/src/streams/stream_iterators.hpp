// The two iterators over a provider's CompletionStream: StreamIterator (blocking) and
// AsyncStreamIterator (asyncio); the items they hand out are StreamChunk objects
// (types/stream.hpp).
//
// The clients hand an opened stream over exactly as the provider's complete_stream returned it
// (no item taken yet):
//
//   // VantorClient.complete_stream: the stream was opened on the client's runtime, on which every
//   // __next__ blocks with the interpreter lock released; the iterator keeps the runtime alive.
//   glue::Ref iterator = make_stream_iterator(std::move(stream), client.runtime);
//
//   // AsyncVantorClient.complete_stream, under the interpreter lock (the bridge's delivery step):
//   // every __anext__ runs its step on the asyncio bridge's runtime.
//   glue::Ref iterator = make_async_stream_iterator(std::move(stream));
//
// Each step takes exactly one item: a chunk becomes a StreamChunk object, the end ends the
// iteration (again on every later call), and an error item is raised as the built-in
// RuntimeError carrying the error's display text; the iterator stays usable after it. Steps of
// one iterator, from any number of threads or tasks, take the stream one at a time, in the order
// they began waiting for it; no item is delivered twice or skipped.
#pragma once

#include <memory>

#include "glue/glue.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor {
class Runtime;
}

namespace vantor::py {

// The cell both iterators keep their stream in; shared by the iterator and its steps in flight,
// so the stream (and the network response behind it) goes when the last of them does.
class SharedStream;

struct StreamIterator {
  StreamIterator(std::shared_ptr<Runtime> runtime, std::shared_ptr<SharedStream> stream) noexcept
      : runtime(std::move(runtime)), stream(std::move(stream)) {}
  StreamIterator(StreamIterator&&) noexcept = default;
  StreamIterator& operator=(StreamIterator&&) noexcept = default;
  // Drops the stream first, then lets the runtime, which nobody drives between calls, run the
  // clean-up of a transfer dropped unfinished, so its connection is closed now.
  ~StreamIterator();

  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<SharedStream> stream;
};

struct AsyncStreamIterator {
  std::shared_ptr<SharedStream> stream;
};

// A new StreamIterator object owning `stream` and a reference to `runtime`. Needs the lock.
glue::Ref make_stream_iterator(CompletionStream stream, std::shared_ptr<Runtime> runtime);

// A new AsyncStreamIterator object owning `stream`. Needs the lock.
glue::Ref make_async_stream_iterator(CompletionStream stream);

}  // namespace vantor::py

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::StreamIterator>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::AsyncStreamIterator>::spec;
