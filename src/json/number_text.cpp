#include "json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vantor::json {

namespace {

// `plain_limit` is the highest decimal exponent written without an exponent (16 digits for doubles,
// 13 for floats); `small_limit` the lowest (-5 and -6).
template <class F>
std::size_t format_shortest(F value, char* out, int plain_limit, int small_limit) noexcept {
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  if (std::isinf(value)) {
    std::memcpy(p, "inf", 3);
    return static_cast<std::size_t>(p - out) + 3;
  }
  if (value == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p - out) + 3;
  }

  // Shortest digits in scientific form: d[.ddd]e±XX.
  char sci[kNumberTextMax];
  auto result = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  char digits[kNumberTextMax];
  int length = 0;
  const char* s = sci;
  for (; s < result.ptr && *s != 'e'; ++s) {
    if (*s != '.') digits[length++] = *s;
  }
  int exponent = 0;
  std::from_chars(s + 1 + (s[1] == '+' ? 1 : 0), result.ptr, exponent);

  // kk: position of the decimal point relative to the digits (value = 0.digits * 10^kk).
  const int kk = exponent + 1;
  if (kk >= length && kk <= plain_limit) {
    // 1234e7 -> 12340000000.0
    std::memcpy(p, digits, length);
    p += length;
    for (int i = length; i < kk; ++i) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  } else if (kk > 0 && kk <= plain_limit) {
    // 1234e-2 -> 12.34
    std::memcpy(p, digits, kk);
    p += kk;
    *p++ = '.';
    std::memcpy(p, digits + kk, length - kk);
    p += length - kk;
  } else if (kk > small_limit && kk <= 0) {
    // 1234e-6 -> 0.001234
    *p++ = '0';
    *p++ = '.';
    for (int i = kk; i < 0; ++i) *p++ = '0';
    std::memcpy(p, digits, length);
    p += length;
  } else {
    // 1e30, 1.234e33, 1.5e-7
    *p++ = digits[0];
    if (length > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, length - 1);
      p += length - 1;
    }
    *p++ = 'e';
    auto written = std::to_chars(p, out + kNumberTextMax, kk - 1);
    p = written.ptr;
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t format_f64(double value, char* out) noexcept { return format_shortest(value, out, 16, -5); }

std::size_t format_f32(float value, char* out) noexcept { return format_shortest(value, out, 13, -6); }

}  // namespace vantor::json
