/*
 * Formats floats for the representations by letting std::to_chars find the shortest digits, then
 * adjusting the exponent or adding the decimal point.
 */
#include "types/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "glue/guard.hpp"

namespace vantor::py {
namespace {

template <class Float>
std::string shortest(Float value) {
  if (!std::isfinite(value)) return non_finite_text(static_cast<double>(value));
  char buffer[64];
  const Float magnitude = std::fabs(value);
  // Zero is excluded from the small range so that it prints as "0.0".
  if (magnitude >= Float(1e16) || (magnitude < Float(1e-4) && magnitude != 0)) {
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc()) throw glue::Panic("cannot format a number");
    std::string_view text(buffer, end);  // "1.5e-05", "1e+16"
    const std::size_t e = text.find('e');
    int exponent = 0;
    // std::from_chars rejects a leading plus, so it is skipped, while a minus is kept. Parsing
    // also drops zero padding: "1.5e-05" yields -5 and becomes "1.5e-5".
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    return std::string(text.substr(0, e)) + "e" + std::to_string(exponent);
  }
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) throw glue::Panic("cannot format a number");
  std::string text(buffer, end);
  // Fixed form writes whole numbers without a point, so "3" becomes "3.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "inf" : "-inf";
}

std::string shortest_number(float value) { return shortest(value); }
std::string shortest_number(double value) { return shortest(value); }

}  // namespace vantor::py
