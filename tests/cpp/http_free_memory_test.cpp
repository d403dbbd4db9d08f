// A stream that lets go of a buffer of several MB hands the allocator's free memory back to the
// system: the process's resident memory falls with it instead of staying at the stream's peak.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "http/framing/line_splitter.hpp"
#include "http/framing/sse.hpp"

namespace {

std::size_t resident_bytes() {
  std::size_t pages = 0;
  std::size_t resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(HttpFreeMemory, AStreamDoneWithALongPieceHandsItsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by its own rules";
#else
  // Once a block this large has been freed, glibc serves the next large blocks from its heap,
  // where freeing them keeps the memory with the process (a block of its own mapping would be
  // unmapped at once, with or without handing back).
  {
    std::string freed(std::size_t{30} << 20, 'w');
    asm volatile("" : : "r"(freed.data()) : "memory");  // made and freed, not optimised away
  }
  const std::string piece(std::size_t{64} << 10, 'x');
  constexpr int kPieces = 128;  // 8 MB in one unfinished line
  struct Case {
    const char* name;
    std::function<void(std::string_view)> feed;
    std::string_view end;  // what finishes the long piece
  };
  vantor::LineSplitter lines;
  vantor::SseDecoder events;
  const Case cases[] = {
      {"a line", [&](std::string_view bytes) { lines.feed(bytes); }, "\n"},
      {"an event's data", [&](std::string_view bytes) { events.feed(bytes); }, "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.end == "\n\n") c.feed("data: ");
    for (int i = 0; i < kPieces; ++i) c.feed(piece);
    c.feed(c.end);
    const std::size_t holding = resident_bytes();
    c.feed("short\n");  // the next call lets go of the long piece
    c.feed("\n");
    EXPECT_LT(resident_bytes() + (std::size_t{4} << 20), holding)
        << "resident " << resident_bytes() << " bytes, " << holding << " while the piece was held";
  }
#endif
}

}  // namespace
