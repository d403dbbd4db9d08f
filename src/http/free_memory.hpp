// When the memory the allocator holds free goes back to the system (glibc's malloc_trim). glibc
// keeps what is freed for the process's next allocations, and once a large block has been freed it
// raises its own thresholds, so that later large blocks come from, and go back to, its heap: a
// long-lived process would stay at its peak. The free memory is handed back whenever much has just
// been let go of: once the last transfer of a burst has ended (and again once its results are out),
// and once a stream that let go of a buffer of several MB is itself let go of. Not at each such
// buffer: a stream of long lines frees one for every line, and the next line takes it again,
// while a trim walks the whole heap. No allocator setting of the process changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor::http {

// A buffer at least this large, let go of, makes a trim owed.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

// Hands the allocator's free memory back to the system now.
void give_back_free_memory() noexcept;

// A buffer that held `capacity` bytes has just been freed: a large one makes a trim owed.
void let_go_of_buffer(std::size_t capacity) noexcept;

// A stream has been let go of: hands the free memory back if a large buffer was freed since the
// last time.
void give_back_owed_memory() noexcept;

// A stream's first member: once the members after it (its buffers) are destroyed, the owed
// memory is given back.
struct GiveBackOwedMemoryAtEnd {
  GiveBackOwedMemoryAtEnd() = default;
  GiveBackOwedMemoryAtEnd(const GiveBackOwedMemoryAtEnd&) = delete;
  GiveBackOwedMemoryAtEnd& operator=(const GiveBackOwedMemoryAtEnd&) = delete;
  ~GiveBackOwedMemoryAtEnd() { give_back_owed_memory(); }
};

// How often the free memory was handed back so far (for tests).
std::uint64_t times_memory_given_back() noexcept;

}  // namespace vantor::http
