// A stream that let go of buffers of several MB hands the allocator's free memory back to the
// system once it is let go of itself: the process's resident memory falls with it instead of
// staying at the stream's peak, and a stream of long lines does not trim the heap at every line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "http/framing/line_splitter.hpp"
#include "http/free_memory.hpp"
#include "http/framing/sse.hpp"

namespace {

std::size_t resident_bytes() {
  std::size_t pages = 0;
  std::size_t resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A stream's decoder as a stream holds it: the memory owed is given back once it is gone.
template <class Decoder>
struct HeldStream {
  vantor::http::GiveBackOwedMemoryAtEnd give_back;
  Decoder decoder;
};

TEST(HttpFreeMemory, AStreamOfLongPiecesHandsItsMemoryBackOnceWhenLetGo) {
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
  constexpr int kLongPieces = 6;
  const auto each_case = [&](const char* name, auto held, std::string_view start, std::string_view end) {
    using Held = typename decltype(held)::type;
    SCOPED_TRACE(name);
    const std::uint64_t trims_before = vantor::http::times_memory_given_back();
    std::size_t holding = 0;
    {
      auto stream = std::make_unique<Held>();
      auto feed = [&](std::string_view bytes) {
        stream->decoder.feed(bytes);
        if constexpr (requires { stream->decoder.release_lines(); }) stream->decoder.release_lines();
      };
      for (int line = 0; line < kLongPieces; ++line) {
        feed(start);
        for (int i = 0; i < kPieces; ++i) feed(piece);
        feed(end);
        feed("short\n\n");  // lets go of the long piece
      }
      // Each long piece's buffer was let go of and taken again by the next: no trim meanwhile.
      EXPECT_EQ(vantor::http::times_memory_given_back(), trims_before);
      for (int i = 0; i < kPieces; ++i) feed(piece);
      holding = resident_bytes();
      stream.reset();
    }
    EXPECT_EQ(vantor::http::times_memory_given_back(), trims_before + 1);
    EXPECT_LT(resident_bytes() + (std::size_t{4} << 20), holding)
        << "resident " << resident_bytes() << " bytes, " << holding << " while the piece was held";
  };
  each_case("lines", std::type_identity<HeldStream<vantor::LineSplitter>>{}, "", "\n");
  each_case("an event's data", std::type_identity<HeldStream<vantor::SseDecoder>>{}, "data: ", "\n\n");
#endif
}

}  // namespace
