// Every provider operation is a coroutine on the runtime's executor.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace vantor {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace vantor
