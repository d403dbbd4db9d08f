#include "models/catalog_parser.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "util/ascii_case.hpp"
#include "util/white_space.hpp"

namespace vantor::models {
namespace detail {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The shape of a finite decimal number after its sign, checked before conversion because
// std::from_chars also takes forms the catalog does not ("nan(...)", a leading "-").
struct DecimalShape {
  bool valid = false;
  bool all_zero = true;
  long long magnitude = 0;  // decimal exponent of the first non-zero digit, saturated
};

DecimalShape decimal_shape(std::string_view body) noexcept {
  DecimalShape shape;
  std::size_t i = 0;
  std::size_t digits = 0;
  long long first_nonzero = 0;  // position relative to the point: 0 = units, -1 = tenths
  long long integer_digits = 0;
  while (i < body.size() && is_digit(body[i])) {
    if (body[i] != '0' && shape.all_zero) {
      shape.all_zero = false;
      first_nonzero = integer_digits;  // fixed up below once the integer part's length is known
    }
    ++integer_digits;
    ++digits;
    ++i;
  }
  if (!shape.all_zero) first_nonzero = integer_digits - 1 - first_nonzero;
  if (i < body.size() && body[i] == '.') {
    ++i;
    long long place = 0;
    while (i < body.size() && is_digit(body[i])) {
      --place;
      if (body[i] != '0' && shape.all_zero) {
        shape.all_zero = false;
        first_nonzero = place;
      }
      ++digits;
      ++i;
    }
  }
  if (digits == 0) return shape;
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    const std::size_t exponent_start = i;
    while (i < body.size() && is_digit(body[i])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (i == exponent_start) return shape;
    if (negative) exponent = -exponent;
  }
  if (i != body.size()) return shape;
  shape.valid = true;
  shape.magnitude = first_nonzero + exponent;
  return shape;
}

template <class T>
std::optional<T> parse_decimal(std::string_view text) noexcept {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const T sign = negative ? T(-1) : T(1);
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<T>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    return std::copysign(std::numeric_limits<T>::quiet_NaN(), sign);
  }
  const DecimalShape shape = decimal_shape(body);
  if (!shape.valid) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large rounds to infinity, too small to zero.
    value = shape.magnitude >= 0 ? std::numeric_limits<T>::infinity() : T(0);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) noexcept { return parse_decimal<double>(text); }
std::optional<float> parse_float(std::string_view text) noexcept { return parse_decimal<float>(text); }

std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace detail

namespace {

constexpr std::size_t kFieldCount = 10;

// The first `N` pieces of `text` cut at `separator` (missing pieces stay empty), and how many
// pieces the text has, counted up to N + 1.
template <std::size_t N>
struct Pieces {
  std::array<std::string_view, N> piece{};
  std::size_t count = 0;
};

template <std::size_t N>
Pieces<N> split(std::string_view text, char separator) noexcept {
  Pieces<N> result;
  while (result.count < N) {
    const std::size_t cut = text.find(separator);
    result.piece[result.count++] = text.substr(0, cut);
    if (cut == std::string_view::npos) return result;
    text.remove_prefix(cut + 1);
  }
  ++result.count;  // there is more after the N-th piece
  return result;
}

ModelStatus parse_status(std::string_view field) noexcept {
  // Upper-casing can only yield one byte from one ASCII byte, so only those can be a letter.
  if (field.size() != 1) return ModelStatus::Current;
  switch (field.front()) {
    case 'L': case 'l': return ModelStatus::Legacy;
    case 'D': case 'd': return ModelStatus::Deprecated;
    default: return ModelStatus::Current;
  }
}

ModelPricing parse_pricing(std::string_view field) noexcept {
  const auto values = split<3>(field, ',');
  ModelPricing pricing;
  pricing.input_per_1m = detail::parse_double(values.piece[0]).value_or(1.0);
  if (values.count >= 2) pricing.output_per_1m = detail::parse_double(values.piece[1]).value_or(5.0);
  if (values.count >= 3) pricing.cached_input_per_1m = detail::parse_double(values.piece[2]);
  return pricing;
}

ModelBenchmarks parse_benchmarks(std::string_view field) noexcept {
  const auto values = split<10>(field, ',');
  const auto score = [&](std::size_t i) -> std::optional<float> {
    return i < values.count ? detail::parse_float(values.piece[i]) : std::nullopt;
  };
  const auto count = [&](std::size_t i) -> std::optional<std::uint32_t> {
    return i < values.count ? detail::parse_u32(values.piece[i]) : std::nullopt;
  };
  return ModelBenchmarks{score(0), score(1), score(2), score(3), score(4),
                         score(5), score(6), score(7), count(8), count(9)};
}

bool parse_classify(std::string_view field) noexcept {
  const std::string_view flag = trim_white_space(field);
  return flag == "Y" || flag == "y";
}

}  // namespace

ModelCapabilities parse_capabilities(std::uint32_t max_context, std::uint32_t max_output,
                                     std::string_view caps) noexcept {
  const auto has = [caps](char letter) { return caps.find(letter) != std::string_view::npos; };
  ModelCapabilities capabilities;
  capabilities.max_context = max_context;
  capabilities.max_output = max_output;
  capabilities.vision = has('V');
  capabilities.tools = has('T');
  capabilities.streaming = true;
  capabilities.json_mode = has('J');
  capabilities.structured_output = has('S');
  capabilities.thinking = has('K');
  capabilities.caching = has('C');
  return capabilities;
}

std::optional<ModelInfo> parse_model_line(std::string_view line) {
  const auto fields = split<kFieldCount>(trim_white_space(line), '|');
  if (fields.count < kFieldCount) return std::nullopt;
  const auto& f = fields.piece;

  ModelInfo info;
  info.id = std::string(f[0]);
  if (f[1] != "-") info.alias = std::string(f[1]);
  info.name = std::string(f[2]);
  const std::size_t slash = f[0].find('/');
  info.provider = slash == std::string_view::npos ? Provider::Custom : provider_from_prefix(f[0].substr(0, slash));
  info.status = parse_status(f[3]);
  info.pricing = parse_pricing(f[4]);
  const auto context = split<2>(f[5], ',');
  const std::uint32_t max_context = detail::parse_u32(context.piece[0]).value_or(128'000);
  const std::uint32_t max_output =
      context.count >= 2 ? detail::parse_u32(context.piece[1]).value_or(8'192) : 8'192;
  info.capabilities = parse_capabilities(max_context, max_output, f[6]);
  info.benchmarks = parse_benchmarks(f[7]);
  info.description = std::string(f[8]);
  info.can_classify = parse_classify(f[9]);
  return info;
}

std::optional<ModelInfo> CatalogLineWalk::next() {
  while (!rest_.empty()) {
    const std::size_t end = rest_.find('\n');
    const std::string_view raw = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    // Trimming also removes a carriage return before the line feed.
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line.front() == '#') continue;
    if (auto info = parse_model_line(line)) return info;
  }
  return std::nullopt;
}

}  // namespace vantor::models
