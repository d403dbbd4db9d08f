// A task whose answer is an error known before it starts, such as a request refused unsent: it
// gives the error at its first resumption. Only such a call pays for its frame.
#pragma once

#include "core/error.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace vantor {

template <class T>
Task<Result<T>> answered_at_once(Error error) {
  co_return error;
}

}  // namespace vantor
