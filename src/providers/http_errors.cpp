#include "providers/http_errors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string_view>

#include <boost/url/parse.hpp>

namespace vantor::providers {

Result<void> check_base_url(const std::optional<std::string>& base_url) {
  if (!base_url) return {};
  auto parsed = boost::urls::parse_uri(*base_url);
  const bool web = parsed && (parsed->scheme_id() == boost::urls::scheme::http ||
                              parsed->scheme_id() == boost::urls::scheme::https);
  if (!web || !parsed->has_authority() || parsed->encoded_host().empty()) {
    return Error::configuration("Invalid base URL: only http:// and https:// URLs are supported");
  }
  return {};
}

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

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
  std::tm tm{};
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

std::optional<Error::Duration> retry_after(const http::HttpHeaders& headers, std::chrono::system_clock::time_point now) {
  if (auto ms = headers.get("retry-after-ms")) {
    if (auto value = parse_number(*ms)) {
      if (auto duration = seconds_duration(*value / 1000.0)) return duration;
    }
  }
  if (auto header = headers.get("retry-after")) {
    if (auto value = parse_number(*header)) return seconds_duration(*value);
    if (auto date = parse_http_date(*header)) {
      const auto wait = std::chrono::duration_cast<Error::Duration>(*date - now);
      return wait.count() > 0 ? wait : Error::Duration::zero();
    }
  }
  return std::nullopt;
}

Error with_retry_after(Error error, const http::ResponseHead& head) {
  if (error.kind() != ErrorKind::RateLimited || error.retry_after()) return error;
  if (auto wait = retry_after(head.headers())) return Error::rate_limited(error.message(), wait);
  return error;
}

Error error_from_status(const http::ResponseHead& head, std::string message, Error otherwise) {
  const std::uint16_t status = head.status();
  if (status == 401 || status == 403) return Error::authentication(std::move(message));
  if (status == 429) return Error::rate_limited(std::move(message), retry_after(head.headers()));
  if (status >= 500) return Error::server(status, std::move(message));
  return otherwise;
}

}  // namespace vantor::providers
