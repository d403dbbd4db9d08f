// The Python classes of streamed completions: StreamChunk and ContentDelta, read-only views of
// one streamed event and the piece of content it carries. The iterators that hand them out live
// in streams/stream_iterators.hpp.
#pragma once

#include "core/stream_chunk.hpp"
#include "glue/glue.hpp"
#include "types/enums.hpp"
#include "types/response.hpp"

namespace vantor::py {

// What a StreamChunk object holds: the chunk, and its text made once with the object (None for a
// chunk without text), since nearly every reader takes the text of every chunk, often twice.
struct HeldStreamChunk {
  StreamChunk chunk;
  glue::Ref text;
};

// A new StreamChunk object taking `chunk`. Needs the lock.
glue::Ref make_stream_chunk(StreamChunk&& chunk);

}  // namespace vantor::py

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::HeldStreamChunk>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ContentDelta>::spec;
