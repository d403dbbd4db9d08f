#include "core/base64.hpp"

#include <array>
#include <cstdint>

#include "util/byte_display.hpp"

namespace vantor {
namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kStandardAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kStandardAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecodeTable = make_decode_table();

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 0x3F];
    out += alphabet[(v >> 6) & 0x3F];
    out += alphabet[v & 0x3F];
  }
  const std::size_t rest = n - i;
  if (rest == 0) return out;
  std::uint32_t v = std::uint32_t{p[i]} << 16;
  if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
  out += alphabet[v >> 18];
  out += alphabet[(v >> 12) & 0x3F];
  if (rest == 2) out += alphabet[(v >> 6) & 0x3F];
  if (pad) out.append(3 - rest, '=');
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandardAlphabet, true); }

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrlAlphabet, false); }

Result<std::string> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  // Padding: one or two "=" at the very end of a text whose length is a multiple of four.
  std::size_t padding = 0;
  while (padding < 2 && padding < n && text[n - 1 - padding] == '=') ++padding;
  const std::size_t data_length = n - padding;
  for (std::size_t i = 0; i < data_length; ++i) {
    if (kDecodeTable[static_cast<unsigned char>(text[i])] != kNotInAlphabet) continue;
    if (text[i] == '=') return Error::invalid_request("Invalid padding");
    return Error::invalid_request("Invalid symbol " + describe_byte(text[i]) + " at offset " + std::to_string(i));
  }
  if (n % 4 != 0) return Error::invalid_request(n % 4 == 1 && padding == 0 ? "Invalid length" : "Invalid padding");

  std::string out;
  out.reserve(data_length / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    accumulator = (accumulator << 6) | kDecodeTable[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  if (bits > 0 && (accumulator & ((1U << bits) - 1)) != 0) {
    return Error::invalid_request("Invalid last symbol " + describe_byte(text[data_length - 1]) + " at offset " +
                                  std::to_string(data_length - 1));
  }
  return out;
}

}  // namespace vantor
