// The Python classes of streamed completions: StreamChunk and ContentDelta, read-only views of
// one streamed event and the piece of content it carries. The iterators that hand them out live
// in streams/stream_iterators.hpp.
#pragma once

#include "core/stream_chunk.hpp"
#include "glue/glue.hpp"
#include "types/enums.hpp"
#include "types/response.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::StreamChunk>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ContentDelta>::spec;
