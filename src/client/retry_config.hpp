// How failed chat operations are retried: the policy record, its back-off delays and which errors
// count as transient.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/error.hpp"

namespace vantor {

struct RetryConfig {
  using Duration = std::chrono::nanoseconds;

  // Retries after the first attempt: an operation is tried at most max_retries + 1 times.
  std::uint32_t max_retries = 10;
  Duration initial_delay = std::chrono::seconds(1);
  // Cap of the computed delay, applied before jitter.
  Duration max_delay = std::chrono::seconds(300);
  double backoff_multiplier = 2.0;
  // Scale each computed delay by a random factor in [0.75, 1.2495].
  bool jitter = true;

  static RetryConfig production() { return {}; }
  static RetryConfig conservative() {
    RetryConfig config;
    config.max_retries = 3;
    config.max_delay = std::chrono::seconds(30);
    return config;
  }
  static RetryConfig none() {
    RetryConfig config;
    config.max_retries = 0;
    return config;
  }

  // The wait after attempt `attempt` (0 = the first) has failed. `random` feeds the jitter and is
  // ignored without it; the one-argument form draws it from the calling thread's generator.
  std::chrono::milliseconds compute_retry_delay(std::uint32_t attempt, std::uint64_t random) const;
  std::chrono::milliseconds compute_retry_delay(std::uint32_t attempt) const;

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

// A random 64-bit number from a per-thread generator seeded by the operating system.
std::uint64_t retry_jitter_random();

// Transient failures worth another attempt: rate limits, network faults, time-outs and 5xx.
bool is_retryable(const Error& error);

}  // namespace vantor
