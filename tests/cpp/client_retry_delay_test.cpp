#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "client/retry_config.hpp"

using namespace std::chrono_literals;
using vantor::Error;
using vantor::RetryConfig;

namespace {

RetryConfig without_jitter(RetryConfig config) {
  config.jitter = false;
  return config;
}

}  // namespace

TEST(RetryDelay, PresetsHoldTheirValues) {
  struct Case {
    RetryConfig config;
    std::uint32_t retries;
    RetryConfig::Duration cap;
  };
  const Case cases[] = {
      {RetryConfig::production(), 10, 300s},
      {RetryConfig::conservative(), 3, 30s},
      {RetryConfig::none(), 0, 300s},
      {RetryConfig{}, 10, 300s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.config.max_retries, c.retries);
    EXPECT_EQ(c.config.initial_delay, 1s);
    EXPECT_EQ(c.config.max_delay, c.cap);
    EXPECT_EQ(c.config.backoff_multiplier, 2.0);
    EXPECT_TRUE(c.config.jitter);
  }
}

TEST(RetryDelay, ProductionDoublesUpToTheCap) {
  const RetryConfig config = without_jitter(RetryConfig::production());
  const std::int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
  for (std::uint32_t attempt = 0; attempt < std::size(expected); ++attempt) {
    EXPECT_EQ(config.compute_retry_delay(attempt, 12345).count(), expected[attempt]) << attempt;
  }
}

TEST(RetryDelay, MultipliersAndOddInputs) {
  struct Case {
    double multiplier;
    RetryConfig::Duration initial;
    RetryConfig::Duration cap;
    std::uint32_t attempt;
    std::int64_t ms;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1.0, 1s, 300s, 7, 1000},        // constant
      {0.0, 1s, 300s, 0, 1000},        // 0^0 = 1
      {0.0, 1s, 300s, 1, 0},
      {-2.0, 1s, 300s, 1, 0},          // negative products saturate to 0
      {-2.0, 1s, 300s, 2, 4000},
      {-2.0, 1s, 300s, 3, 0},
      {2.0, 0s, 300s, 5, 0},           // no initial delay, no delay
      {1e308, 1s, 300s, 5, 300000},    // overflow to infinity is capped
      {inf, 0s, 300s, 1, 300000},      // inf * 0 is NaN: the cap stands in
      {nan, 1s, 300s, 1, 300000},
      {2.0, 1500us, 300s, 1, 2},       // sub-millisecond parts are dropped
      {2.0, 1s, 2500us, 4, 2},
  };
  for (const Case& c : cases) {
    RetryConfig config;
    config.jitter = false;
    config.backoff_multiplier = c.multiplier;
    config.initial_delay = c.initial;
    config.max_delay = c.cap;
    EXPECT_EQ(config.compute_retry_delay(c.attempt, 0).count(), c.ms) << c.multiplier << " " << c.attempt;
  }
}

TEST(RetryDelay, JitterScalesTheCappedValueInHalfPermilleSteps) {
  struct Case {
    std::uint32_t attempt;
    std::uint64_t random;
    std::int64_t ms;
  };
  const Case cases[] = {
      {0, 0, 750},                     // factor 0.75
      {0, 1000, 750},                  // only random % 1000 counts
      {0, 999, 1249},                  // factor 1.2495, truncated
      {0, 500, 1000},
      {0, 1, 750},                     // 750.5 truncated
      {3, 2, 6008},                    // 8000 * 0.751
      {9, 999, 374850},                // the first capped delay can exceed the cap
      {20, 999, 374850},
      {9, std::numeric_limits<std::uint64_t>::max(), 317250},  // 2^64-1 % 1000 = 615
  };
  const RetryConfig config = RetryConfig::production();
  for (const Case& c : cases) {
    EXPECT_EQ(config.compute_retry_delay(c.attempt, c.random).count(), c.ms) << c.attempt << " " << c.random;
  }
}

TEST(RetryDelay, DrawnJitterStaysWithinItsBounds) {
  const RetryConfig config = RetryConfig::production();
  for (int i = 0; i < 200; ++i) {
    const auto ms = config.compute_retry_delay(9).count();
    EXPECT_GE(ms, 225000);
    EXPECT_LE(ms, 374850);
  }
}

TEST(RetryPredicate, OnlyTransientKindsAreRetried) {
  struct Case {
    Error error;
    bool retryable;
  };
  const Case cases[] = {
      {Error::rate_limited("slow"), true},
      {Error::network("reset"), true},
      {Error::timeout(), true},
      {Error::server(500, "x"), true},
      {Error::server(503, "x"), true},
      {Error::server(499, "x"), false},
      {Error::server(404, "x"), false},
      {Error::json("bad body"), false},
      {Error::authentication("key"), false},
      {Error::invalid_request("x"), false},
      {Error::configuration("x"), false},
      {Error::other("Token counting not supported by openai provider"), false},
      {Error::stream("x"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(vantor::is_retryable(c.error), c.retryable) << c.error.to_string();
}
