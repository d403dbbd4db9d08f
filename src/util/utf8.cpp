#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vantor {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Skips a run of ASCII 32, then eight bytes at a time; most LLM stream text is ASCII JSON.
std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
  while (i + 32 <= n) {
    std::uint64_t words[4];
    std::memcpy(words, p + i, 32);
    if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
    i += 32;
  }
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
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
