// Floats as the representations show them.
#pragma once

#include <string>

namespace vantor::py {

// "NaN", "inf" or "-inf".
std::string non_finite_text(double value);

// The shortest decimal that reads back as the same value at its width, with a digit after the
// point ("1.0", "0.3", 0.7f as "0.7"); exponent form at 1e16 and above and below 1e-4 ("1e16",
// "1.5e-5"); NaN and the infinities as non_finite_text gives them.
std::string shortest_number(float value);
std::string shortest_number(double value);

}  // namespace vantor::py
