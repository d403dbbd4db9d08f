#include "types/score_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "glue/guard.hpp"

namespace vantor::py {

std::string four_decimals(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[400];  // the largest double has 309 integer digits
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  if (error != std::errc()) throw glue::Panic("cannot format a score");
  return std::string(buffer, end);
}

}  // namespace vantor::py
