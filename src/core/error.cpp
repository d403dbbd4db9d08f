#include "core/error.hpp"

#include <string_view>

namespace vantor {

std::string format_duration(Error::Duration duration) {
  struct Unit {
    std::string_view suffix;
    std::int64_t nanos;
  };
  static constexpr Unit kUnits[] = {{"s", 1'000'000'000}, {"ms", 1'000'000}, {"µs", 1'000}, {"ns", 1}};

  const std::int64_t total = duration.count() < 0 ? 0 : duration.count();
  for (const Unit& unit : kUnits) {
    if (total < unit.nanos && unit.nanos != 1) continue;
    std::string text = std::to_string(total / unit.nanos);
    std::int64_t rest = total % unit.nanos;
    if (rest != 0) {
      // Fraction below the unit, as many digits as the unit has, trailing zeros dropped.
      std::string digits = std::to_string(rest);
      std::size_t width = std::to_string(unit.nanos).size() - 1;
      digits.insert(0, width - digits.size(), '0');
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      text += '.';
      text += digits;
    }
    text += unit.suffix;
    return text;
  }
  return "0ns";
}

namespace {

// The service's own words, then the wait it asked for (when it named one) as a sentence of its own.
std::string rate_limit_text(const std::string& message, const std::optional<Error::Duration>& wait) {
  std::string text = "Rate limit exceeded: " + message;
  if (!wait) return text;
  if (!text.ends_with('.') && !text.ends_with('!') && !text.ends_with('?')) text += '.';
  return text + " Retry after " + format_duration(*wait) + ".";
}

}  // namespace

std::string Error::to_string() const {
  switch (kind_) {
    case ErrorKind::ProviderNotFound: return "Provider not found: " + message_;
    case ErrorKind::Configuration: return "Provider configuration error: " + message_;
    case ErrorKind::Authentication: return "Authentication error: " + message_;
    case ErrorKind::RateLimited:
      return rate_limit_text(message_, retry_after_);
    case ErrorKind::InvalidRequest: return "Invalid request: " + message_;
    case ErrorKind::ModelNotFound: return "Model not found: " + message_;
    case ErrorKind::ContentFiltered: return "Content filtered: " + message_;
    case ErrorKind::ContextLengthExceeded: return "Context length exceeded: " + message_;
    case ErrorKind::Network: return "Network error: " + message_;
    case ErrorKind::Json: return "JSON error: " + message_;
    case ErrorKind::Stream: return "Stream error: " + message_;
    case ErrorKind::Timeout: return "Request timed out";
    case ErrorKind::Server: return "Server error (" + std::to_string(status_.value_or(0)) + "): " + message_;
    case ErrorKind::NotSupported: return "Feature not supported: " + message_;
    case ErrorKind::Other: return message_;
  }
  return message_;
}

}  // namespace vantor
