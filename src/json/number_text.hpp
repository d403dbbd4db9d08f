// Shortest round-trip text of floating-point numbers, as the writer and the reader's messages show
// them: plain decimals with at least one fractional digit ("0.7", "1.0", "100.0") while the decimal
// point stays near the digits, scientific form otherwise ("1e20", "1.5e-7").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantor::json {

inline constexpr std::size_t kNumberTextMax = 32;

// Write the text into `out` (at least kNumberTextMax bytes) and return its length. Not-a-number and
// infinities come out as "NaN", "inf" and "-inf" (the writer puts null in their place).
std::size_t format_f64(double value, char* out) noexcept;
std::size_t format_f32(float value, char* out) noexcept;

// The value of the text of a non-negative JSON number (its syntax already checked) when it is a
// whole number, however written ("5", "5.0", "1e3", "50e-1"), clamped to 64 bits; none when it has a
// fraction ("2.5", "1e-3").
std::optional<std::uint64_t> whole_number_clamped(std::string_view number) noexcept;

}  // namespace vantor::json
