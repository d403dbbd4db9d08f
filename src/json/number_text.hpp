// Shortest round-trip text of floating-point numbers, as the writer and the reader's messages show
// them: plain decimals with at least one fractional digit ("0.7", "1.0", "100.0") while the decimal
// point stays near the digits, scientific form otherwise ("1e20", "1.5e-7").
#pragma once

#include <cstddef>

namespace vantor::json {

inline constexpr std::size_t kNumberTextMax = 32;

// Write the text into `out` (at least kNumberTextMax bytes) and return its length. Not-a-number and
// infinities come out as "NaN", "inf" and "-inf" (the writer puts null in their place).
std::size_t format_f64(double value, char* out) noexcept;
std::size_t format_f32(float value, char* out) noexcept;

}  // namespace vantor::json
