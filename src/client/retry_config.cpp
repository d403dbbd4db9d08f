#include "client/retry_config.hpp"

#include <cmath>
#include <limits>
#include <random>

namespace vantor {
namespace {

double whole_millis(RetryConfig::Duration duration) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// Truncation toward zero that saturates instead of overflowing: negative and NaN give 0.
std::uint64_t saturating_millis(double value) {
  if (!(value > 0.0)) return 0;
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (value >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::chrono::milliseconds RetryConfig::compute_retry_delay(std::uint32_t attempt, std::uint64_t random) const {
  const double base = whole_millis(initial_delay);
  const double raw = std::pow(backoff_multiplier, static_cast<double>(attempt)) * base;
  const double cap = whole_millis(max_delay);
  double value = std::isnan(raw) ? cap : std::min(raw, cap);
  if (jitter) {
    const double k = static_cast<double>(random % 1000);
    value *= (k / 1000.0) * 0.5 + 0.75;
  }
  // milliseconds' rep is signed 64-bit: beyond it the delay is clamped to the largest it can hold.
  const std::uint64_t ms = saturating_millis(value);
  using Rep = std::chrono::milliseconds::rep;
  const auto max_rep = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  return std::chrono::milliseconds(static_cast<Rep>(ms > max_rep ? max_rep : ms));
}

std::chrono::milliseconds RetryConfig::compute_retry_delay(std::uint32_t attempt) const {
  return compute_retry_delay(attempt, jitter ? retry_jitter_random() : 0);
}

std::uint64_t retry_jitter_random() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  return generator();
}

bool is_retryable(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::RateLimited:
    case ErrorKind::Network:
    case ErrorKind::Timeout: return true;
    case ErrorKind::Server: return error.status().value_or(0) >= 500;
    default: return false;
  }
}

}  // namespace vantor
