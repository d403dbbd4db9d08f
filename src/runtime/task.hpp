// Every provider operation is a coroutine on the runtime's executor.
//
// GCC 12 mishandles some temporaries that live across a co_await; these forms have crashed or
// failed to compile here, so build such values in a named local first:
//   co_return co_await async_initiate(<lambda temporary>, ...);   // the lambda is destroyed twice
//   co_await f("string literal") / f({"braced", "list"})         // miscompiled or rejected
#pragma once

#include <boost/asio/awaitable.hpp>

namespace vantor {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace vantor
