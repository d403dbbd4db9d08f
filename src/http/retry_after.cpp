#include "http/retry_after.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace vantor::http {

namespace {

// Seconds as a duration, refusing what is negative, not a number, or beyond any sane wait.
std::optional<Error::Duration> seconds_duration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  constexpr double kLongest = 1e9;  // about 31 years: far past any cap, far below overflow
  const double nanos = std::min(seconds, kLongest) * 1e9;
  return Error::Duration(static_cast<Error::Duration::rep>(nanos));
}

std::optional<double> parse_number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (exact for any year here).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// Seconds since the epoch of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the one form
// servers must send. Checked field by field, so no server text can push the arithmetic past its
// range: a four-digit year keeps every value far inside 64 bits.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
  if (text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':') return std::nullopt;
  if (std::find(std::begin(kDays), std::end(kDays), text.substr(0, 3)) == std::end(kDays)) return std::nullopt;
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), text.substr(8, 3));
  if (month == std::end(kMonths)) return std::nullopt;
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<unsigned> {
    unsigned value = 0;
    for (char c : text.substr(at, count)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
  };
  const auto day = digits(5, 2), year = digits(12, 4), hour = digits(17, 2), minute = digits(20, 2),
             second = digits(23, 2);
  if (!day || !year || !hour || !minute || !second) return std::nullopt;
  const unsigned month_number = static_cast<unsigned>(month - std::begin(kMonths)) + 1;
  if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return days_from_civil(*year, month_number, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

// The wait asked for by the values of "retry-after-ms" and "retry-after".
std::optional<Error::Duration> wait_of(std::optional<std::string_view> ms, std::optional<std::string_view> header,
                                       std::chrono::system_clock::time_point now) {
  if (ms) {
    if (auto value = parse_number(*ms)) {
      if (auto duration = seconds_duration(*value / 1000.0)) return duration;
    }
  }
  if (header) {
    if (auto value = parse_number(*header)) return seconds_duration(*value);
    if (auto date = parse_http_date(*header)) {
      const std::int64_t now_seconds =
          std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
      // Both sides are within a few hundred billion seconds of the epoch: the difference cannot
      // overflow, and the numeric form's cap applies to it.
      const std::int64_t wait = *date - now_seconds;
      return seconds_duration(wait > 0 ? static_cast<double>(wait) : 0.0);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error::Duration> retry_after(const HttpHeaders& headers, std::chrono::system_clock::time_point now) {
  return wait_of(headers.get("retry-after-ms"), headers.get("retry-after"), now);
}

std::optional<Error::Duration> retry_after(const ReceivedHeaders& headers, std::chrono::system_clock::time_point now) {
  return wait_of(headers.get("retry-after-ms"), headers.get("retry-after"), now);
}

}  // namespace vantor::http
