#include "json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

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

std::optional<std::uint64_t> whole_number_clamped(std::string_view number) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::size_t exponent_at = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponent_at);
  // The exponent counts only while it can still matter; the parser bounds it the same way.
  std::int64_t exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = number.substr(exponent_at + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      if (exponent < 100000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The significant digits, and the power of ten they are multiplied by.
  const std::size_t point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  if (point != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(point + 1);
    digits += fraction;
    exponent -= static_cast<std::int64_t>(fraction.size());
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return 0;
  const std::size_t last = digits.find_last_not_of('0');
  exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
  digits.resize(last + 1);
  if (exponent < 0) return std::nullopt;
  if (static_cast<std::int64_t>(digits.size()) + exponent > 20) return kMax;
  std::uint64_t value = 0;
  for (char c : digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  for (std::int64_t i = 0; i < exponent; ++i) {
    if (value > kMax / 10) return kMax;
    value *= 10;
  }
  return value;
}

}  // namespace vantor::json
