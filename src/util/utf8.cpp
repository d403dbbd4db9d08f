#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vantor {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Skips a run of ASCII eight bytes at a time; most LLM stream text is ASCII JSON.
std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Length of the well-formed multi-byte sequence starting at p[i] (a byte >= 0x80), or, when it is
// ill-formed, 0 with `subpart` set to the length of its maximal ill-formed subpart (at least 1).
std::size_t sequence_length(const unsigned char* p, std::size_t i, std::size_t n, std::size_t& subpart) noexcept {
  const unsigned char lead = p[i];
  std::size_t need;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lower = 0xA0;  // overlong
    if (lead == 0xED) upper = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lower = 0x90;  // overlong
    if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
  } else {
    subpart = 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= n || p[j] < lower || p[j] > upper) {
      subpart = j - i;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

}  // namespace

std::size_t find_invalid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(p, i, n);
    if (i == n) return std::string_view::npos;
    std::size_t subpart;
    const std::size_t length = sequence_length(p, i, n, subpart);
    if (length == 0) return i;
    i += length;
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
    std::size_t subpart;
    const std::size_t length = sequence_length(p, i, n, subpart);
    if (length != 0) {
      i += length;
      continue;
    }
    out.append(bytes.data() + run_start, i - run_start);
    out.append(kReplacement);
    i += subpart;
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
