// When the memory the allocator holds free goes back to the system (glibc's malloc_trim). glibc
// keeps what is freed for the process's next allocations, and once a large block has been freed it
// raises its own thresholds, so that later large blocks come from, and go back to, its heap: a
// long-lived process would stay at its peak. The free memory is handed back whenever much has just
// been let go of: once the last transfer of a burst has ended (and again once its results are out),
// and when a stream lets go of a buffer of several MB. No allocator setting of the process changes.
#pragma once

#include <cstddef>

namespace vantor::http {

// A buffer at least this large, let go of, hands the free memory back.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

// Hands the allocator's free memory back to the system now.
void give_back_free_memory() noexcept;

// A buffer that held `capacity` bytes has just been freed.
inline void let_go_of_buffer(std::size_t capacity) noexcept {
  if (capacity >= kLargeBufferBytes) give_back_free_memory();
}

}  // namespace vantor::http
