// An awaitable whose outcome is known when it is made: awaiting it gives the value (or raises the
// error) at once, without suspending the awaiting task. Cheaper than a finished asyncio future for
// the answers that need no trip through the runtime (a stream item decoded already), and safe
// there: it never waits, so there is nothing to cancel. Awaited again, it gives the same outcome.
//
//   return bridge::ready_awaitable([&] { return convert(*value); });
//
// What `produce()` returns becomes the value (a new object that does not refer to anything that
// will hold the awaitable); a Python error it raises becomes the error. Needs the lock.
#pragma once

#include <Python.h>

#include "glue/object.hpp"

namespace vantor::py::bridge {

namespace detail {
// The awaitable of `value`, or with an empty `value` of the pending error (taken).
glue::Ref make_ready_awaitable(glue::Ref value);
}  // namespace detail

template <class Produce>
glue::Ref ready_awaitable(Produce produce) {
  glue::Ref value;
  try {
    value = produce();
  } catch (const glue::PythonErrorSet&) {
  }
  return detail::make_ready_awaitable(std::move(value));
}

}  // namespace vantor::py::bridge
