// Handing the allocator's free memory back (see free_memory.hpp).
#include "http/free_memory.hpp"

#include <malloc.h>

#include <atomic>

namespace vantor::http {
namespace {

std::atomic<bool> trim_owed{false};
std::atomic<std::uint64_t> trims{0};

}  // namespace

void give_back_free_memory() noexcept {
  trim_owed.store(false, std::memory_order_relaxed);
  trims.fetch_add(1, std::memory_order_relaxed);
  ::malloc_trim(0);
}

void let_go_of_buffer(std::size_t capacity) noexcept {
  if (capacity >= kLargeBufferBytes) trim_owed.store(true, std::memory_order_relaxed);
}

void give_back_owed_memory() noexcept {
  if (trim_owed.load(std::memory_order_relaxed) && trim_owed.exchange(false, std::memory_order_relaxed)) {
    give_back_free_memory();
  }
}

std::uint64_t times_memory_given_back() noexcept { return trims.load(std::memory_order_relaxed); }

}  // namespace vantor::http
