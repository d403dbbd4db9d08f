// RFC 3339 / ISO 8601 timestamps as AWS writes credential expiries.
//
//   auto expiry = vantor::parse_rfc3339("2026-12-15T13:00:00Z");   // also ".123Z", "+02:00"
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace vantor {

// A date and time with "T" (or a space) between them, seconds, optional fractional seconds and
// "Z" or a numeric offset; none for any other text. Fractions are dropped.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace vantor
