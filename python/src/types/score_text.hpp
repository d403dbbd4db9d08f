// Scores as the representations of the ranking, moderation and classification classes show them.
#pragma once

#include <string>

namespace vantor::py {

// Fixed-point with exactly four decimals, never an exponent: the exact value rounded to the
// nearest four-decimal value, ties to even ("0.5000", "0.0312" for 0.03125, "-0.0000",
// "100000000000000000000.0000"); NaN as "NaN", the infinities as "inf" and "-inf".
std::string four_decimals(double value);

}  // namespace vantor::py
