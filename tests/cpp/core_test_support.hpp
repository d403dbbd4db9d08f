// Runs a task to completion on a private io_context, for tests of coroutine interfaces.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stdexcept>

#include "runtime/task.hpp"

namespace vantor::testing {

template <class T>
T run_task(Task<T> task) {
  boost::asio::io_context context;
  std::optional<T> result;
  std::exception_ptr failure;
  // Stored from inside the coroutine: co_spawn's own completion would need a default T.
  auto store = [](Task<T> inner, std::optional<T>& slot) -> Task<void> { slot.emplace(co_await std::move(inner)); };
  boost::asio::co_spawn(context, store(std::move(task), result),
                        [&](std::exception_ptr error) { failure = error; });
  context.run();
  if (failure) std::rethrow_exception(failure);
  if (!result) throw std::logic_error("task did not finish");
  return std::move(*result);
}

}  // namespace vantor::testing
