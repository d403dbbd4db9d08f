#include "util/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantor {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The offset of the first byte at or after `i` that is not ASCII, or `n`. Most LLM stream text is
// ASCII JSON, so runs are skipped 64 bytes at a time, then 16, and a tail shorter than 16 bytes is
// read as the last 16 bytes of the text (those before it are ASCII already).
std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
  const auto load = [p](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  while (i + 64 <= n) {
    const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 16)), _mm_or_si128(load(i + 32), load(i + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
    i += 64;
  }
  for (; i + 16 <= n; i += 16) {
    if (const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(load(i)))) return i + std::countr_zero(high);
  }
  if (i == n) return n;
  if (n >= 16) {
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(load(n - 16))) >> (16 - (n - i));
    return high == 0 ? n : i + std::countr_zero(high);
  }
#else
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
#endif
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::size_t find_invalid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(p, i, n);
    if (i == n) return std::string_view::npos;
    const Utf8Char c = decode_utf8_at(bytes, i);
    if (!c.valid) return i;
    i += c.length;
  }
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(p, i, n);
    if (i == n) break;
    const Utf8Char c = decode_utf8_at(bytes, i);
    if (c.valid) {
      i += c.length;
      continue;
    }
    out.append(bytes.data() + run_start, i - run_start);
    out.append(kReplacement);
    i += c.length;
    run_start = i;
  }
  out.append(bytes.data() + run_start, n - run_start);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace vantor
