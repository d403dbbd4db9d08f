// A lock for coroutines, held across co_awaits: a task that waits for it is suspended while its
// thread goes on with other work. Waiters obtain it in the order in which they began waiting; a
// waiter whose task is cancelled leaves the queue, and its acquire() ends with the cancellation.
//
//   AsyncLock::Guard turn = co_await lock.acquire();   // released when `turn` goes
//   if (std::optional<AsyncLock::Guard> turn = lock.try_acquire()) { ... }   // without waiting
//
// The lock may be shared by tasks of different runtimes and threads. It must outlive the guards
// and the waits on it.
#pragma once

#include <memory>
#include <optional>

#include "runtime/task.hpp"

namespace vantor::py {

class AsyncLock {
  struct State;

 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class AsyncLock;
    explicit Guard(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncLock();
  ~AsyncLock();
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  Task<Guard> acquire();
  // The lock now if nobody holds it or waits for it; none otherwise. Any thread.
  std::optional<Guard> try_acquire();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantor::py
