// Reading the catalog text: one row per line, ten fields separated by "|".
//
//   id|alias|name|status|pricing|context|caps|benchmarks|description|classify
//   openai/gpt-4o|-|GPT-4o|C|2.5,10.0,1.25|128000,16384|VTJSC|-|Chat model|Y
//
// Empty lines and lines whose first non-blank character is "#" are skipped; a line of fewer than
// ten fields is dropped. Parsing never fails: a malformed value takes its field's default (see
// model_info.hpp), so any ten-field line yields a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "models/model_info.hpp"

namespace vantor::models {

// One row to one record; none when the line has fewer than ten fields.
std::optional<ModelInfo> parse_model_line(std::string_view line);

// Capability letters to flags, case-sensitive, anywhere in the text: V vision, T tools,
// J json_mode, S structured_output, K thinking, C caching. Streaming is always on.
ModelCapabilities parse_capabilities(std::uint32_t max_context, std::uint32_t max_output,
                                     std::string_view caps) noexcept;

// The records of the well-formed rows of a catalog text, in text order, one per next() call;
// the text must outlive the walk. Lines end at "\n" (a "\r" before it is dropped with the
// blanks around the line); a last line without a line feed counts.
class CatalogLineWalk {
 public:
  explicit CatalogLineWalk(std::string_view text) noexcept : rest_(text) {}

  std::optional<ModelInfo> next();

 private:
  std::string_view rest_;
};

namespace detail {

// A decimal number: optional sign, then "inf", "infinity" or "nan" in any letter case, or digits
// with at most one point (at least one digit) and an optional exponent. Nothing else, no blanks.
// Rounded to the nearest value of the type; out of range gives infinity or zero.
std::optional<double> parse_double(std::string_view text) noexcept;
std::optional<float> parse_float(std::string_view text) noexcept;

// An optional "+" and decimal digits, at most 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept;

}  // namespace detail
}  // namespace vantor::models
