// The stream of a provider whose service does not stream: the finished response replayed as
// chunks, in the order a streamed reply would give them.
#pragma once

#include "core/completion_stream.hpp"
#include "core/response.hpp"

namespace vantor::providers {

// A start marker; each text block as one text delta at index 0 and each tool call as one
// tool-use delta (its whole input) at index 1, 2, ...; then the end marker with the response's
// stop reason and usage.
CompletionStream replay_stream(CompletionResponse response);

}  // namespace vantor::providers
